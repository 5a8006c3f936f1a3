// TAsyncSocket on loopback, against Qt's own sockets (and plain POSIX ones) as the
// independent peer.
#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/socket_errors.h"
#include "platform/trace_logger.h"
#include "support/closed_port.h"
#include "support/wait_until.h"

using namespace platform;
using testsupport::runEventsFor;
using testsupport::waitUntil;

namespace {

// A byte pattern whose every position is checkable: byte i is pattern(i).
char pattern(std::int64_t i) {
    // The step of 7 alone would repeat every 256 bytes, and a stream shifted by 256 would pass
    // unnoticed. Adding i / 251 breaks that: pattern(0) is 0, pattern(256) is 1792 + 1, whose low
    // byte is 1.
    return static_cast<char>((i * 7 + i / 251) & 0xFF);
}

// The run starts at stream position `from`, so two calls with adjoining ranges give the bytes of
// one continuous stream.
QByteArray patternBytes(std::int64_t from, int count) {
    QByteArray b(count, '\0');
    for (int k = 0; k < count; ++k) b[k] = pattern(from + k);
    return b;
}

// The far end of a connection: a QTcpServer on 127.0.0.1 and the one connection it
// accepts, collecting what arrives and noticing the end of the stream.
class Peer {
  public:
    // Port 0 lets the kernel choose a free port, which port() reads back, so tests do not collide
    // on a fixed number. The slots capture this object, so it must stay where it was built.
    Peer() {
        EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            // The accepted socket belongs to the server and goes with it. Until the event loop has
            // run this slot conn is null, so tests wait for it before using it.
            conn = FServer.nextPendingConnection();
            QObject::connect(conn, &QTcpSocket::readyRead, conn,
                             [this] { received += conn->readAll(); });
            // Both signals set the flag, because a stream can end in an orderly way or by a reset.
            // So eof says that the connection ended, not how.
            QObject::connect(conn, &QTcpSocket::disconnected, conn, [this] { eof = true; });
            QObject::connect(conn, &QTcpSocket::readChannelFinished, conn, [this] { eof = true; });
        });
    }
    QString port() const { return QString::number(FServer.serverPort()); }

    QTcpSocket* conn = nullptr;
    QByteArray received;
    bool eof = false;

  private:
    QTcpServer FServer;
};

// A plain POSIX peer: a listening socket on 127.0.0.1 and the connection it accepts,
// read without blocking.
class RawPeer {
  public:
    RawPeer() {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(FListen, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(FListen, 1), 0);
        // The bind used port 0, so the number the kernel chose has to be read back before anyone
        // can connect.
        socklen_t len = sizeof sa;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&sa), &len);
        FPort = ntohs(sa.sin_port);
    }
    ~RawPeer() {
        if (FConn >= 0) ::close(FConn);
        ::close(FListen);
    }
    QString port() const { return QString::number(FPort); }
    // The listening socket does not block, so this returns false while nothing is pending and can
    // be polled inside waitUntil. Once a connection is held, further calls keep it and return
    // true.
    bool accept() {
        if (FConn < 0) FConn = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK);
        return FConn >= 0;
    }
    // Appends what is there; true once the end of the stream has been read.
    bool read(QByteArray& into) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(FConn, buf, sizeof buf, 0);
            if (n > 0) {
                into.append(buf, int(n));
                continue;
            }
            // Zero from recv is the orderly end of the stream. A negative result, nothing to read
            // yet or a reset, gives false and leaves errno for the caller, who can tell the two
            // apart by it.
            return n == 0;
        }
    }
    // Needs a connection taken by accept() before. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a signal that would end the test program. The bytes must
    // fit into one send, which holds for short texts.
    void write(const QByteArray& bytes) {
        EXPECT_EQ(::send(FConn, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    }

  private:
    int FListen = -1;
    int FConn = -1;
    std::uint16_t FPort = 0;
};

// Records the events of a socket in order, as text ("connected 0", "closed 10054").
struct EventLog {
    std::vector<std::string> lines;
    // Counts by prefix, so "closed" finds "closed 0" as well as "closed 10054". A short prefix
    // also counts longer event names that begin with it.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    void add(const char* what, int error) {
        lines.push_back(std::string(what) + " " + std::to_string(error));
    }
};

class AsyncSocketTest : public ::testing::Test {
  protected:
    // Connects `sock` to the peer and waits for both ends.
    void connectToPeer(TAsyncSocket& sock) {
        // The handler receives an unsigned 16-bit code, so -1 cannot be a real outcome and stands
        // for "not told yet".
        int outcome = -1;
        sock.Addr = "127.0.0.1";
        sock.Port = peer.port();
        sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
        sock.Connect();
        // The two ends learn of the connection in no fixed order, so both are awaited. If the peer
        // has accepted a connection earlier in the same test, conn is set already and the outcome
        // alone decides.
        ASSERT_TRUE(waitUntil([&] { return outcome != -1 && peer.conn != nullptr; }));
        ASSERT_EQ(outcome, 0);
        ASSERT_EQ(sock.State(), wsConnected);
        // The handler refers to the local outcome, so it must be removed before this function
        // returns; a later connect would otherwise write to a variable that is gone.
        sock.OnSessionConnected = nullptr;
    }

    // Connects `s` to the plain POSIX peer and waits until that has accepted.
    static void connectToRawPeer(TAsyncSocket& s, RawPeer& raw) {
        int outcome = -1;
        s.Addr = "127.0.0.1";
        s.Port = raw.port();
        s.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
        s.Connect();
        // The outcome is tested first, so the peer accepts after the connect has succeeded. A
        // failed connect keeps this waiting until the time runs out.
        ASSERT_TRUE(waitUntil([&] { return outcome == 0 && raw.accept(); }));
        s.OnSessionConnected = nullptr;
    }
    // Reads everything that is there now into `into`.
    static void drain(TAsyncSocket& s, QByteArray& into) {
        char buf[4096];
        // Stops at zero, nothing more to read, and at a negative result alike, so errors are not
        // reported here.
        int n;
        while ((n = s.Receive(buf, sizeof buf)) > 0) into.append(buf, n);
    }

    // The peer is declared first and so is destroyed last, after the socket under test has closed
    // its end.
    Peer peer;
    TAsyncSocket sock;
};

}  // namespace

// --- error numbers ------------------------------------------------------------------

TEST(SocketErrors, ErrnoValuesMapIntoTheWinsockNumbering) {
    // Winsock's numbers start at 10000, and some are that base plus a classic errno, such as
    // EINTR, 4, giving 10004. Most values need an entry of their own. EPIPE and ECONNRESET share
    // 10054, since both mean the peer's end is gone.
    struct Case {
        int posix;
        int winsock;
    } cases[] = {
        {0, 0},
        {EINTR, 10004},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {EDOM, WSABASEERR + EDOM},  // no entry of its own
    };
    for (const auto& c : cases)
        EXPECT_EQ(winsockErrorFromErrno(c.posix), c.winsock) << "errno " << c.posix;
}

