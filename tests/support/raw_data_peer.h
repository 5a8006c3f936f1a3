#pragma once
// The server's side of an FTP data connection, read by the test itself with plain
// system calls: nothing is read until the test asks, so a client's data piles up in the
// kernel's buffers and then in the client's own, and the end of the connection is seen
// as it arrived: an orderly end of the stream (which a server takes for a complete
// file) or a reset.
//
//   testsupport::RawDataPeer peer;
//   srv.expect("PASV").reply(peer.pasvReply());           // passive: the client connects
//   ... or, after the client's PORT: peer.connectTo(srv.portAddress(), srv.portPort());
//   ASSERT_TRUE(peer.readAtLeast(1 << 20));                // the upload is under way
//   EXPECT_EQ(peer.readToEnd(), testsupport::DataEnd::Reset);

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <cerrno>
#include <ostream>

#include "support/scripted_server.h"
#include "support/wait_until.h"

namespace testsupport {

// How the client ended a data connection, as its peer sees it: the end of the stream, a
// reset, or nothing yet.
enum class DataEnd { EndOfStream, Reset, Open };
inline void PrintTo(DataEnd e, std::ostream* os) {
    *os << (e == DataEnd::EndOfStream ? "EndOfStream" : e == DataEnd::Reset ? "Reset" : "Open");
}

class RawDataPeer {
  public:
    static constexpr int kWaitMs = 5000;

    RawDataPeer() { listening_ = listener_.listen(QHostAddress::LocalHost, 0); }
    ~RawDataPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawDataPeer(const RawDataPeer&) = delete;
    RawDataPeer& operator=(const RawDataPeer&) = delete;

    bool listening() const { return listening_; }
    // The 227 reply that sends a passive client here.
    QString pasvReply() const {
        const quint16 p = listener_.serverPort();
        return QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)")
            .arg(p >> 8)
            .arg(p & 0xFF);
    }
    bool connected() const { return fd_ >= 0 || listener_.hasDescriptor(); }

    // Active mode: connects to the client's listener (from 127.0.0.1); false on failure.
    bool connectTo(const QHostAddress& addr, quint16 port) {
        if (fd_ >= 0) return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(addr.toIPv4Address());
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }

    // Reads until at least `n` bytes have come (true), or the connection ended or `ms`
    // passed (false).
    bool readAtLeast(qsizetype n, int ms = kWaitMs) {
        DataEnd end = DataEnd::Open;
        return waitUntil([&] { return readAvailable(end, n) || received.size() >= n; }, ms) &&
               received.size() >= n;
    }

    // Reads everything until the client ends the connection, or `ms` pass.
    DataEnd readToEnd(int ms = kWaitMs) {
        DataEnd end = DataEnd::Open;
        waitUntil([&] { return readAvailable(end, kNoLimit); }, ms);
        return end;
    }

    // The server's own close, after it has read the end of the data.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    QByteArray received;

  private:
    static constexpr qsizetype kNoLimit = -1;

    // Reads what is there now, up to `limit` bytes in all; true once the connection has
    // ended (`end` says how).
    bool readAvailable(DataEnd& end, qsizetype limit) {
        if (fd_ < 0 && listener_.hasDescriptor())
            fd_ = static_cast<int>(listener_.takeDescriptor());
        if (fd_ < 0) return false;
        char buf[65536];
        while (limit == kNoLimit || received.size() < limit) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buf, static_cast<qsizetype>(n));
                continue;
            }
            if (n == 0) end = DataEnd::EndOfStream;
            if (n < 0 && errno == ECONNRESET) end = DataEnd::Reset;
            return end != DataEnd::Open;
        }
        return false;
    }

    DescriptorServer listener_;
    bool listening_ = false;
    int fd_ = -1;
};

}  // namespace testsupport
