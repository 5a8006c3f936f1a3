// Outgoing connects through SOCKS 4, 4A and 5 (RFC 1928, RFC 1929 user/password),
// against a small SOCKS server written here on Qt's own sockets.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <string>

#include "platform/async_socket.h"
#include "platform/host_lookup.h"
#include "platform/socket_errors.h"
#include "platform/trace_logger.h"
#include "support/ipv6_loopback.h"
#include "support/wait_until.h"

using namespace platform;
using testsupport::waitUntil;

namespace {

// Plays the destination's first bytes. Tests compare the received data with it for equality, so a
// lost byte or a leftover byte of the SOCKS reply both show up.
const QByteArray kGreeting = "220 destination ready\r\n";

// How the test server answers.
struct SocksBehaviour {
    // When true, only method 2 is accepted, and a client that offers just method 0 gets 0xFF.
    bool requireUserPass = false;
    // Compared byte for byte in the Auth stage, so they matter only once method 2 has been chosen.
    QByteArray user, pass;
    bool refuseAllMethods = false;  // SOCKS 5 method reply 0xFF
    unsigned char socks5Reply = 0;  // 0 = succeeded, 5 = connection refused, ...
    // 90 grants the request; any other value is sent as a refusal, without the greeting.
    unsigned char socks4Reply = 90;
    bool trickle = false;           // answers go out one byte per timer tick
    bool hangUpAfterHello = false;  // close instead of answering the first message
    bool onIPv6 = false;            // listen on ::1 instead of 127.0.0.1
};

// A SOCKS server that plays the destination itself: it checks the negotiation,
// records what the client asked for, answers, and then speaks as the destination
// (its greeting goes out in the same write as the SOCKS reply, so a client that
// reads past the reply would lose it).
class TestSocksServer {
  public:
    // What the client sent.
    struct Request {
        // Stays 0 until a first byte has been parsed, which lets a test prove that the client sent
        // nothing.
        int version = 0;
        QByteArray methods;
        QByteArray user, pass;  // RFC 1929 sub-negotiation
        int addressType = 0;    // SOCKS 5: 1 IPv4, 3 name, 4 IPv6
        QByteArray ipv6;        // SOCKS 5 address type 4: the 16 bytes
        QByteArray host;        // SOCKS 5 name or SOCKS 4A name
        quint32 ip = 0;
        quint16 port = 0;
        QByteArray userId;  // SOCKS 4
    };

