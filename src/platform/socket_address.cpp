/*
 * Converts settings text to host-order IPv4 addresses and ports and back, with network byte order
 * confined to the system structures being filled or read. Nothing is kept between calls. The
 * parsers and the name queries return false on failure and leave their output argument as it was,
 * so a caller can preload a default. The local and remote name queries share one helper that takes
 * the system call as a parameter.
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QByteArray>

namespace platform {

namespace {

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

bool nameOf(NameCall call, int fd, std::uint32_t& ip, std::uint16_t& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Tested left to right: a negative fd makes no system call, and the family is looked at once
    // the call has succeeded. Another family's address would be misread through sockaddr_in.
    if (fd < 0 || call(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return false;
    ip = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return true;
}

}  // namespace

bool parseIPv4(const QString& text, std::uint32_t& ip) {
    const QByteArray a = text.trimmed().toLatin1();
    in_addr addr{};
    // inet_pton wants all four parts, so "10.1" is refused here and a caller may go on to treat it
    // as a name.
    if (a.isEmpty() || inet_pton(AF_INET, a.constData(), &addr) != 1) return false;
    ip = ntohl(addr.s_addr);
    return true;
}

QString dottedIPv4(std::uint32_t ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((ip >> 24) & 0xFF)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

bool resolvePort(const QString& text, const QString& proto, std::uint16_t& port) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool isNumber = false;
    const uint n = t.toUInt(&isNumber, 10);
    if (isNumber) {
        // Refused rather than cut to 16 bits, where 65557 would turn into port 21.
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
    // An unknown name can also return 0 with a null result, so both are tested. The entry's
    // strings live in buffer.
    if (getservbyname_r(name.constData(), protoName.constData(), &entry, buffer, sizeof buffer,
                        &result) == 0 &&
        result) {
        port = ntohs(static_cast<std::uint16_t>(result->s_port));
        return true;
    }
    // Matched on the name alone, whatever the protocol.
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

bool localNameOf(int fd, std::uint32_t& ip, std::uint16_t& port) {
    return nameOf(::getsockname, fd, ip, port);
}

bool peerNameOf(int fd, std::uint32_t& ip, std::uint16_t& port) {
    return nameOf(::getpeername, fd, ip, port);
}

}  // namespace platform
