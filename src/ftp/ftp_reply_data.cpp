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

void TCustomFtpCli::ExtractReplyData() {
    if (FResultCode != 0) return;
    const QByteArray line = FReplyLine.toUtf8();
    int i = 0;
    const int code = platform::parseReplyCode(line, &i);

    switch (FCurrentStep) {
        case stepSize:
            FRemoteSize = signedNumber(line, i);
            break;
        case stepMdtm:
            if (code == reply::kFileStatus)
                FRemoteFileTime = mdtmToDateTime(QString::fromUtf8(nextWord(line, i)));
            break;
        case stepCwd:
        case stepMkd:
        case stepPwd:
        case stepCDup: {
            bool found = false;
            const QByteArray path = quotedText(line, i, found);
            FPathResult = found ? QString::fromUtf8(path) : QString();
            break;
        }
        case stepMd5:
            FPathResult.clear();
            FRemoteMd5.clear();
            if (code == reply::kMd5Checksum) {
                bool found = false;
                QByteArray name = quotedText(line, i, found);
                if (!found) name = nextWord(line, i);
                FPathResult = QString::fromUtf8(name);
                FRemoteMd5 = QString::fromUtf8(nextWord(line, i));
            }
            break;
        default:
            break;
    }
}

void TCustomFtpCli::CollectFeatAndMlstLines() {
    if (FSessionState != fssAwaitingReply) return;

    if (FCurrentStep == stepFeat) {
        readFeatLine(FReplyLine, FServerFeatures, FFeatMlstFacts);
    } else if (FCurrentStep == stepMlst) {
        if (const auto facts = mlstFactLine(FReplyLine, FReplyCode)) FMlstFacts = *facts;
    }
}

}  // namespace ftp
