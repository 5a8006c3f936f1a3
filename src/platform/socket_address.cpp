/*
 * Converts between text, Qt addresses, host-order integers and the socket structures of the
 * system, for IPv4 and IPv6. Callers see numbers in host byte order; they are swapped only where a
 * system structure is read or filled. The parsers and lookups report failure by returning false,
 * while the general makeSockAddr() returns a length of 0. The four name functions at the end all
 * run through the two nameOf() overloads, the IPv4 one built on the general one.
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QByteArray>
#include <cstring>

namespace platform {

namespace {

// The port is in host byte order, unlike the one in servent, so resolvePort() hands it out
// unswapped.
struct ServiceEntry {
    const char* name;
    std::uint16_t port;
};

// For systems whose services database lacks the names the clients use.
constexpr ServiceEntry kServiceFallback[] = {
    {"ftp", 21},   {"ftp-data", 20},    {"smtp", 25},    {"http", 80},
    {"pop3", 110}, {"submission", 587}, {"socks", 1080},
};

constexpr std::uint32_t kMaxPort = 65535;

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is the IPv4 address it carries.
QHostAddress unmapped(const QHostAddress& address) {
    // The conversion also succeeds for a plain IPv4 address, so the protocol is checked too and
    // such an address is returned as it came.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(v4) : address;
}

// The call is getsockname or getpeername, which share a signature. sockaddr_storage has room for
// either family; a socket of another family, such as a Unix one, gives false.
bool nameOf(NameCall call, int fd, QHostAddress& address, std::uint16_t& port) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || call(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    if (sa.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
        address = QHostAddress(ntohl(in.sin_addr.s_addr));
        port = ntohs(in.sin_port);
        return true;
    }
    if (sa.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
        QHostAddress a(reinterpret_cast<const quint8*>(in6.sin6_addr.s6_addr));
        if (in6.sin6_scope_id != 0) a.setScopeId(QString::number(in6.sin6_scope_id));
        // A dual-stack IPv6 socket reports an IPv4 peer in mapped form. Without this step the IPv4
        // overload below would reject that peer.
        address = unmapped(a);
        port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

// For an IPv6 address this returns false with ip unchanged, although port has already been set.
bool nameOf(NameCall call, int fd, std::uint32_t& ip, std::uint16_t& port) {
    QHostAddress address;
    if (!nameOf(call, fd, address, port) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    ip = address.toIPv4Address();
    return true;
}

}  // namespace

bool parseIPv4(const QString& text, std::uint32_t& ip) {
    const QByteArray a = text.trimmed().toLatin1();
    in_addr addr{};
    // inet_pton takes only the full four-part dotted form, so a short form such as 10.1 is
    // refused. ip is written only on success.
    if (a.isEmpty() || inet_pton(AF_INET, a.constData(), &addr) != 1) return false;
    ip = ntohl(addr.s_addr);
    return true;
}

bool parseIpAddress(const QString& text, QHostAddress& address) {
    QString t = text.trimmed();
    const bool bracketed = t.startsWith(u'[') && t.endsWith(u']');
    if (bracketed) t = t.mid(1, t.size() - 2);
    if (t.isEmpty()) return false;
    std::uint32_t v4 = 0;
    // Brackets belong to the IPv6 notation, so a bracketed IPv4 address is not tried here and then
    // fails the IPv6 parse.
    if (!bracketed && parseIPv4(t, v4)) {
        address = QHostAddress(v4);
        return true;
    }
    QString zone;
    // inet_pton knows no zones, so the text is split at the first percent sign: fe80::1%eth0
    // becomes fe80::1 and eth0. A percent sign with nothing after it is refused.
    const qsizetype percent = t.indexOf(u'%');
    if (percent >= 0) {
        zone = t.mid(percent + 1);
        t.truncate(percent);
        if (zone.isEmpty()) return false;
    }
    const QByteArray a = t.toLatin1();
    in6_addr addr6{};
    if (inet_pton(AF_INET6, a.constData(), &addr6) != 1) return false;
    QHostAddress result(reinterpret_cast<const quint8*>(addr6.s6_addr));
    if (!zone.isEmpty()) {
        bool numeric = false;
        zone.toUInt(&numeric);
        // A zone given by name must be an interface of this machine at this moment; a number is
        // accepted without a lookup. The zone is kept as text, and makeSockAddr() turns it into an
        // index.
        if (!numeric && if_nametoindex(zone.toLatin1().constData()) == 0) return false;
        result.setScopeId(zone);
    }
    address = result;
    return true;
}

QString addressText(const QHostAddress& address) {
    return unmapped(address).toString();
}

QString addressWithPort(const QHostAddress& address, std::uint16_t port) {
    // Unmapping comes first because it decides the brackets, which keep the port's colon apart
    // from those of the address: ::1 with port 21 gives [::1]:21, a mapped address gets none.
    const QHostAddress a = unmapped(address);
    if (a.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(a.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(a.toString()).arg(port);
}

// A mapped address counts as IPv6 here, as it does in makeSockAddr(). A null address gives
// AF_INET, though makeSockAddr() refuses it.
int addressFamily(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
}

QString dottedIPv4(std::uint32_t ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((ip >> 24) & 0xFF)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

// Tries a decimal number, then the system's services database, then the built-in table, which
// ignores the protocol. Port 0 is accepted as a number.
bool resolvePort(const QString& text, const QString& proto, std::uint16_t& port) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool isNumber = false;
    const uint n = t.toUInt(&isNumber, 10);
    if (isNumber) {
        // Without this check the cast would wrap: 70000 would become port 4464.
        if (n > kMaxPort) return false;
        port = static_cast<std::uint16_t>(n);
        return true;
    }
    const QByteArray name = t.toLower().toLatin1();
    const QByteArray protoName =
        proto.trimmed().isEmpty() ? QByteArray("tcp") : proto.trimmed().toLower().toLatin1();
    servent entry{};
    servent* result = nullptr;
    char buffer[1024];
    // A return of 0 alone does not mean a match: an unknown name can also give 0 with a null
    // result. The strings of the entry live in buffer, which must outlast its use.
    if (getservbyname_r(name.constData(), protoName.constData(), &entry, buffer, sizeof buffer,
                        &result) == 0 &&
        result) {
        port = ntohs(static_cast<std::uint16_t>(result->s_port));
        return true;
    }
    for (const auto& e : kServiceFallback) {
        if (name == e.name) {
            port = e.port;
            return true;
        }
    }
    return false;
}

sockaddr_in makeSockAddr(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

// Returns the length to pass along with out to a socket call, or 0 with out zeroed when the
// address is neither IPv4 nor IPv6.
socklen_t makeSockAddr(const QHostAddress& address, std::uint16_t port, sockaddr_storage& out) {
    out = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto& in = reinterpret_cast<sockaddr_in&>(out);
        in = makeSockAddr(address.toIPv4Address(), port);
        return sizeof in;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return 0;
    auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(in6.sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
    const QString zone = address.scopeId();
    if (!zone.isEmpty()) {
        bool numeric = false;
        const uint index = zone.toUInt(&numeric);
        // nameOf() stores zones as numbers, so they come back here without a lookup; a name is
        // looked up and gives 0 when no interface bears it.
        in6.sin6_scope_id = numeric ? index : if_nametoindex(zone.toLatin1().constData());
    }
    return sizeof in6;
}

bool localNameOf(int fd, std::uint32_t& ip, std::uint16_t& port) {
    return nameOf(::getsockname, fd, ip, port);
}

bool peerNameOf(int fd, std::uint32_t& ip, std::uint16_t& port) {
    return nameOf(::getpeername, fd, ip, port);
}

bool localNameOf(int fd, QHostAddress& address, std::uint16_t& port) {
    return nameOf(::getsockname, fd, address, port);
}

// Returns false while the socket has no peer, since getpeername then fails.
bool peerNameOf(int fd, QHostAddress& address, std::uint16_t& port) {
    return nameOf(::getpeername, fd, address, port);
}

}  // namespace platform
