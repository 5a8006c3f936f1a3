// RFC 959 (PORT and PASV, section 4.1.2).
#include "ftp/ftp_data_address.h"

#include <limits>

namespace ftp {

namespace {

constexpr std::uint32_t kLoopbackAddr = 0x7F000001;  // 127.0.0.1, host order

// Text before the first `sep`, or empty when there is none.
QString textBefore(const QString& s, QChar sep) {
    const int at = s.indexOf(sep);
    return at >= 0 ? s.left(at) : QString();
}

// Drops everything up to and including the first `sep`; nothing when there is none.
void dropThrough(QString& s, QChar sep) {
    const int at = s.indexOf(sep);
    if (at >= 0) s.remove(0, at + 1);
}

}  // namespace

std::int32_t strToInt(const QString& text) {
    const auto fail = [&text]() -> std::int32_t {
        throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
    };
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i >= n) return fail();
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return fail();
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return fail();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return fail();
    return static_cast<std::int32_t>(value);
}

TPassiveAddress parsePassiveReply(const QString& reply) {
    QString s = reply;
    dropThrough(s, u'(');
    QString addr;
    for (int field = 0; field < 4; ++field) {
        addr += textBefore(s, u',') + u'.';
        dropThrough(s, u',');
    }
    addr.chop(1);
    const std::int32_t high = strToInt(textBefore(s, u','));
    dropThrough(s, u',');
    const std::int32_t low = strToInt(textBefore(s, u')'));
    // 16-bit arithmetic, as the port field of the wire form: high 256, low 1 is port 1.
    const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(high) * 256u +
                                                 static_cast<std::uint32_t>(low));
    return {addr, port};
}

QString portCommandText(std::uint32_t controlPeerAddr, std::uint32_t controlLocalAddr,
                        std::uint16_t dataPort) {
    const int high = dataPort >> 8;
    const int low = dataPort & 0xFF;
    if (controlPeerAddr == kLoopbackAddr)
        return QString::asprintf("PORT 127,0,0,1,%d,%d", high, low);
    return QString::asprintf("PORT %u,%u,%u,%u,%d,%d", (controlLocalAddr >> 24) & 0xFF,
                             (controlLocalAddr >> 16) & 0xFF, (controlLocalAddr >> 8) & 0xFF,
                             controlLocalAddr & 0xFF, high, low);
}

}  // namespace ftp