// The fifth number is one of the SOCKS errors above the system's range, and the last belongs to no
// known error: its text still names the number.
TEST(SocketErrors, EveryNumberHasAText) {
    EXPECT_EQ(WSocketErrorDesc(10061), "Connection refused");
    EXPECT_EQ(WSocketErrorDesc(10054), "Connection reset by peer");
    EXPECT_EQ(WSocketErrorDesc(10060), "Connection timed out");
    EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
    EXPECT_EQ(WSocketErrorDesc(10803), "SOCKS authentication failed");
    EXPECT_EQ(WSocketErrorDesc(12345), "Unknown Error #12345");
}

// --- ports, lookup and connect ------------------------------------------------------

TEST(AsyncSocketPorts, NumbersAndServiceNamesResolve) {
    // Port 0 is accepted because a listener uses it to ask for any free port. Surrounding spaces
    // and the case of a service name do not matter. 65535 is the largest 16-bit value, so 65536 is
    // refused rather than wrapped to 0.
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t port;
    } cases[] = {
        {"21", true, 21},   {"0", true, 0},         {" 8021 ", true, 8021},
        {"ftp", true, 21},  {"FTP", true, 21},      {"smtp", true, 25},
        {"http", true, 80}, {"65535", true, 65535}, {"65536", false, 0},
        {"-1", false, 0},   {"", false, 0},         {"no-such-service", false, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t port = 0;
        EXPECT_EQ(TAsyncSocket::ResolvePort(c.text, "tcp", port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// A dotted address needs no resolver, so its result is known at once. It is still announced from
// the event loop, which lets callers set their state after DnsLookup in the same way for addresses
// and names.
TEST_F(AsyncSocketTest, DottedAddressLookupIsAnnouncedLaterFromTheEventLoop) {
    EventLog log;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t e) { log.add("dns", e); };
    sock.DnsLookup("127.0.0.1");
    EXPECT_TRUE(log.lines.empty()) << "announced inside DnsLookup";
    ASSERT_TRUE(waitUntil([&] { return !log.lines.empty(); }));
    EXPECT_EQ(log.lines, std::vector<std::string>{"dns 0"});
    EXPECT_EQ(sock.DnsResult(), "127.0.0.1");
}

// On many systems localhost also has the IPv6 address ::1; the expected result is the IPv4 one.
TEST_F(AsyncSocketTest, NameLookupGivesAnIPv4Address) {
    int error = -1;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t e) { error = e; };
    sock.DnsLookup("localhost");
    EXPECT_EQ(error, -1);
    ASSERT_TRUE(waitUntil([&] { return error != -1; }));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sock.DnsResult(), "127.0.0.1");
}

// The .invalid domain is reserved and does not exist. A machine without a working resolver may
// report a temporary failure instead of an unknown host, so the whole range from 11001 to 11004 is
// accepted. The longer limit leaves time for resolver timeouts.
TEST_F(AsyncSocketTest, UnknownHostGivesAHostNotFoundError) {
    int error = -1;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t e) { error = e; };
    sock.DnsLookup("no-such-host.invalid");
    ASSERT_TRUE(waitUntil([&] { return error != -1; }, 8000));
    EXPECT_GE(error, WSAHOST_NOT_FOUND);
    EXPECT_LE(error, WSANO_DATA);
    EXPECT_TRUE(sock.DnsResult().isEmpty());
}

TEST_F(AsyncSocketTest, EmptyHostNameFailsLaterNotInsideTheCall) {
    int error = -1;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t e) { error = e; };
    sock.DnsLookup("");
    EXPECT_EQ(error, -1);
    ASSERT_TRUE(waitUntil([&] { return error != -1; }));
    EXPECT_EQ(error, WSAHOST_NOT_FOUND);
}

// Both kinds of lookup are cancelled, one whose answer is already known and one that is with the
// resolver. The events then run for a while, so that a late answer would have the chance to be
// counted.
TEST_F(AsyncSocketTest, CancelledLookupIsNeverAnnounced) {
    int calls = 0;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t) { ++calls; };
    sock.DnsLookup("127.0.0.1");
    sock.CancelDnsLookup();
    sock.DnsLookup("localhost");
    sock.CancelDnsLookup();
    runEventsFor(200);
    EXPECT_EQ(calls, 0);
}

// The failure has to be the single event: "connected" with its error number, and no "closed",
// neither by itself nor after Close. The extra 50 ms give a second event time to appear.
TEST_F(AsyncSocketTest, RefusedConnectIsAnnouncedWith10061) {
    EventLog log;
    sock.Addr = "127.0.0.1";
    sock.Port = QString::number(testsupport::closedPort());
    sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { log.add("connected", e); };
    sock.OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { log.add("closed", e); };
    sock.Connect();
    EXPECT_TRUE(log.lines.empty()) << "outcome told inside Connect";
    ASSERT_TRUE(waitUntil([&] { return !log.lines.empty(); }));
    runEventsFor(50);
    EXPECT_EQ(log.lines, std::vector<std::string>{"connected 10061"});
    EXPECT_EQ(sock.State(), wsClosed);
    EXPECT_EQ(sock.LastError(), WSAECONNREFUSED);
    sock.Close();  // a connection that never came has no close event
    EXPECT_EQ(log.count("closed"), 0);
}