    // Listens on port 0 so that the system picks a free port, which port() then reports. All the
    // work happens in signal handlers, so the server answers only while the test's event loop
    // runs.
    explicit TestSocksServer(SocksBehaviour b = {}) : FBehaviour(b) {
        EXPECT_TRUE(
            FServer.listen(b.onIPv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0));
        // Serves one connection per object: FIn and FStage are not reset for a second one, so each
        // client needs a server of its own.
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            FConn = FServer.nextPendingConnection();
            // A read may bring part of a message or several at once, so bytes are collected in FIn
            // and parse() decides what is complete.
            QObject::connect(FConn, &QTcpSocket::readyRead, FConn, [this] {
                FIn += FConn->readAll();
                parse();
            });
        });
        // Sends one queued byte per tick and stops itself once the queue is empty; answer() starts
        // it again for the next reply.
        QObject::connect(&FTrickle, &QTimer::timeout, &FServer, [this] {
            if (FOut.isEmpty() || !FConn) return FTrickle.stop();
            FConn->write(FOut.left(1));
            FOut.remove(0, 1);
        });
        FTrickle.setInterval(1);
    }

    QString port() const { return QString::number(FServer.serverPort()); }

    Request request;
    bool negotiated = false;
    QByteArray afterNegotiation;  // what the client sent once connected

  private:
    // SOCKS 5 goes Hello, Auth (only when method 2 was chosen), Connect, Relay; SOCKS 4 goes from
    // Hello straight to Relay. Done is the end after a refusal, a hang-up, or an unknown version
    // or address type, and later input is ignored there.
    enum Stage { Hello, Auth, Connect, Relay, Done };

    // With trickle on, replies join one queue, so a later reply cannot overtake the rest of an
    // earlier one.
    void answer(const QByteArray& bytes) {
        if (!FBehaviour.trickle) {
            FConn->write(bytes);
            return;
        }
        FOut += bytes;
        if (!FTrickle.isActive()) FTrickle.start();
    }

    // Takes n bytes from the input when they are there.
    bool take(int n, QByteArray& out) {
        if (FIn.size() < n) return false;
        out = FIn.left(n);
        FIn.remove(0, n);
        return true;
    }

    // Runs step() until it consumes nothing, because one read can hold several messages. An
    // unchanged size means the message is still incomplete: of a 10-byte request that arrives as 6
    // and 4 bytes, the first call leaves all 6 in FIn and the second parses the 10 together.
    void parse() {
        for (;;) {
            const int before = FIn.size();
            step();
            if (FIn.size() == before || FStage == Done) return;
        }
    }

    // Handles at most one message for the current stage. An incomplete message must stay in FIn
    // untouched, since the next call parses it again from its first byte; request fields already
    // set by then are simply overwritten.
    void step() {
        // The cast keeps lengths and octets above 127 from turning negative where char is signed.
        // It checks no bounds, so the size must be tested before each use.
        const auto u = [&](int i) { return static_cast<unsigned char>(FIn[i]); };
        switch (FStage) {
            case Hello: {
                if (FIn.isEmpty()) return;
                // One byte of the hello is enough to trigger the hang-up; the client sees the
                // connection close with no reply at all.
                if (FBehaviour.hangUpAfterHello) {
                    FIn.clear();
                    FStage = Done;
                    FConn->disconnectFromHost();
                    return;
                }
                // Only peeked at: hello5() and request4() count their offsets from this byte and
                // remove it with the rest of the message.
                request.version = u(0);
                if (request.version == 5) return hello5();
                if (request.version == 4) return request4();
                FStage = Done;
                return;
            }
            case Auth: {
                // version, user length, user, password length, password
                if (FIn.size() < 2) return;
                // For "alice" and "s3cret", ulen is 5, the password length sits at index 7, the
                // password starts at 8 and the message is 3 + 5 + 6 = 14 bytes long.
                const int ulen = u(1);
                // Makes sure the password length byte at index 2 + ulen has arrived before it is
                // read.
                if (FIn.size() < 3 + ulen) return;
                const int plen = u(2 + ulen);
                if (FIn.size() < 3 + ulen + plen) return;
                request.user = FIn.mid(2, ulen);
                request.pass = FIn.mid(3 + ulen, plen);
                FIn.remove(0, 3 + ulen + plen);
                const bool ok = request.user == FBehaviour.user && request.pass == FBehaviour.pass;
                // The length is given because the success reply contains a zero byte.
                // fromRawData() does not copy, which is fine here since string literals outlive
                // the trickle queue.
                answer(QByteArray::fromRawData(ok ? "\x01\x00" : "\x01\x01", 2));
                // After a wrong password the connection stays open, so the client has to fail on
                // the status byte and not on a close.
                FStage = ok ? Connect : Done;
                return;
            }
            case Connect:
                return connect5();
            case Relay:
                // Appended, not assigned, because the client's data may arrive in several reads.
                afterNegotiation += FIn;
                FIn.clear();
                return;
            case Done:
                return;
        }
    }

    // Reads the version, a method count and that many method codes. For 05 02 00 02 it waits for 2
    // + 2 bytes and records the methods 00 02.
    void hello5() {
        const auto u = [&](int i) { return static_cast<unsigned char>(FIn[i]); };
        if (FIn.size() < 2 || FIn.size() < 2 + u(1)) return;
        request.methods = FIn.mid(2, u(1));
        FIn.remove(0, 2 + request.methods.size());
        // 0xFF tells the client that none of its methods is acceptable; it stands unless the
        // method this server wants was offered.
        char method = '\xFF';
        if (!FBehaviour.refuseAllMethods) {
            if (FBehaviour.requireUserPass && request.methods.contains('\x02'))
                method = '\x02';
            else if (!FBehaviour.requireUserPass && request.methods.contains('\x00'))
                method = '\x00';
        }
        answer(QByteArray("\x05", 1) + method);
        // The stage follows the method just sent: 2 expects the password message, 0 the connect
        // request, and 0xFF ends the talk.
        FStage = method == '\x02' ? Auth : method == '\x00' ? Connect : Done;
    }

    void connect5() {
        const auto u = [&](int i) { return static_cast<unsigned char>(FIn[i]); };
        // Five bytes reach as far as index 4, which holds the name length for address type 3.
        if (FIn.size() < 5) return;
        request.addressType = u(3);
        // Index of the first port byte. An IPv4 address ends at 4 + 4 = 8; the name
        // "ftp.example.org" has 15 characters after its length byte, so it ends at 5 + 15 = 20.
        int addressEnd;
        if (request.addressType == 1) {
            addressEnd = 8;
        } else if (request.addressType == 3) {
            addressEnd = 5 + u(4);
        } else if (request.addressType == 4) {
            addressEnd = 4 + 16;
        } else {
            FStage = Done;
            return;
        }
        if (FIn.size() < addressEnd + 2) return;
        // Checked only once the whole request is there, so a request arriving in pieces is not
        // checked repeatedly.
        EXPECT_EQ(u(0), 5);
        EXPECT_EQ(u(1), 1) << "CONNECT";
        if (request.addressType == 1)
            request.ip = quint32(u(4)) << 24 | quint32(u(5)) << 16 | quint32(u(6)) << 8 | u(7);
        else if (request.addressType == 4)
            request.ipv6 = FIn.mid(4, 16);
        else
            request.host = FIn.mid(5, u(4));
        // The port comes high byte first: 00 15 gives 21.
        request.port = quint16(u(addressEnd) << 8 | u(addressEnd + 1));
        FIn.remove(0, addressEnd + 2);
        // Bound address 10.1.2.3:4660 in the reply; the client must skip it exactly.
        QByteArray reply("\x05\x00\x00\x01\x0A\x01\x02\x03\x12\x34", 10);
        // Only the status byte changes, so a refusal is also a full 10-byte reply.
        reply[1] = char(FBehaviour.socks5Reply);
        finish(reply, FBehaviour.socks5Reply == 0);
    }

    void request4() {
        const auto u = [&](int i) { return static_cast<unsigned char>(FIn[i]); };
        // The search starts after the 8 fixed bytes, which may contain zeros themselves, such as
        // the high byte of port 21. On shorter input it finds nothing and gives -1.
        const int userEnd = FIn.indexOf('\0', 8);
        if (FIn.size() < 9 || userEnd < 0) return;
        request.port = quint16(u(2) << 8 | u(3));
        request.ip = quint32(u(4)) << 24 | quint32(u(5)) << 16 | quint32(u(6)) << 8 | u(7);
        request.userId = FIn.mid(8, userEnd - 8);
        int end = userEnd + 1;
        if (request.ip > 0 && request.ip < 256) {  // SOCKS 4A: a name follows
            const int hostEnd = FIn.indexOf('\0', end);
            // Nothing has been removed yet, so the whole request is parsed again when the rest of
            // the name arrives.
            if (hostEnd < 0) return;
            request.host = FIn.mid(end, hostEnd - end);
            end = hostEnd + 1;
        }
        FIn.remove(0, end);
        QByteArray reply("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
        reply[1] = char(FBehaviour.socks4Reply);
        finish(reply, FBehaviour.socks4Reply == 90);
    }

    // Last step of both protocol versions. A refusal carries no greeting, so a client that reports
    // any received data after one has passed on SOCKS bytes.
    void finish(const QByteArray& reply, bool granted) {
        negotiated = granted;
        if (granted) {
            answer(reply + kGreeting);
            FStage = Relay;
        } else {
            answer(reply);
            FStage = Done;
        }
    }

    SocksBehaviour FBehaviour;
    QTcpServer FServer;
    // Null until a client connects. The socket is a child of FServer, which deletes it.
    QTcpSocket* FConn = nullptr;
    // FIn holds input not yet parsed, FOut the replies still waiting to be trickled out.
    QByteArray FIn, FOut;
    QTimer FTrickle;
    Stage FStage = Hello;
};

