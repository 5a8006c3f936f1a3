#pragma once
// Socket error numbers. The protocol engines speak the Winsock numbering (a code of
// 10000 or more is a socket failure, 10004 a closed connection, ...), so every errno
// of the POSIX socket calls is mapped into it in one table.

#include <QString>

namespace platform {

constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;  // also: the connection was closed
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// SOCKS failures of an outgoing connect through a SOCKS server. Winsock has no numbers
// for them, so they take a free block of the same range (a code of 10000 or more stays
// a socket failure for the protocol engines). A SOCKS 5 reply that has a Winsock
// counterpart uses it instead: refused 10061, network unreachable 10051, host
// unreachable 10065, TTL expired 10060, not allowed by the rule set 10013, command not
// supported 10045, address type not supported 10047.
constexpr int WSOCKS_PROTOCOL_ERROR = 10801;   // malformed or unexpected SOCKS reply
constexpr int WSOCKS_AUTH_METHOD = 10802;      // no offered authentication method accepted
constexpr int WSOCKS_AUTH_FAILED = 10803;      // user code / password (or ident) refused
constexpr int WSOCKS_GENERAL_FAILURE = 10804;  // SOCKS 5 reply 1, general failure
constexpr int WSOCKS_REJECTED = 10805;         // SOCKS 4 request rejected or failed
constexpr int WSOCKS_NO_IPV6 = 10806;          // SOCKS 4 and 4A cannot carry an IPv6 address

// TLS failures of a connection (tls_session.h), in the same free block; the socket's
// TlsProblem() says what went wrong.
constexpr int WSATLS_FAILED = 10820;       // handshake or record protocol failed
constexpr int WSATLS_CERTIFICATE = 10821;  // the peer's certificate was refused
constexpr int WSATLS_CUT = 10822;          // the connection ended without close_notify

// The Winsock number for an errno value of the socket calls (0 stays 0; an errno
// without its own entry maps to WSABASEERR + errno).
int winsockErrorFromErrno(int err);

// The socket layer's text for a socket error number ("Connection refused", ...).
QString WSocketErrorDesc(int err);

}  // namespace platform