// A name needs a lookup before the connect, yet the handler is told one outcome for both steps.
// The peer's address is reported as the resolved number, not as the name that was set.
TEST_F(AsyncSocketTest, ConnectByNameAndByServicePort) {
    sock.Addr = "localhost";
    sock.Port = peer.port();
    int outcome = -1;
    sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
    sock.Connect();
    ASSERT_TRUE(waitUntil([&] { return outcome != -1; }));
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(sock.GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(sock.GetPeerPort(), peer.port());
}

// These settings are found wrong before a connection attempt starts, so they throw from Connect,
// unlike a refusal, which arrives later as an event. A new socket is used per case, and its state
// must be closed after the throw.
TEST_F(AsyncSocketTest, ImmediateConnectFailuresThrowWithTheirNumber) {
    struct Case {
        const char* addr;
        const char* port;
        const char* localAddr;
        int code;
    } cases[] = {
        {"", "21", "0.0.0.0", WSAEDESTADDRREQ},
        {"127.0.0.1", "no-such-service", "0.0.0.0", WSAEINVAL},
        {"127.0.0.1", "21", "not-an-address", WSAEINVAL},
    };
    for (const auto& c : cases) {
        TAsyncSocket s;
        s.Addr = c.addr;
        s.Port = c.port;
        s.LocalAddr = c.localAddr;
        try {
            s.Connect();
            ADD_FAILURE() << "no exception for " << c.addr << ":" << c.port;
        } catch (const ESocketException& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
        EXPECT_EQ(s.State(), wsClosed);
    }
}

// The peer sees the port the kernel gave to this end, so comparing it with GetXPort shows that the
// socket reports its real local port and not the 0 it started from.
TEST_F(AsyncSocketTest, ConnectBindsTheLocalAddress) {
    sock.LocalAddr = "127.0.0.1";
    connectToPeer(sock);
    EXPECT_EQ(sock.GetXAddr(), "127.0.0.1");
    EXPECT_NE(sock.GetXPort(), "0");
    EXPECT_EQ(sock.GetXPort(), QString::number(peer.conn->peerPort()));
}

// TCP_NODELAY as the option asks, on a connection made and on one attached.
TEST_F(AsyncSocketTest, NoDelayOptionSetsTcpNoDelayOnConnectAndAttach) {
    // Asks the kernel through the socket's handle, so the checks do not rest on what the socket
    // object believes about its options.
    const auto noDelay = [](const TAsyncSocket& s) {
        int value = -1;
        socklen_t len = sizeof value;
        EXPECT_EQ(::getsockopt(s.Handle(), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
        return value != 0;
    };
    connectToPeer(sock);
    EXPECT_FALSE(noDelay(sock)) << "off unless asked for";
    sock.Close();

    TAsyncSocket commands;
    commands.ComponentOptions = wsoTcpNoDelay;
    connectToPeer(commands);
    EXPECT_TRUE(noDelay(commands));

    TAsyncSocket attached;
    attached.ComponentOptions = wsoTcpNoDelay;
    // The handle is not connected, which is enough here: the option can be set on any TCP socket.
    // The value is read after the original handle was closed, so the socket works on a duplicate
    // and the caller keeps the duty to close its own.
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    attached.Dup(handle);
    TAsyncSocket::CloseHandle(handle);
    EXPECT_TRUE(noDelay(attached));
}

// --- listen, accept, attach -----------------------------------------------------------

TEST_F(AsyncSocketTest, ListenOnPortZeroAcceptAndAttach) {
    TAsyncSocket listener;
    listener.Addr = "127.0.0.1";
    listener.Port = "0";
    listener.Listen();
    EXPECT_EQ(listener.State(), wsListening);
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(listener.GetSockName(ip, port));
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_NE(port, 0);
    // Accept does not wait for a client; with none pending it returns -1 at once.
    EXPECT_EQ(listener.Accept(), -1) << "nothing is pending yet";

    int available = 0;
    listener.OnSessionAvailable = [&](TAsyncSocket*, std::uint16_t) { ++available; };
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return available > 0; }));

    const int handle = listener.Accept();
    ASSERT_GE(handle, 0);
    // The accepted handle is independent of the listener, so closing the listener first must not
    // disturb the connection used below.
    listener.Close();
    EXPECT_EQ(listener.State(), wsClosed);

    QByteArray got;
    // The data handler is in place before the handle is attached, so bytes that the client sends
    // early find a reader.
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) { drain(*s, got); };
    sock.Dup(handle);
    // Dup made its own copy, so the accepted handle has to be closed here. Left open, it would
    // keep the connection alive after the socket's Close, and the client would not see the end
    // awaited at the bottom.
    TAsyncSocket::CloseHandle(handle);
    EXPECT_EQ(sock.State(), wsConnected);
    EXPECT_EQ(sock.GetPeerPort(), QString::number(client.localPort()));

    client.write("from the client");
    ASSERT_TRUE(waitUntil([&] { return got == "from the client"; }));
    QByteArray back;
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] { back += client.readAll(); });
    sock.SendStr(QByteArray("to the client"));
    ASSERT_TRUE(waitUntil([&] { return back == "to the client"; }));

    // The attached handle is the only one left: closing it ends the connection.
    sock.Close();
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

// A listening socket stays readable as long as a client waits. A plain readiness watch would thus
// call the handler again and again; one call in 100 ms shows that the watch rests after the
// announcement. The client is still pending and can be accepted afterwards.
TEST_F(AsyncSocketTest, IncomingConnectionIsAnnouncedAgainUntilAccepted) {
    TAsyncSocket listener;
    listener.Addr = "127.0.0.1";
    listener.Port = "0";
    listener.Listen();
    int available = 0;
    listener.OnSessionAvailable = [&](TAsyncSocket*, std::uint16_t) { ++available; };
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.GetXPort().toUShort());
    ASSERT_TRUE(waitUntil([&] { return available > 0; }));
    runEventsFor(100);
    EXPECT_EQ(available, 1) << "no notification storm while nobody accepts";
    const int handle = listener.Accept();
    EXPECT_GE(handle, 0);
    TAsyncSocket::CloseHandle(handle);
}

TEST_F(AsyncSocketTest, ListenOnAPortInUseFailsWith10048) {
    TAsyncSocket first, second;
    first.Addr = second.Addr = "0.0.0.0";
    first.Port = "0";
    first.Listen();
    second.Port = first.GetXPort();
    // The last error is cleared first, so the 10048 checked below must have been set by this
    // Listen. The thrown code and LastError have to agree.
    second.SetLastError(0);
    try {
        second.Listen();
        FAIL() << "second listener on the same port";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.code(), WSAEADDRINUSE);
    }
    EXPECT_EQ(second.LastError(), WSAEADDRINUSE);
    EXPECT_EQ(second.State(), wsClosed);
}

// --- sending and data-sent ----------------------------------------------------------------

// A stream of small blocks is corked while it goes on; a large block goes uncorked.
TEST_F(AsyncSocketTest, SmallBlocksOfADataSentStreamAreCorkedLargeOnesAreNot) {
    connectToPeer(sock);
    // With TCP_CORK on, the kernel holds back partly filled segments, so small blocks leave in
    // full packets. The lambda reads the option from the kernel.
    const auto corked = [&] {
        int value = -1;
        socklen_t len = sizeof value;
        EXPECT_EQ(::getsockopt(sock.Handle(), IPPROTO_TCP, TCP_CORK, &value, &len), 0);
        return value != 0;
    };
    for (const int block : {1460, 64 * 1024}) {
        SCOPED_TRACE(block);
        const QByteArray bytes(block, 'x');
        int sends = 0;
        bool corkedInStream = false;
        // The chain runs by itself: the send below starts it, the first two events send one block
        // more, and the third stops, making three blocks. The cork is read right after the last
        // send, while the stream is still going on.
        sock.OnDataSent = [&](TAsyncSocket* s, std::uint16_t) {
            if (sends == 2) return;
            s->SendStr(bytes);
            if (++sends == 2) corkedInStream = corked();
        };
        peer.received.clear();
        sock.SendStr(bytes);
        ASSERT_TRUE(waitUntil([&] { return peer.received.size() == 3 * block; }));
        // 1460 bytes lie below the 16 KiB used here as the border and must be corked; 64 KiB lie
        // above it and must not.
        EXPECT_EQ(corkedInStream, block < 16 * 1024);
        EXPECT_FALSE(corked()) << "the cork comes off when the stream stops";
    }
}

