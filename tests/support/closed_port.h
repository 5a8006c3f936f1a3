#pragma once
// A loopback port nobody listens on, for the tests of a refused connection.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>

namespace testsupport {

// The port of a loopback socket that is bound and never listens: a connection to it is
// refused. The socket stays open until the test process ends, so no server of a test
// running beside this one can be given the port and answer in its place (a port
// merely bound and closed again could be handed out at once). 0 when none could be had.
inline quint16 closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    return ntohs(address.sin_port);  // fd is kept on purpose
}

}  // namespace testsupport
