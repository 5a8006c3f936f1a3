#pragma once
// The data connection's address texts of IPv6 control connections (RFC 2428): the
// argument of EPRT that the client announces, and the 229 reply to EPSV that the
// server sends, "229 <text> (<d><d><d><port><d>)".

#include <QHostAddress>
#include <QString>
#include <cstdint>

namespace ftp {

struct TExtendedPassive {
    std::uint16_t Port = 0;  // 1..65535
    QString Addr;            // what the reply put in the address field; usually empty
};

// Reads a 229 reply strictly: the code, then somewhere in its text a parenthesised
// "<d><proto><d><addr><d><port><d>" whose four delimiters are the same printable
// character (not a digit), whose protocol field is empty, 1 or 2, and whose port is
// 1 to 65535 in at most five digits. The address field, which servers leave empty, is
// given back only to be shown: the data connection goes to the control connection's
// peer whatever it says. False for anything else.
bool parseExtendedPassiveReply(const QString& reply, TExtendedPassive& out);

// "EPRT |2|2001:db8::1|6446|" (or |1| for IPv4) for a listener on dataPort at the
// control connection's local address, without a zone (the server has no use for ours).
QString eprtCommandText(const QHostAddress& controlLocalAddr, std::uint16_t dataPort);

}  // namespace ftp
