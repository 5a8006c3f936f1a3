// RFC 2428 (EPRT and EPSV, sections 2 and 3).
#include "ftp/ftp_extended_address.h"

namespace ftp {

namespace {

constexpr int kMaxPort = 65535;
constexpr int kMaxPortDigits = 5;
constexpr char16_t kFirstPrintable = 33;  // the delimiter is printable ASCII, not a blank
constexpr char16_t kLastPrintable = 126;
constexpr char16_t kDelimiter = u'|';  // RFC 2428's suggestion, which every server uses

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// "<d><proto><d><addr><d><port><d>" between the parentheses; `inner` is that text.
bool parseInner(const QString& inner, TExtendedPassive& out) {
    if (inner.size() < 5) return false;
    const QChar d = inner[0];
    if (d.unicode() < kFirstPrintable || d.unicode() > kLastPrintable || isDigit(d)) return false;
    if (!inner.endsWith(d)) return false;
    const QStringList fields = inner.mid(1, inner.size() - 2).split(d);
    if (fields.size() != 3) return false;
    const QString& proto = fields[0];
    if (!proto.isEmpty() && proto != u"1" && proto != u"2") return false;
    const QString& port = fields[2];
    if (port.isEmpty() || port.size() > kMaxPortDigits) return false;
    for (const QChar c : port)
        if (!isDigit(c)) return false;
    const int value = port.toInt();
    if (value < 1 || value > kMaxPort) return false;
    out.Port = static_cast<std::uint16_t>(value);
    out.Addr = fields[1];
    return true;
}

}  // namespace

bool parseExtendedPassiveReply(const QString& reply, TExtendedPassive& out) {
    if (!reply.startsWith(u"229") || (reply.size() > 3 && reply[3] != u' ')) return false;
    // The text before the parentheses is free; the first "(" that begins a well-formed
    // field list counts.
    for (qsizetype open = reply.indexOf(u'(', 3); open >= 0; open = reply.indexOf(u'(', open + 1)) {
        const qsizetype close = reply.indexOf(u')', open + 1);
        if (close < 0) return false;
        TExtendedPassive found;
        if (parseInner(reply.mid(open + 1, close - open - 1), found)) {
            out = found;
            return true;
        }
    }
    return false;
}

QString eprtCommandText(const QHostAddress& controlLocalAddr, std::uint16_t dataPort) {
    QHostAddress address = controlLocalAddr;
    address.setScopeId(QString());
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    return QStringLiteral("EPRT %1%2%1%3%1%4%1")
        .arg(QChar(kDelimiter))
        .arg(v6 ? 2 : 1)
        .arg(address.toString())
        .arg(dataPort);
}

}  // namespace ftp
