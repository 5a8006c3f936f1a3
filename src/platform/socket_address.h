#pragma once
// IPv4 addresses and ports as the socket's settings give them: dotted text, port numbers
// and service names, and the kernel's sockaddr_in. No socket state.

#include <netinet/in.h>

#include <QString>
#include <cstdint>

namespace platform {

// A strict dotted IPv4 address (blanks around it allowed), host order.
bool parseIPv4(const QString& text, std::uint32_t& ip);

// Host-order address as dotted text.
QString dottedIPv4(std::uint32_t ip);

// A port given as a number or a service name ("ftp", "smtp", ...) of protocol `proto`
// (empty means "tcp"): the system's services list, then a built-in fallback for the names
// the clients use.
bool resolvePort(const QString& text, const QString& proto, std::uint16_t& port);

// An IPv4 socket address from host-order address and port.
sockaddr_in makeSockAddr(std::uint32_t ip, std::uint16_t port);

// The local or the remote name of a connected or bound handle, in host order; false
// when the handle has none (or is not IPv4).
bool localNameOf(int fd, std::uint32_t& ip, std::uint16_t& port);
bool peerNameOf(int fd, std::uint32_t& ip, std::uint16_t& port);

}  // namespace platform