// Each Send returns its own length at once, but the event belongs to the batch: two sends in one
// turn give one event when both have gone out. A send made after that starts a new batch with an
// event of its own.
TEST_F(AsyncSocketTest, DataSentComesLaterOncePerDrainedBatch) {
    connectToPeer(sock);
    int sent = 0;
    sock.OnDataSent = [&](TAsyncSocket*, std::uint16_t e) {
        EXPECT_EQ(e, 0);
        ++sent;
    };
    EXPECT_EQ(sock.SendStr(QByteArray("one ")), 4);
    EXPECT_EQ(sock.SendStr(QByteArray("two")), 3);
    EXPECT_EQ(sent, 0) << "data-sent raised inside Send";
    ASSERT_TRUE(waitUntil([&] { return sent > 0 && peer.received == "one two"; }));
    runEventsFor(50);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(sock.BufferedByteCount(), 0);

    sock.SendStr(QByteArray(" three"));
    ASSERT_TRUE(waitUntil([&] { return sent == 2; }));
    runEventsFor(50);
    EXPECT_EQ(sent, 2);
}

TEST_F(AsyncSocketTest, LargeSendIsKeptAndCompletedInOrder) {
    connectToPeer(sock);
    // A size of 0 means no limit for Qt, so the peer keeps reading and the whole 16 MiB can
    // arrive.
    peer.conn->setReadBufferSize(0);
    constexpr int kSize = 16 * 1024 * 1024;
    const QByteArray data = patternBytes(0, kSize);
    int sent = 0;
    sock.OnDataSent = [&](TAsyncSocket*, std::uint16_t) { ++sent; };
    // Send accepts the full length although the kernel takes just a part; the rest stays in the
    // socket's own queue and leaves from the event loop. A caller therefore has no partial sends
    // to deal with.
    EXPECT_EQ(sock.Send(data.constData(), data.size()), kSize);
    EXPECT_GT(sock.BufferedByteCount(), 0) << "the kernel took 16 MiB at once";
    EXPECT_EQ(sent, 0);
    ASSERT_TRUE(waitUntil([&] { return sent > 0; }, 8000));
    EXPECT_EQ(sock.BufferedByteCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return peer.received.size() >= kSize; }, 8000));
    EXPECT_TRUE(peer.received == data) << "bytes changed or reordered";
    runEventsFor(50);
    EXPECT_EQ(sent, 1) << "one data-sent for the one batch";
}

TEST_F(AsyncSocketTest, SendWithoutAConnectionIsRefused) {
    EXPECT_EQ(sock.SendStr(QByteArray("x")), -1);
    EXPECT_EQ(sock.LastError(), WSAENOTCONN);
}

// --- receiving ---------------------------------------------------------------------------

TEST_F(AsyncSocketTest, ReceiveReturnsZeroForNothingAndMinusOneWithoutConnection) {
    char buf[16];
    EXPECT_EQ(sock.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(sock.LastError(), WSAENOTCONN);
    connectToPeer(sock);
    EXPECT_EQ(sock.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(sock.Receive(buf, 0), 0);
    peer.conn->write("abc");
    peer.conn->flush();
    int n = 0;
    ASSERT_TRUE(waitUntil([&] { return (n = sock.Receive(buf, sizeof buf)) > 0; }));
    EXPECT_EQ(QByteArray(buf, n), "abc");
}

TEST_F(AsyncSocketTest, PeerCloseDeliversRemainingDataThenClosesOnce) {
    connectToPeer(sock);
    EventLog log;
    QByteArray got;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        // The text has 26 bytes, so at least nine reads of up to three bytes are needed. The event
        // must be repeated while bytes are left, and the close must wait until the last one is
        // read.
        char buf[3];  // a reader that takes less than what is there
        const int n = s->Receive(buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            log.add("data", n);
        }
    };
    sock.OnSessionClosed = [&](TAsyncSocket* s, std::uint16_t e) {
        log.add("closed", e);
        // Inside the close handler the state is already closed, so a handler may act on it, for
        // example to connect again.
        EXPECT_EQ(s->State(), wsClosed);
    };
    peer.conn->write("the last words of the peer");
    peer.conn->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return log.count("closed") > 0; }));
    runEventsFor(50);
    EXPECT_EQ(got, "the last words of the peer");
    EXPECT_EQ(log.count("closed"), 1);
    EXPECT_EQ(log.lines.back(), "closed 0");
    EXPECT_EQ(sock.State(), wsClosed);
}

// With no data handler nobody takes the seven bytes, and they must not hold back the close event
// behind them.
TEST_F(AsyncSocketTest, PeerCloseIsSeenWithoutADataHandler) {
    connectToPeer(sock);
    int closed = -1;
    sock.OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { closed = e; };
    peer.conn->write("ignored");
    peer.conn->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return closed != -1; }));
    EXPECT_EQ(closed, 0);
}

TEST_F(AsyncSocketTest, ConnectionResetClosesWith10054) {
    connectToPeer(sock);
    int closed = -1;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        QByteArray ignored;
        drain(*s, ignored);
    };
    sock.OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { closed = e; };
    // A zero linger turns the peer's close into a reset.
    linger l{1, 0};
    ASSERT_EQ(::setsockopt(int(peer.conn->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l),
              0);
    peer.conn->abort();
    ASSERT_TRUE(waitUntil([&] { return closed != -1; }));
    EXPECT_EQ(closed, WSAECONNRESET);
    EXPECT_EQ(sock.LastError(), WSAECONNRESET);
    EXPECT_EQ(sock.State(), wsClosed);
}

// The unread bytes keep the socket readable, so a watch left on would call the handler in a loop
// and use up the processor. It is called once, then waits until Receive has been called.
TEST_F(AsyncSocketTest, HandlerThatDoesNotReadIsNotCalledInALoop) {
    connectToPeer(sock);
    int calls = 0;
    sock.OnDataAvailable = [&](TAsyncSocket*, std::uint16_t) { ++calls; };
    peer.conn->write("unread");
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    runEventsFor(100);
    EXPECT_EQ(calls, 1);
    char buf[16];
    // All six bytes of "unread" are still there: not reading in the handler loses nothing. Without
    // this call the event for "more" would not be due.
    EXPECT_EQ(sock.Receive(buf, sizeof buf), 6);  // reading re-arms the notification
    peer.conn->write("more");
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
}