// A client socket pointed at the SOCKS server, and what its events showed.
struct SocksClient {
    // Sets defaults that a test may override before connect(). The handlers capture this, so the
    // object must stay where it was made.
    SocksClient(const TestSocksServer& server, const char* level) {
        sock.SocksServer = "127.0.0.1";
        sock.SocksPort = server.port();
        sock.SocksLevel = level;
        sock.Addr = "192.0.2.7";  // never reached directly: the SOCKS server answers
        sock.Port = "21";
        sock.OnSessionConnected = [this](TAsyncSocket*, std::uint16_t e) { outcome = e; };
        // Reads until Receive() has nothing more to give, as the data may exceed one buffer.
        sock.OnDataAvailable = [this](TAsyncSocket* s, std::uint16_t) {
            char buf[256];
            int n;
            while ((n = s->Receive(buf, sizeof buf)) > 0) received.append(buf, n);
        };
    }
    // True means only that the connect event came, whether with success or an error; tests check
    // outcome separately.
    bool connect() {
        sock.Connect();
        return waitUntil([&] { return outcome != -1; });
    }

    TAsyncSocket sock;
    // -1 means no event yet. Event codes are unsigned 16-bit values, so none can equal it.
    int outcome = -1;
    QByteArray received;
};

}  // namespace

