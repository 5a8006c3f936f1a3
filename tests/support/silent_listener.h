#pragma once
// A listener on a loopback address that answers no connect: its accept queue (backlog 0,
// one connection made at once and never accepted) is full, so the kernel drops every
// further SYN and a connect to it just waits, as to a host that does not answer.
// Nothing leaves the machine.
//
//   testsupport::SilentListener silent(QHostAddress("127.0.0.2"), port);
//   ASSERT_TRUE(silent.ok());

#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>

#include "platform/socket_address.h"

namespace testsupport {

class SilentListener {
  public:
    SilentListener(const QHostAddress& address, quint16 port) {
        sockaddr_storage sa{};
        const socklen_t length = platform::makeSockAddr(address, port, sa);
        FListener = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&sa), length) != 0 ||
            ::listen(FListener, 0) != 0)
            return;
        // The one connection that fills the queue; it is never accepted.
        FFiller = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FOk = ::connect(FFiller, reinterpret_cast<sockaddr*>(&sa), length) == 0;
    }
    ~SilentListener() {
        if (FFiller >= 0) ::close(FFiller);
        if (FListener >= 0) ::close(FListener);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool ok() const { return FOk; }

  private:
    int FListener = -1;
    int FFiller = -1;
    bool FOk = false;
};

}  // namespace testsupport
