/*
 * Pure text matching behind the FEAT and MLST steps: the client passes in each reply line as it
 * arrives, and results go to the caller's variables or the return value. Features are only
 * inserted, so they add up across lines and calls.
 */
#include "ftp/ftp_feature_lines.h"

#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

constexpr int kFeatMlstFirst = 5;     // FEAT's MLST facts: from the 6th character ...
constexpr int kFeatMlstLength = 99;   // ... to the 104th
constexpr int kMlstFactLineMore = 4;  // an MLST fact line holds more than this

}  // namespace

QString trimControl(const QString& s) {
    int b = 0;
    int e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    // An all-blank string ends with b equal to e, giving an empty result.
    return s.mid(b, e - b);
}

void readFeatLine(const QString& line, TFtpFeatures& features, QString& mlstFacts) {
    const QString s = trimControl(line);
    auto after5 = [&](const QString& what) { return s.indexOf(what) >= 5; };
    if (s.startsWith(QLatin1String("MDTM YYYYMMDDHHMMSS[+-TZ]"))) {
        // The exact match below is then skipped, so this line does not set featMdtm.
        features.insert(featMdtmYY);
    } else if (s == QLatin1String("MDTM")) {
        features.insert(featMdtm);
    } else if (s == QLatin1String("SIZE")) {
        features.insert(featSize);
    } else if (s == QLatin1String("REST STREAM")) {
        features.insert(featRestStream);
    } else if (s.startsWith(QLatin1String("MLST"))) {
        features.insert(featMlst);
        // "MLST" without facts leaves mlstFacts as it was; mid stops at the end of a shorter line.
        if (s.size() > 6) mlstFacts = trimControl(s.mid(kFeatMlstFirst, kFeatMlstLength));
    } else if (s == QLatin1String("MFMT")) {
        features.insert(featMfmt);
    } else if (s == QLatin1String("MD5")) {
        features.insert(featMd5);
    } else if (s.startsWith(QLatin1String("AUTH"))) {
        if (after5(QStringLiteral("SSL"))) features.insert(featAuthSsl);
        if (after5(QStringLiteral("TLS"))) features.insert(featAuthTls);
    } else if (s.startsWith(QLatin1String("PROT"))) {
        if (after5(QStringLiteral("C"))) features.insert(featProtC);
        // The search starts at 5 because "PROT" itself begins with P: in "PROT P" a search from 0
        // would stop at index 0.
        if (s.indexOf(QLatin1Char('P'), 5) >= 0) features.insert(featProtP);
    } else if (s == QLatin1String("PBSZ")) {
        features.insert(featPbsz);
    } else if (s == QLatin1String("CCC")) {
        features.insert(featCcc);
    } else if (s.startsWith(QLatin1String("MODE Z"))) {
        features.insert(featModeZ);
    }
}

std::optional<QString> mlstFactLine(const QString& line, int replyCode) {
    // Length and leading space are tested before trimming: " a=b" (4) is rejected, " a=b;" (5)
    // passes.
    if (line.size() > kMlstFactLineMore && line.startsWith(QLatin1Char(' ')) &&
        replyCode == reply::kFileActionOkay)
        return trimControl(line);
    return std::nullopt;
}

}  // namespace ftp