TEST(Socks, Socks5WithoutAuthenticationConnectsAndKeepsTheDestinationsFirstBytes) {
    TestSocksServer server;
    SocksClient client(server, "5");
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    EXPECT_EQ(client.sock.State(), wsConnected);
    EXPECT_EQ(server.request.methods, QByteArray("\x00", 1));
    EXPECT_EQ(server.request.addressType, 1);
    EXPECT_EQ(server.request.ip, 0xC0000207u);  // 192.0.2.7
    EXPECT_EQ(server.request.port, 21);
    // The connect event may come before the greeting has been read, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return client.received == kGreeting; }));

    client.sock.SendStr(QByteArray("USER anonymous\r\n"));
    ASSERT_TRUE(waitUntil([&] { return server.afterNegotiation == "USER anonymous\r\n"; }));
}

TEST(Socks, Socks5PassesAHostNameToTheServer) {
    TestSocksServer server;
    SocksClient client(server, "5");
    client.sock.Addr = "ftp.example.org";
    // A service name, which the client has to turn into 21 because the request carries only a
    // number.
    client.sock.Port = "ftp";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    EXPECT_EQ(server.request.addressType, 3);
    EXPECT_EQ(server.request.host, "ftp.example.org");
    EXPECT_EQ(server.request.port, 21);
}

TEST(Socks, Socks5CarriesAnIPv6TargetAndIsReachedOverIPv6) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
    SocksBehaviour b;
    b.onIPv6 = true;
    TestSocksServer server(b);
    SocksClient client(server, "5");
    // Brackets are accepted around both the server's and the target's address; the target travels
    // as 16 raw bytes without them.
    client.sock.SocksServer = "[::1]";
    client.sock.Addr = "[2001:db8::7]";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    EXPECT_EQ(server.request.addressType, 4);
    EXPECT_EQ(server.request.ipv6.toHex(), "20010db8000000000000000000000007");
    EXPECT_EQ(server.request.port, 21);
    ASSERT_TRUE(waitUntil([&] { return client.received == kGreeting; }));
}

TEST(Socks, Socks4WithANameOfIPv6AddressesOnlyFailsClearly) {
    // SOCKS 4 resolves the name itself and can carry none of its addresses; SOCKS 4A
    // passes the name on.
    THostLookupBroker::instance()->substituteForTests(
        [](const QString& name) -> std::optional<QList<QHostAddress>> {
            if (name != "six.test") return std::nullopt;
            return QList<QHostAddress>{QHostAddress("2001:db8::7")};
        });
    TestSocksServer server;
    SocksClient four(server, "4");
    four.sock.Addr = "six.test";
    ASSERT_TRUE(four.connect());
    EXPECT_EQ(four.outcome, WSOCKS_NO_IPV6);
    EXPECT_EQ(server.request.version, 0) << "nothing was sent to the SOCKS server";

    TestSocksServer server4a;
    SocksClient fourA(server4a, "4A");
    fourA.sock.Addr = "six.test";
    ASSERT_TRUE(fourA.connect());
    // The broker is shared through instance(), so the lambda is replaced before other tests look
    // up names.
    THostLookupBroker::instance()->substituteForTests(nullptr);
    EXPECT_EQ(fourA.outcome, 0);
    EXPECT_EQ(server4a.request.host, "six.test");
}

