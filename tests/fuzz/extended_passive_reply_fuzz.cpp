// The reply to EPSV as a server sends it, read as the FTP client reads it (Latin-1): a
// reply taken has a port of 1..65535, is a 229, and holds that port between two equal
// delimiters, so nothing but a well-formed field list is ever followed.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "ftp/ftp_extended_address.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ftp::TExtendedPassive parsed;
    if (!ftp::parseExtendedPassiveReply(text, parsed)) return 0;
    FUZZ_CHECK(parsed.Port >= 1);
    FUZZ_CHECK(text.startsWith(QLatin1String("229")));
    // Some ")" closes "<d><digits><d>" whose digits are the port (leading zeros aside).
    bool framed = false;
    for (qsizetype close = text.indexOf(u')'); close >= 0 && !framed;
         close = text.indexOf(u')', close + 1)) {
        if (close < 3) continue;
        const QChar d = text[close - 1];
        qsizetype first = close - 1;
        while (first > 0 && text[first - 1].isDigit() && text[first - 1].unicode() < 128) --first;
        if (first == close - 1 || first == 0 || text[first - 1] != d) continue;
        framed = text.mid(first, close - 1 - first).toUInt() == parsed.Port;
    }
    FUZZ_CHECK(framed);
    return 0;
}