TEST_F(AsyncSocketTest, HandlerThatPumpsMessagesBeforeReadingIsNotReentered) {
    connectToPeer(sock);
    int depth = 0;
    int deepest = 0;
    QByteArray got;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        // Counts how many calls of the handler are running at the same time. A nested call, made
        // from processMessages while the bytes are still unread, would raise the depth to 2.
        deepest = std::max(deepest, ++depth);
        // A progress handler that processes pending messages, as the job's does.
        for (int i = 0; i < 3; ++i) processMessages();
        drain(*s, got);
        --depth;
    };
    peer.conn->write("first part, ");
    peer.conn->flush();
    ASSERT_TRUE(waitUntil([&] { return !got.isEmpty(); }));
    peer.conn->write("second part");
    ASSERT_TRUE(waitUntil([&] { return got == "first part, second part"; }));
    // A nested handler would read later bytes before the outer one had finished with the earlier
    // ones, so the depth must stay at 1.
    EXPECT_EQ(deepest, 1);
}

// --- pause and resume -------------------------------------------------------------------

TEST_F(AsyncSocketTest, PausedSocketRaisesNoEventsAndResumeReportsDataSent) {
    connectToPeer(sock);
    EventLog log;
    QByteArray got;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        drain(*s, got);
        log.add("data", 0);
    };
    sock.OnDataSent = [&](TAsyncSocket*, std::uint16_t e) { log.add("sent", e); };
    sock.Pause();
    // Pausing holds the events, not the traffic: these bytes leave while the socket is paused, and
    // their data-sent event is kept for Resume.
    sock.SendStr(QByteArray("while paused"));
    peer.conn->write("to a paused socket");
    runEventsFor(200);
    // The text after the check is evaluated when the check fails, which is when the log has a
    // first line to show.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_EQ(peer.received, "while paused") << "queued bytes still go out";

    sock.Resume();
    EXPECT_TRUE(log.lines.empty()) << "events raised inside Resume";
    ASSERT_TRUE(waitUntil([&] { return log.count("sent") > 0 && got == "to a paused socket"; }));
    runEventsFor(50);
    EXPECT_EQ(log.count("sent"), 1);
}

// The bandwidth limit of an upload: a data-sent handler that pauses after its block
// gets no further data-sent until the socket is resumed, even within one turn.
TEST_F(AsyncSocketTest, PauseFromInsideDataSentHoldsTheNextOne) {
    connectToPeer(sock);
    int events = 0;
    sock.OnDataSent = [&](TAsyncSocket* s, std::uint16_t) {
        ++events;
        s->SendStr(QByteArray(100, 'x'));
        // The pause comes after the send in the same event, so the block still goes out, but its
        // data-sent event must wait for Resume.
        if (events % 3 == 0) s->Pause();
    };
    sock.SendStr(QByteArray(100, 'x'));
    ASSERT_TRUE(waitUntil([&] { return events == 3; }));
    runEventsFor(100);
    EXPECT_EQ(events, 3);
    sock.Resume();
    ASSERT_TRUE(waitUntil([&] { return events == 6; }));
    runEventsFor(100);
    EXPECT_EQ(events, 6);
    EXPECT_EQ(peer.received.size(), 700);
}

// An upload whose handler paused itself needs a new event to send its next block, so Resume after
// a Pause gives one data-sent even if nothing was queued. Resume of a socket that was not paused
// gives none, as it would start a second chain of blocks.
TEST_F(AsyncSocketTest, ResumeOfAnIdleSocketReportsDataSent) {
    connectToPeer(sock);
    int sent = 0;
    sock.OnDataSent = [&](TAsyncSocket*, std::uint16_t) { ++sent; };
    sock.Resume();  // not paused: nothing to resume
    runEventsFor(50);
    EXPECT_EQ(sent, 0);
    sock.Pause();
    sock.Resume();
    EXPECT_EQ(sent, 0);
    ASSERT_TRUE(waitUntil([&] { return sent == 1; }));
}

// --- half-close, close, abort ---------------------------------------------------------

// Qt's sockets close both directions when they read the end of the stream, so the
// half-close is watched from a plain POSIX peer that keeps its sending side open.
TEST_F(AsyncSocketTest, HalfCloseSendsQueuedBytesThenEndOfFile) {
    RawPeer raw;
    connectToRawPeer(sock, raw);

    constexpr int kSize = 8 * 1024 * 1024;
    const QByteArray data = patternBytes(5, kSize);
    QByteArray got;
    int sent = 0;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) { drain(*s, got); };
    sock.OnDataSent = [&](TAsyncSocket*, std::uint16_t) { ++sent; };
    sock.Send(data.constData(), data.size());
    ASSERT_GT(sock.BufferedByteCount(), 0) << "the kernel took 8 MiB at once";
    // The half-close is asked for while bytes are still queued, so the socket has to put it off
    // until the queue is empty. Done at once, it would cut the stream short. New sends are refused
    // from this call on, not from the moment the end really goes out.
    sock.ShutDown(1);
    EXPECT_EQ(sock.SendStr(QByteArray("late")), -1) << "sending after the half-close";
    EXPECT_EQ(sock.LastError(), WSAESHUTDOWN);

    QByteArray received;
    // The peer reads inside the wait, which frees the buffers so that the rest of the queue can
    // follow. The wait ends when read() sees the end of the stream.
    ASSERT_TRUE(waitUntil([&] { return raw.read(received); }, 8000)) << "no end of file";
    EXPECT_EQ(received.size(), kSize);
    EXPECT_TRUE(received == data);
    EXPECT_EQ(sent, 1);

    // The other direction still works.
    raw.write("answer after end of file");
    ASSERT_TRUE(waitUntil([&] { return got == "answer after end of file"; }));
    EXPECT_EQ(sock.State(), wsConnected);
}

// On loopback a send that the kernel does not hold is in the peer's queue when the call
// returns, so what the peer can read right after each call shows what was held.
TEST_F(AsyncSocketTest, BytesSentBeforeTheEndWaitForTheHalfCloseAndLeaveWithIt) {
    // The plain Send is the control: there the peer has all 4096 bytes at once, so the empty read
    // in the other round comes from SendBeforeEnd and not from a slow loopback.
    for (const bool beforeEnd : {true, false}) {
        SCOPED_TRACE(beforeEnd ? "SendBeforeEnd" : "Send");
        RawPeer raw;
        TAsyncSocket s;
        connectToRawPeer(s, raw);

        const QByteArray data = patternBytes(3, 4096);
        const int n = beforeEnd ? s.SendBeforeEnd(data.constData(), data.size())
                                : s.Send(data.constData(), data.size());
        ASSERT_EQ(n, data.size());
        // An empty queue shows that the bytes are not held in the socket object. They are with the
        // kernel, which keeps them back until more bytes or the end of the stream come.
        EXPECT_EQ(s.BufferedByteCount(), 0) << "the kernel took them";
        QByteArray received;
        EXPECT_FALSE(raw.read(received));
        EXPECT_EQ(received.size(), beforeEnd ? 0 : data.size());

        // The half-close releases the held bytes, and the end goes with them: a single read()
        // finds all the data and the end of the stream, without waiting.
        s.ShutDown(1);
        EXPECT_TRUE(raw.read(received)) << "the end of file came with the half-close";
        EXPECT_TRUE(received == data);
    }
}