TEST(Socks, Socks5WithUserAndPassword) {
    SocksBehaviour b;
    b.requireUserPass = true;
    b.user = "alice";
    b.pass = "s3cret";
    TestSocksServer server(b);
    SocksClient client(server, "5");
    client.sock.SocksAuthentication = socksAuthenticateUsercode;
    client.sock.SocksUsercode = "alice";
    client.sock.SocksPassword = "s3cret";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    // The client offers both methods; it is the server that insists on the password.
    EXPECT_EQ(server.request.methods, QByteArray("\x00\x02", 2));
    EXPECT_EQ(server.request.user, "alice");
    EXPECT_EQ(server.request.pass, "s3cret");
    ASSERT_TRUE(waitUntil([&] { return client.received == kGreeting; }));
}

TEST(Socks, RepliesThatArriveOneByteAtATimeAreAssembled) {
    SocksBehaviour b;
    b.requireUserPass = true;
    b.user = "bob";
    b.pass = "pw";
    // Splits the method reply, the password reply, the 10-byte connect reply and the greeting, so
    // the client must keep partial replies and still stop exactly where the last one ends.
    b.trickle = true;
    TestSocksServer server(b);
    SocksClient client(server, "5");
    client.sock.SocksAuthentication = socksAuthenticateUsercode;
    client.sock.SocksUsercode = "bob";
    client.sock.SocksPassword = "pw";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    ASSERT_TRUE(waitUntil([&] { return client.received == kGreeting; }));
}

TEST(Socks, Socks4SendsTheAddressAndUserId) {
    TestSocksServer server;
    SocksClient client(server, "4");
    client.sock.SocksUsercode = "batch";
    client.sock.Port = "2121";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    EXPECT_EQ(server.request.version, 4);
    EXPECT_EQ(server.request.ip, 0xC0000207u);
    EXPECT_EQ(server.request.port, 2121);
    EXPECT_EQ(server.request.userId, "batch");
    // An empty host shows that this was a plain SOCKS 4 request without the 4A name.
    EXPECT_TRUE(server.request.host.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return client.received == kGreeting; }));
}

TEST(Socks, Socks4ResolvesANameItself) {
    TestSocksServer server;
    SocksClient client(server, "4");
    client.sock.Addr = "localhost";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    EXPECT_EQ(server.request.ip, 0x7F000001u);
    EXPECT_TRUE(server.request.host.isEmpty());
}

TEST(Socks, Socks4APassesAHostName) {
    TestSocksServer server;
    SocksClient client(server, "4A");
    client.sock.Addr = "ftp.example.org";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    EXPECT_EQ(server.request.ip, 1u) << "0.0.0.1 asks the server to resolve";
    EXPECT_EQ(server.request.host, "ftp.example.org");
    ASSERT_TRUE(waitUntil([&] { return client.received == kGreeting; }));
}

