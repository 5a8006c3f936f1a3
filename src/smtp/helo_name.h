#pragma once
// The name a client announces in HELO and EHLO (RFC 5321, 4.1.1.1 and 4.1.3): the
// host's fully qualified domain name when it has one, otherwise the address literal of
// the local end of the connection. Many mail servers refuse a bare host name ("vm"), and
// "localhost" names nobody; an address literal is always accepted as syntax.

#include <QHostAddress>
#include <QString>

#include "platform/host_names.h"

namespace smtp {

// A domain of at least two labels of letters, digits and hyphens (no label beginning or
// ending with a hyphen, the last not all digits), that does not name the loopback host
// ("localhost", "localhost.localdomain", "ip6-localhost", ...) or a ".localdomain".
bool isQualifiedDomain(const QString& name);

// "[127.0.0.1]"; "[IPv6:2001:db8::1]" (an IPv4 address mapped into IPv6 is written as
// the IPv4 one); empty for a null address.
QString addressLiteral(const QHostAddress& address);

// The host name when it is qualified, else its canonical name when that is, else the
// local address literal; with none of them, the host name as it is.
QString heloName(const platform::THostNames& names, const QHostAddress& local);

}  // namespace smtp