// More bytes after them push them out too: nothing waits for a half-close that does
// not come.
TEST_F(AsyncSocketTest, BytesSentBeforeTheEndGoOutWithTheNextSend) {
    RawPeer raw;
    connectToRawPeer(sock, raw);

    const QByteArray first = patternBytes(0, 1000);
    const QByteArray second = patternBytes(1000, 1000);
    ASSERT_EQ(sock.SendBeforeEnd(first.constData(), first.size()), first.size());
    ASSERT_EQ(sock.Send(second.constData(), second.size()), second.size());
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        // The result is not used, because no end of the stream is expected; the number of bytes
        // ends the wait.
        raw.read(received);
        return received.size() >= 2000;
    }));
    EXPECT_TRUE(received == first + second);
}

TEST_F(AsyncSocketTest, ShutDownBothEndsTheSession) {
    connectToPeer(sock);
    int closed = -1;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        QByteArray ignored;
        drain(*s, ignored);
    };
    sock.OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { closed = e; };
    // Both directions are closed, so the session is over for this side too: its own close event
    // comes, with 0 for a wanted end, without a call of Close.
    sock.ShutDown(2);
    ASSERT_TRUE(waitUntil([&] { return peer.eof && closed != -1; }));
    EXPECT_EQ(closed, 0);
}

// The event is raised before Abort returns, so the log can be checked without running the event
// loop. The socket is then closed, and neither a second Abort nor a Close raises the event again.
TEST_F(AsyncSocketTest, AbortClosesInsideTheCall) {
    connectToPeer(sock);
    EventLog log;
    sock.OnSessionClosed = [&](TAsyncSocket* s, std::uint16_t e) {
        log.add("closed", e);
        EXPECT_EQ(s->State(), wsClosed);
    };
    sock.Abort();
    EXPECT_EQ(log.lines, std::vector<std::string>{"closed 0"});
    EXPECT_EQ(sock.State(), wsClosed);
    ASSERT_TRUE(waitUntil([&] { return peer.eof; }));
    sock.Abort();
    sock.Close();
    EXPECT_EQ(log.lines.size(), 1u) << "a closed socket closes once";
}

// Close also tells its event inside the call, but unlike Abort it lets the bytes sent before it
// arrive: the peer still gets "bye".
TEST_F(AsyncSocketTest, GracefulCloseClosesInsideTheCall) {
    connectToPeer(sock);
    EventLog log;
    sock.OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { log.add("closed", e); };
    sock.SendStr(QByteArray("bye"));
    sock.Close();
    EXPECT_EQ(log.lines, std::vector<std::string>{"closed 0"});
    ASSERT_TRUE(waitUntil([&] { return peer.eof; }));
    EXPECT_EQ(peer.received, "bye");
}

// The same object must start from a clean state after Close. Only the port is set anew; the
// address set for the first connection is still in place.
TEST_F(AsyncSocketTest, SocketCanConnectAgainAfterAClose) {
    connectToPeer(sock);
    sock.Close();
    Peer second;
    int outcome = -1;
    sock.Port = second.port();
    sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
    sock.Connect();
    ASSERT_TRUE(waitUntil([&] { return outcome != -1 && second.conn; }));
    EXPECT_EQ(outcome, 0);
    sock.SendStr(QByteArray("again"));
    ASSERT_TRUE(waitUntil([&] { return second.received == "again"; }));
}

// --- handlers -------------------------------------------------------------------------------

TEST_F(AsyncSocketTest, HandlersCanBeReplacedAndClearedFromInsideAHandler) {
    connectToPeer(sock);
    EventLog log;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        QByteArray got;
        drain(*s, got);
        log.add("first", got.size());
        // Replace itself; the running copy finishes undisturbed.
        s->OnDataAvailable = [&](TAsyncSocket* s2, std::uint16_t) {
            QByteArray more;
            drain(*s2, more);
            log.add("second", more.size());
            s2->OnDataAvailable = nullptr;  // clear itself
            s2->OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { log.add("closed", e); };
        };
        log.add("first still running", 0);
    };
    peer.conn->write("12345");
    // Counting by prefix finds both "first 5" and "first still running 0", so 2 means that the
    // first handler ran to its end.
    ASSERT_TRUE(waitUntil([&] { return log.count("first") == 2; }));
    peer.conn->write("123");
    ASSERT_TRUE(waitUntil([&] { return log.count("second") == 1; }));
    // The second handler has removed itself, so nobody reads these bytes. They leave no line in
    // the log, and the close must still be told.
    peer.conn->write("dropped without a handler");
    peer.conn->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return log.count("closed") == 1; }));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"first 5", "first still running 0", "second 3",
                                                   "closed 0"}));
}

// The background handler is asked first and finds canClose already true; since it leaves it so,
// the socket is aborted and the close event follows with 0. The text of the exception is the one
// trace of its cause.
TEST_F(AsyncSocketTest, ExceptionInAHandlerAbortsTheSocket) {
    connectToPeer(sock);
    EventLog log;
    std::string told;
    sock.OnDataAvailable = [&](TAsyncSocket*, std::uint16_t) {
        throw std::runtime_error("bad reply");
    };
    sock.OnBgException = [&](TAsyncSocket*, const std::exception& e, bool& canClose) {
        told = e.what();
        EXPECT_TRUE(canClose);
    };
    sock.OnSessionClosed = [&](TAsyncSocket*, std::uint16_t e) { log.add("closed", e); };
    peer.conn->write("227 Entering Passive Mode");
    ASSERT_TRUE(waitUntil([&] { return sock.State() == wsClosed; }));
    EXPECT_EQ(told, "bad reply");
    EXPECT_EQ(log.lines, std::vector<std::string>{"closed 0"});
    ASSERT_TRUE(waitUntil([&] { return peer.eof; }));
}

TEST_F(AsyncSocketTest, ExceptionWithoutBgHandlerAbortsAndNoExceptionLeaves) {
    connectToPeer(sock);
    // An int has no what() and is not caught as a std::exception, so the socket needs a catch for
    // other types as well. An exception leaving the handler would run into Qt's event loop, which
    // does not support that.
    sock.OnDataSent = [&](TAsyncSocket*, std::uint16_t) { throw 42; };  // not even a std::exception
    sock.SendStr(QByteArray("x"));
    ASSERT_TRUE(waitUntil([&] { return sock.State() == wsClosed; }));
}