TEST(Socks, FailuresAreAnnouncedWithTheirCodes) {
    // One failure: how the server behaves, what the client offers, and the code expected both in
    // the event and in LastError(). pass is used only when userPass is true.
    struct Case {
        const char* what;
        const char* level;
        SocksBehaviour behaviour;
        bool userPass;
        const char* pass;
        int code;
    };
    SocksBehaviour needsPass;
    needsPass.requireUserPass = true;
    needsPass.user = "alice";
    needsPass.pass = "right";
    SocksBehaviour noMethod;
    noMethod.refuseAllMethods = true;
    SocksBehaviour refused;
    refused.socks5Reply = 5;
    SocksBehaviour general;
    general.socks5Reply = 1;
    SocksBehaviour hostUnreachable;
    hostUnreachable.socks5Reply = 4;
    SocksBehaviour rejected4;
    rejected4.socks4Reply = 91;
    SocksBehaviour hangUp;
    hangUp.hangUpAfterHello = true;
    const Case cases[] = {
        {"wrong password", "5", needsPass, true, "wrong", WSOCKS_AUTH_FAILED},
        {"password needed but not offered", "5", needsPass, false, "", WSOCKS_AUTH_METHOD},
        {"no acceptable method", "5", noMethod, false, "", WSOCKS_AUTH_METHOD},
        {"destination refused", "5", refused, false, "", WSAECONNREFUSED},
        {"general failure", "5", general, false, "", WSOCKS_GENERAL_FAILURE},
        {"host unreachable", "5", hostUnreachable, false, "", WSAEHOSTUNREACH},
        {"SOCKS 4 rejected", "4", rejected4, false, "", WSOCKS_REJECTED},
        {"server hangs up", "5", hangUp, false, "", WSOCKS_PROTOCOL_ERROR},
    };
    for (const auto& c : cases) {
        // A new server for each case, because a finished one never returns to the Hello stage.
        TestSocksServer server(c.behaviour);
        SocksClient client(server, c.level);
        if (c.userPass) {
            client.sock.SocksAuthentication = socksAuthenticateUsercode;
            client.sock.SocksUsercode = "alice";
            client.sock.SocksPassword = c.pass;
        }
        ASSERT_TRUE(client.connect()) << c.what;
        EXPECT_EQ(client.outcome, c.code) << c.what;
        EXPECT_EQ(client.sock.State(), wsClosed) << c.what;
        EXPECT_EQ(client.sock.LastError(), c.code) << c.what;
        // Bytes of the SOCKS negotiation must not surface as application data.
        EXPECT_TRUE(client.received.isEmpty()) << c.what;
    }
}

TEST(Socks, NoSocksServerListeningGives10061) {
    QTcpServer placeholder;
    // Borrows a free port and closes it again, leaving a port number on which nothing should be
    // listening.
    placeholder.listen(QHostAddress::LocalHost, 0);
    const QString port = QString::number(placeholder.serverPort());
    placeholder.close();
    TAsyncSocket sock;
    sock.SocksServer = "127.0.0.1";
    sock.SocksPort = port;
    sock.Addr = "192.0.2.7";
    sock.Port = "21";
    int outcome = -1;
    sock.OnSessionConnected = [&](TAsyncSocket*, std::uint16_t e) { outcome = e; };
    sock.Connect();
    // The refusal must come later through the event, not from inside Connect().
    EXPECT_EQ(outcome, -1);
    ASSERT_TRUE(waitUntil([&] { return outcome != -1; }));
    EXPECT_EQ(outcome, WSAECONNREFUSED);
}

TEST(Socks, UnknownLevelIsRefusedAtOnce) {
    TAsyncSocket sock;
    sock.SocksServer = "127.0.0.1";
    sock.SocksPort = "1080";
    sock.SocksLevel = "6";
    sock.Addr = "192.0.2.7";
    sock.Port = "21";
    // A bad level is reported by an exception from Connect() itself, so no event is awaited and no
    // server is needed.
    EXPECT_THROW(sock.Connect(), ESocketException);
    EXPECT_EQ(sock.State(), wsClosed);
}

TEST(Socks, ThePasswordNeverReachesTheTrace) {
    SocksBehaviour b;
    b.requireUserPass = true;
    b.user = "alice";
    b.pass = "Tr4ce-Me-Not";
    TestSocksServer server(b);
    // Declared before the client, so it outlives the socket that points to it.
    TTraceLogger logger;
    // Every option bit is set, so no kind of trace line is left out of the check.
    logger.LogOptions = ~0u;
    QStringList lines;
    logger.OnDebugLog = [&](TLogOption, const QString& line) { lines << line; };
    SocksClient client(server, "5");
    client.sock.TraceLogger = &logger;
    client.sock.SocksAuthentication = socksAuthenticateUsercode;
    client.sock.SocksUsercode = "alice";
    client.sock.SocksPassword = "Tr4ce-Me-Not";
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.outcome, 0);
    // Closed first so that lines logged while closing are searched too.
    client.sock.Close();
    // Without any lines the loop below would pass without checking anything.
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("Tr4ce-Me-Not")) << line.toStdString();
}
