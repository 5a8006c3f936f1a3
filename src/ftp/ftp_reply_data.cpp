// Result fields filled from FTP replies: the quoted path of 257/250 replies (RFC 959
// appendix II, a doubled quote standing for one), the SIZE and MDTM answers of RFC 3659
// (MDTM's YYYYMMDDHHMMSS[.sss] time), the MD5 answer, and the feature lines of FEAT
// (RFC 2389) and the fact line of MLST (RFC 3659), which ftp_feature_lines.cpp reads.

#include "ftp/ftp_client.h"
#include "ftp/ftp_feature_lines.h"
#include "ftp/ftp_mdtm_time.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

bool isSpaceLike(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipSpaces(const QByteArray& s, int& i) {
    while (i < s.size() && isSpaceLike(s[i])) ++i;
}

// Text in double quotes at i (after blanks), a doubled quote standing for one; empty when
// no quote opens there. A missing closing quote takes the rest of the line.
QByteArray quotedText(const QByteArray& s, int& i, bool& found) {
    skipSpaces(s, i);
    found = i < s.size() && s[i] == '"';
    QByteArray out;
    if (!found) return out;
    ++i;
    while (i < s.size()) {
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                out += '"';
                i += 2;
                continue;
            }
            ++i;
            return out;
        }
        out += s[i++];
    }
    return out;
}

QByteArray nextWord(const QByteArray& s, int& i) {
    skipSpaces(s, i);
    while (i < s.size() && s[i] == ' ') ++i;
    const int start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    return s.mid(start, i - start);
}

std::int64_t signedNumber(const QByteArray& s, int i) {
    skipSpaces(s, i);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint64_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        value = value * 10u + static_cast<std::uint64_t>(s[i++] - '0');
    // Negated while unsigned: a server's "-9223372036854775808" must not overflow.
    return static_cast<std::int64_t>(negative ? 0u - value : value);
}

}  // namespace

// The final reply of a step that succeeded, read by the step's row (ftp_steps.cpp).

void TCustomFtpCli::ReadSizeReply() {
    const QByteArray line = FReplyLine.toUtf8();
    int i = 0;
    platform::parseReplyCode(line, &i);
    FRemoteSize = signedNumber(line, i);
}

void TCustomFtpCli::ReadMdtmReply() {
    const QByteArray line = FReplyLine.toUtf8();
    int i = 0;
    if (platform::parseReplyCode(line, &i) == reply::kFileStatus)
        FRemoteFileTime = mdtmToDateTime(QString::fromUtf8(nextWord(line, i)));
}

void TCustomFtpCli::ReadPathReply() {
    const QByteArray line = FReplyLine.toUtf8();
    int i = 0;
    platform::parseReplyCode(line, &i);
    bool found = false;
    const QByteArray path = quotedText(line, i, found);
    FPathResult = found ? QString::fromUtf8(path) : QString();
}

void TCustomFtpCli::ReadMd5Reply() {
    const QByteArray line = FReplyLine.toUtf8();
    int i = 0;
    const int code = platform::parseReplyCode(line, &i);
    FPathResult.clear();
    FRemoteMd5.clear();
    if (code != reply::kMd5Checksum) return;
    bool found = false;
    QByteArray name = quotedText(line, i, found);
    if (!found) name = nextWord(line, i);
    FPathResult = QString::fromUtf8(name);
    FRemoteMd5 = QString::fromUtf8(nextWord(line, i));
}

void TCustomFtpCli::ReadModeReply() {
    // MODE's only accepted reply is 200: the mode asked for is the one in force.
    if (FReplyCode == reply::kCommandOkay) FActiveMode = FRequestedMode;
}

// Each line of a reply while it is read, for the steps whose answer spans lines.

void TCustomFtpCli::ReadFeatLine() {
    readFeatLine(FReplyLine, FServerFeatures, FFeatMlstFacts);
}

void TCustomFtpCli::ReadMlstLine() {
    if (const auto facts = mlstFactLine(FReplyLine, FReplyCode)) FMlstFacts = *facts;
}

}  // namespace ftp