TEST_F(AsyncSocketTest, BgHandlerThatClearsCanCloseKeepsTheSocket) {
    connectToPeer(sock);
    int thrown = 0;
    sock.OnDataAvailable = [&](TAsyncSocket* s, std::uint16_t) {
        char buf[64];
        // The byte is read before the throw, so nothing is left to be announced again and the
        // handler throws once.
        s->Receive(buf, sizeof buf);
        ++thrown;
        throw std::runtime_error("once");
    };
    sock.OnBgException = [&](TAsyncSocket*, const std::exception&, bool& canClose) {
        canClose = false;
    };
    peer.conn->write("x");
    ASSERT_TRUE(waitUntil([&] { return thrown == 1; }));
    runEventsFor(50);
    EXPECT_EQ(sock.State(), wsConnected);
}

TEST_F(AsyncSocketTest, HandlerMayDestroyTheSocket) {
    // The socket is held by a pointer so that its own handler can destroy it. After reset() the
    // handler still writes to gone through its captures, and the socket's code must not touch the
    // object when the handler returns. The end seen by the peer proves that the connection was
    // closed too.
    auto owned = std::make_unique<TAsyncSocket>();
    connectToPeer(*owned);
    bool gone = false;
    owned->OnDataAvailable = [&](TAsyncSocket*, std::uint16_t) {
        owned.reset();
        gone = true;
    };
    peer.conn->write("x");
    ASSERT_TRUE(waitUntil([&] { return gone; }));
    ASSERT_TRUE(waitUntil([&] { return peer.eof; }));
}

// The three sockets go out of scope with work under way: a lookup, a connect that begins with a
// lookup and a connect to an address. The counter lives outside the block, so an answer that still
// reached a handler would be counted during the 300 ms.
TEST_F(AsyncSocketTest, SocketDestroyedWhileLookingUpOrConnectingTellsNothing) {
    int events = 0;
    {
        TAsyncSocket looking;
        looking.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t) { ++events; };
        looking.DnsLookup("localhost");
        TAsyncSocket connecting;
        connecting.Addr = "localhost";  // a name: the connect starts with a lookup
        connecting.Port = peer.port();
        connecting.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t) { ++events; };
        connecting.Connect();
        TAsyncSocket connectingByAddress;
        connectingByAddress.Addr = "127.0.0.1";
        connectingByAddress.Port = peer.port();
        connectingByAddress.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t) { ++events; };
        connectingByAddress.Connect();
    }
    runEventsFor(300);
    EXPECT_EQ(events, 0);
}

// --- options ---------------------------------------------------------------------------------

TEST_F(AsyncSocketTest, SendBufferSizeOfAnOpenSocketAndWithoutOne) {
    EXPECT_EQ(sock.GetSndBufSize(), -1);
    connectToPeer(sock);
    EXPECT_GT(sock.GetSndBufSize(), 0);
}

