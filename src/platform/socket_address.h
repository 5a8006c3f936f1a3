#pragma once
// Addresses and ports as the socket's settings give them: IPv4 and IPv6 address text
// (an IPv6 address may stand in brackets, as in a URL), port numbers and service names,
// and the kernel's socket addresses of both families. No socket state.

#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QString>
#include <cstdint>

namespace platform {

// A strict dotted IPv4 address (blanks around it allowed), host order.
bool parseIPv4(const QString& text, std::uint32_t& ip);

// Host-order address as dotted text.
QString dottedIPv4(std::uint32_t ip);

// A strict IPv4 or IPv6 address literal, blanks around it allowed; an IPv6 address may
// be written in brackets ("[::1]") and may carry a zone ("fe80::1%eth0"). Names, the
// short IPv4 forms ("127.1") and anything else are refused.
bool parseIpAddress(const QString& text, QHostAddress& address);

// The address as the socket reports it: dotted IPv4, or IPv6 in its shortest form
// without brackets. An IPv4-mapped IPv6 address is its IPv4 address.
QString addressText(const QHostAddress& address);

// "192.0.2.1:21" or "[2001:db8::1]:21": an address with its port, as logs and failure
// texts show them.
QString addressWithPort(const QHostAddress& address, std::uint16_t port);

// A port given as a number or a service name ("ftp", "smtp", ...) of protocol `proto`
// (empty means "tcp"): the system's services list, then a built-in fallback for the names
// the clients use.
bool resolvePort(const QString& text, const QString& proto, std::uint16_t& port);

// An IPv4 socket address from host-order address and port.
sockaddr_in makeSockAddr(std::uint32_t ip, std::uint16_t port);

// The socket address of either family; returns its length, or 0 for an address that
// is neither IPv4 nor IPv6.
socklen_t makeSockAddr(const QHostAddress& address, std::uint16_t port, sockaddr_storage& out);

// The address family a socket for `address` needs (AF_INET or AF_INET6).
int addressFamily(const QHostAddress& address);

// The local or the remote name of a connected or bound handle, in host order; false
// when the handle has none (or is not IPv4).
bool localNameOf(int fd, std::uint32_t& ip, std::uint16_t& port);
bool peerNameOf(int fd, std::uint32_t& ip, std::uint16_t& port);

// The same names for either family; an IPv4-mapped peer is given as IPv4.
bool localNameOf(int fd, QHostAddress& address, std::uint16_t& port);
bool peerNameOf(int fd, QHostAddress& address, std::uint16_t& port);

}  // namespace platform
