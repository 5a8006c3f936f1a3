// RFC 959 (PORT and PASV, section 4.1.2).
#include "ftp/ftp_data_address.h"

#include <QRegularExpression>
#include <QStringList>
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

namespace {

constexpr int kMaxByteField = 255;
constexpr int kAddressFields = 4;  // h1..h4, then p1 and p2
constexpr int kReplyFields = 6;
constexpr int kByteBase = 256;

// RFC 1123 (section 4.1.2.6): the form of the 227 text is not standardised, so the six
// numbers are looked for wherever they stand after the reply code, with or without
// parentheses. Each is one byte of the wire form.
bool scanForSixNumbers(const QString& reply, TPassiveAddress& out) {
    static const QRegularExpression kSixNumbers(
        QStringLiteral("([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+)"));
    int start = 0;
    while (start < reply.size() && reply[start] >= u'0' && reply[start] <= u'9')
        ++start;  // the reply code
    const QRegularExpressionMatch m = kSixNumbers.match(reply, start);
    if (!m.hasMatch()) return false;
    int fields[kReplyFields];
    for (int i = 0; i < kReplyFields; ++i) {
        bool ok = false;
        fields[i] = m.captured(i + 1).toInt(&ok);
        if (!ok || fields[i] > kMaxByteField) return false;
    }
    QStringList addr;
    for (int i = 0; i < kAddressFields; ++i) addr << QString::number(fields[i]);
    out.Addr = addr.join(u'.');
    out.Port =
        static_cast<std::uint16_t>(fields[kAddressFields] * kByteBase + fields[kAddressFields + 1]);
    return true;
}

// The reading of the usual form "227 text (h1,h2,h3,h4,p1,p2)".
TPassiveAddress parseParenthesised(const QString& reply) {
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

}  // namespace

TPassiveAddress parsePassiveReply(const QString& reply) {
    try {
        return parseParenthesised(reply);
    } catch (const EConvertError&) {
        TPassiveAddress scanned;
        if (scanForSixNumbers(reply, scanned)) return scanned;
        throw;
    }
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