// The socket skips a linger setting the handle has already; what the kernel holds must
// still follow every change, on a new connection of the same object too.
TEST_F(AsyncSocketTest, LingerOptionIsApplied) {
    const auto lingerOf = [&] {
        linger l{};
        socklen_t len = sizeof l;
        EXPECT_EQ(::getsockopt(sock.Handle(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
        // With linger off the stored seconds have no effect, so they are reported as 0, which lets
        // the "off, 5" step compare equal to {0, 0}.
        return std::pair(l.l_onoff, l.l_onoff ? l.l_linger : 0);
    };
    const struct {
        TSocketLingerOnOff onOff;
        int timeout;
        std::pair<int, int> kernel;
    } steps[] = {
        {wsLingerOn, 10, {1, 10}}, {wsLingerOn, 10, {1, 10}}, {wsLingerOn, 0, {1, 0}},
        {wsLingerOff, 0, {0, 0}},  {wsLingerOff, 5, {0, 0}},  {wsLingerOn, 0, {1, 0}},
    };
    for (int connection = 0; connection < 2; ++connection) {
        Peer fresh;
        sock.Addr = "127.0.0.1";
        sock.Port = fresh.port();
        int outcome = -1;
        sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
        // The second connection starts with the last setting of the first one.
        sock.Connect();
        ASSERT_TRUE(waitUntil([&] { return outcome == 0 && fresh.conn; }));
        // The setting left from the first connection is on with 0 seconds, and the new handle has
        // to get it in Connect, before SetLingerOption is called. If the socket still took it as
        // set from the old handle, the kernel would show {0, 0}.
        if (connection == 1) {
            EXPECT_EQ(lingerOf(), std::pair(1, 0)) << "set on connect";
        }
        for (const auto& step : steps) {
            SCOPED_TRACE(testing::Message()
                         << "connection " << connection << ", "
                         << (step.onOff == wsLingerOn ? "on " : "off ") << step.timeout);
            sock.LingerOnOff = step.onOff;
            sock.LingerTimeout = step.timeout;
            sock.SetLingerOption();
            EXPECT_EQ(lingerOf(), step.kernel);
        }
        sock.LingerOnOff = wsLingerOn;
        sock.LingerTimeout = 0;
        sock.Close();
    }
}

// Abort resets the connection whatever linger was set before, even the zero linger that
// a reset itself sets: the peer must never take the end of an aborted stream for its end.
TEST_F(AsyncSocketTest, AbortResetsTheConnectionWhateverLingerWasSet) {
    const struct {
        const char* name;
        TSocketLingerOnOff onOff;
        int timeout;
    } cases[] = {
        {"not set", wsLingerNoSet, 0},
        {"off", wsLingerOff, 0},
        {"on 10", wsLingerOn, 10},
        {"on 0", wsLingerOn, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer raw;
        TAsyncSocket s;
        s.Addr = "127.0.0.1";
        s.Port = raw.port();
        s.LingerOnOff = c.onOff;
        s.LingerTimeout = c.timeout;
        int outcome = -1;
        s.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
        s.Connect();
        // The peer has to accept before the abort, so that the reset meets a connection it can
        // read from.
        ASSERT_TRUE(waitUntil([&] { return outcome == 0 && raw.accept(); }));
        s.SetLingerOption();
        s.SendStr(QByteArray("part"));
        s.Abort();
        QByteArray got;
        // Cleared so that an old ECONNRESET cannot end the wait. While nothing has arrived, recv
        // sets EAGAIN and the polling goes on; the test ends on a reset or on an orderly end, and
        // the latter is the failure.
        errno = 0;
        bool ended = false;
        ASSERT_TRUE(waitUntil([&] {
            ended = raw.read(got);
            return ended || errno == ECONNRESET;
        }));
        EXPECT_FALSE(ended) << "an orderly end of file instead of a reset";
        EXPECT_EQ(errno, ECONNRESET);
    }
}

// The names of a connection are kept once read, so each must belong to the connection
// the socket has now, never to the one before.
TEST_F(AsyncSocketTest, NamesAreThoseOfTheCurrentConnection) {
    // Takes getpeername or getsockname as its argument and converts the result to host byte order,
    // the form in which the socket returns its own names, so the pairs can be compared directly.
    const auto kernelName = [&](int (*read)(int, sockaddr*, socklen_t*)) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        EXPECT_EQ(read(sock.Handle(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
        return std::pair(ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port));
    };
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        Peer fresh;
        sock.Addr = "127.0.0.1";
        sock.Port = fresh.port();
        int outcome = -1;
        sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
        sock.Connect();
        ASSERT_TRUE(waitUntil([&] { return outcome == 0 && fresh.conn; }));
        // The first round reads the names from the kernel and the second can be answered from what
        // was kept; both must match the kernel.
        for (int ask = 0; ask < 2; ++ask) {
            std::uint32_t ip = 0;
            std::uint16_t port = 0;
            ASSERT_TRUE(sock.GetPeerName(ip, port));
            EXPECT_EQ(std::pair(ip, port), kernelName(::getpeername));
            EXPECT_EQ(QString::number(port), fresh.port());
            ASSERT_TRUE(sock.GetSockName(ip, port));
            EXPECT_EQ(std::pair(ip, port), kernelName(::getsockname));
            EXPECT_EQ(sock.GetXPort(), QString::number(port));
        }
        sock.Close();
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        // After Close the kept names must be dropped as well: with no connection the call fails
        // instead of returning those of the last one.
        EXPECT_FALSE(sock.GetPeerName(ip, port)) << "no names without a connection";
    }
}

TEST_F(AsyncSocketTest, TraceLinesTellConnectAndClose) {
    TTraceLogger logger;
    // Each option is one bit of a set, so the logger gets informational and error lines of the
    // socket and no other kind.
    logger.LogOptions = logBit(loWsockInfo) | logBit(loWsockErr);
    QStringList lines;
    logger.OnDebugLog = [&](TLogOption, const QString& line) { lines << line; };
    sock.TraceLogger = &logger;
    connectToPeer(sock);
    sock.Close();
    EXPECT_TRUE(lines.filter("Connect to 127.0.0.1:" + peer.port()).size() == 1)
        << lines.join("|").toStdString();
    EXPECT_EQ(lines.filter("Session closed").size(), 1);
}

// --- the upload path ---------------------------------------------------------------------------

// An upload the way the FTP client does it: one 1460-byte block per data-sent event,
// the event loop driven by waitForInput; a reader thread checks every byte. More than
// loopback's buffers hold, so sends also meet a full socket. Its speed is measured by
// bench/socket.sh.
TEST(AsyncSocketUpload, BlockPerDataSentDeliversEveryByteInOrder) {
    // 8,000,000 bytes in blocks of 1460 are 5479 full blocks and one of 660. The total is no
    // multiple of the block size, so the shorter last block is tested too.
    constexpr std::int64_t kTotal = 8LL * 1000 * 1000;
    constexpr int kBlock = 1460;
    constexpr int kPeriod = 65521;

    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listenFd, 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);

    // The blocks come from a precomputed run of a pattern with a prime period, as
    // from a file buffer: a block starts at offset (sent mod period).
    std::vector<char> source(kPeriod + kBlock);
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = pattern(std::int64_t(k % kPeriod));

    // These are written by the reader thread and read by the test's thread, so they are atomic.
    std::atomic<std::int64_t> readCount{0};
    std::atomic<std::int64_t> firstBad{-1};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        std::vector<char> buf(256 * 1024);
        std::int64_t at = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n && firstBad < 0;) {
                // The received bytes are compared in runs that end where the period does. With at
                // = 65000 and n = 2000, the first run has phase 65000 and 521 bytes, the second
                // starts again at phase 0 with 1479. A mismatch records where its run starts, not
                // the exact byte, and ends the comparing; the reading goes on, so the sender is
                // not blocked.
                const auto phase = std::size_t((at + k) % kPeriod);
                const ssize_t run = std::min<ssize_t>(n - k, kPeriod - ssize_t(phase));
                if (std::memcmp(buf.data() + k, source.data() + phase, std::size_t(run)) != 0)
                    firstBad = at + k;
                k += run;
            }
            at += n;
        }
        // The total is stored before readerDone, so whoever sees the flag set also sees the final
        // count.
        readCount = at;
        ::close(fd);
        readerDone = true;
        // Wake the event loop, which may be waiting for input with nothing else due.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });

    TAsyncSocket sock;
    std::int64_t sent = 0;
    std::int64_t events = 0;
    bool connected = false;
    sock.Addr = "127.0.0.1";
    sock.Port = QString::number(ntohs(sa.sin_port));
    sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { connected = e == 0; };
    sock.Connect();
    // Up to 500 waits of 10 ms, about five seconds, for a connection on loopback.
    for (int i = 0; i < 500 && !connected; ++i) waitForInput(10);
    ASSERT_TRUE(connected);

    // One block is under way at a time: the next is sent when the event for the last one comes.
    // The half-close is left to the event after the last block, when all bytes have been handed
    // over.
    sock.OnDataSent = [&](TAsyncSocket* s, std::uint16_t) {
        ++events;
        if (sent >= kTotal) {
            s->ShutDown(1);
            return;
        }
        const int n = int(std::min<std::int64_t>(kBlock, kTotal - sent));
        // The offset follows the stream position: after 45 blocks 65700 bytes are sent, and 65700
        // - 65521 gives offset 179. The 45th block itself ran past the end of the period into the
        // extra bytes, which repeat its start.
        s->Send(source.data() + sent % kPeriod, n);
        sent += n;
    };
    QElapsedTimer clock;
    clock.start();
    // Data-sent answers a send, so with nothing sent no event would come; calling the handler by
    // hand starts the chain. This call is counted in events like the others.
    sock.OnDataSent(&sock, 0);  // the first block, as the client sends it on the 150 reply
    while (!readerDone && clock.elapsed() < 60000) waitForInput(1000);
    // The thread uses the local variables above, so it has to end before they go out of scope, and
    // the results are read after it has ended.
    reader.join();
    ASSERT_TRUE(readerDone);
    ::close(listenFd);

    EXPECT_EQ(readCount.load(), kTotal);
    // 5480 blocks rounded up, plus the event that makes the half-close, are 5481. A higher count
    // would mean events without a finished block, a lower one blocks that shared an event.
    EXPECT_EQ(events, (kTotal + kBlock - 1) / kBlock + 1)
        << "one data-sent per block, and the last";
    EXPECT_EQ(firstBad.load(), -1) << "bytes differ in the run from " << firstBad.load();
}
