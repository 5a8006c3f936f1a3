// The lines of a FEAT reply and of an MLST reply as a server sends them (one per line of
// the input, its bytes kept as the client keeps them): the features read do not depend
// on blanks and control characters around a line nor on reading a line twice, and the
// fact lists kept are trimmed and no longer than a FEAT line may give.
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "ftp/ftp_feature_lines.h"
#include "ftp/ftp_reply_codes.h"
#include "fuzz_check.h"
#include "platform/name_bytes.h"

namespace {

constexpr qsizetype kFeatFactsMax = 99;

bool trimmed(const QString& s) {
    return s.isEmpty() || (s.front().unicode() > 0x20 && s.back().unicode() > 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    ftp::TFtpFeatures features;
    QString facts;
    // Each line decoded from its own bytes, without a copy of them first.
    for (qsizetype start = 0; start <= bytes.size();) {
        qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) lf = bytes.size();
        const QString line = platform::decodeNameBytes(bytes.sliced(start, lf - start));
        start = lf + 1;
        ftp::TFtpFeatures alone;
        QString aloneFacts;
        ftp::readFeatLine(line, alone, aloneFacts);
        FUZZ_CHECK(trimmed(aloneFacts) && aloneFacts.size() <= kFeatFactsMax);

        ftp::TFtpFeatures padded;
        QString paddedFacts;
        ftp::readFeatLine(QStringLiteral(" \t") + line + QStringLiteral("\r"), padded, paddedFacts);
        FUZZ_CHECK(padded == alone && paddedFacts == aloneFacts);

        ftp::readFeatLine(line, features, facts);
        ftp::TFtpFeatures twice = features;
        QString twiceFacts = facts;
        ftp::readFeatLine(line, twice, twiceFacts);
        FUZZ_CHECK(twice == features && twiceFacts == facts);

        const auto mlst = ftp::mlstFactLine(line, ftp::reply::kFileActionOkay);
        if (mlst) FUZZ_CHECK(trimmed(*mlst) && line.startsWith(u' '));
        FUZZ_CHECK(!ftp::mlstFactLine(line, ftp::reply::kFileActionOkay + 1));
        FUZZ_CHECK(ftp::trimControl(ftp::trimControl(line)) == ftp::trimControl(line));
    }
    return 0;
}
