/*
 * Turns errno values into the Winsock numbers the rest of the code reports, and those numbers into
 * English text. Both directions are linear scans of constant tables where the first matching row
 * wins, with a computed fallback when no row matches. The two steps chain: on Linux a refused
 * connect gives errno 111, which maps to 10061 and then reads "Connection refused". There is no
 * mutable state, so calls may come in any order.
 */
#include "platform/socket_errors.h"

#include <cerrno>
#include <iterator>

namespace platform {

namespace {

// One row of the errno mapping. Several rows may share a Winsock number (EMFILE and ENFILE both
// give WSAEMFILE), so the mapping cannot be reversed to recover the errno.
struct ErrnoEntry {
    // Search key; a second row with the same value would never be reached.
    int posix;
    int winsock;
};

// The one place where POSIX errno values become Winsock numbers. EPIPE is what a
// send on a connection the peer has reset reports, which Winsock calls a reset.
constexpr ErrnoEntry kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// One row of the message table, keyed by the Winsock number and not by errno.
struct TextEntry {
    int code;
    // Points at a string literal, so nothing owns or frees it; read as Latin-1, so the text must
    // stay within that set.
    const char* text;
};

// Holds a text for every number the errno table can yield, plus the lookup, SOCKS and TLS codes
// that no errno maps to. A new code without a row here still gets a text, but only the generic one
// with its number.
constexpr TextEntry kTextTable[] = {
    {0, "No Error"},
    {WSAEINTR, "Interrupted system call"},
    {WSAEBADF, "Bad file number"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Operation would block"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, "Operation already in progress"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEDESTADDRREQ, "Destination address required"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEPROTOTYPE, "Protocol wrong type for socket"},
    {WSAENOPROTOOPT, "Protocol not available"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEOPNOTSUPP, "Operation not supported on socket"},
    {WSAEPFNOSUPPORT, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Address not available"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Connection aborted"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Socket is already connected"},
    {WSAENOTCONN, "Socket is not connected"},
    {WSAESHUTDOWN, "Can't send after socket shutdown"},
    {WSAETOOMANYREFS, "Too many references: can't splice"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAELOOP, "Too many levels of symbolic links"},
    {WSAENAMETOOLONG, "File name too long"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAHOST_NOT_FOUND, "Host not found"},
    {WSATRY_AGAIN, "Non-authoritative host not found"},
    {WSANO_RECOVERY, "Non-recoverable error"},
    {WSANO_DATA, "No Data"},
    {WSOCKS_PROTOCOL_ERROR, "SOCKS protocol error"},
    {WSOCKS_AUTH_METHOD, "SOCKS server accepts no offered authentication method"},
    {WSOCKS_AUTH_FAILED, "SOCKS authentication failed"},
    {WSOCKS_GENERAL_FAILURE, "SOCKS server general failure"},
    {WSOCKS_REJECTED, "SOCKS request rejected or failed"},
    {WSOCKS_NO_IPV6,
     "SOCKS 4 cannot carry an IPv6 address; use SOCKS 5 or a host name with SOCKS 4A"},
    {WSATLS_FAILED, "TLS failed"},
    {WSATLS_CERTIFICATE, "Certificate refused"},
    {WSATLS_CUT, "Connection cut without TLS close_notify"},
};

}  // namespace

// Takes a positive errno value, which the caller must have saved before another call can overwrite
// errno.
int winsockErrorFromErrno(int err) {
    // Success has no row in the table, so without this test 0 would fall through to 10000 and read
    // as a failure.
    if (err == 0) return 0;
    // EWOULDBLOCK and EOPNOTSUPP share their values with EAGAIN and ENOTSUP on Linux;
    // the table lists each value once.
    for (const auto& e : kErrnoTable)
        if (e.posix == err) return e.winsock;
    // Keeps an unlisted errno in the socket failure range and its value readable: EIO, 5 on Linux,
    // becomes 10005.
    return WSABASEERR + err;
}

// Expects a number already mapped: a raw Linux errno 111 finds no row, while 10061 does. Code 0 is
// listed and gives "No Error".
QString WSocketErrorDesc(int err) {
    for (const auto& e : kTextTable)
        if (e.code == err) return QString::fromLatin1(e.text);
    // The number stays in the text, so an unlisted code such as 10005 can still be traced from a
    // log.
    return QStringLiteral("Unknown Error #%1").arg(err);
}

}  // namespace platform
