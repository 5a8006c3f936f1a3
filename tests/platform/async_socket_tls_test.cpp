// TLS on TAsyncSocket, two sockets of this process talking over loopback with the test
// certificates: the event contract on plaintext (data-available, data-sent, pacing,
// pause/resume, half-close, abort), close_notify and its absence, refused certificates
// and peers that do not speak TLS.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/socket_errors.h"
#include "platform/tls_session.h"
#include "support/test_certificates.h"
#include "support/wait_until.h"

using namespace platform;
using testsupport::runEventsFor;
using testsupport::waitUntil;

namespace {

// Drives two sockets of this process through real TLS connections over loopback and checks the
// order and codes of the events each side sees. A listening socket accepts on a port the system
// picks and hands the connection to a fresh server end, while the client end starts TLS from its
// own connected event. Both ends log events as short strings such as "tls 0" or "closed 0", and
// the tests compare these logs with the bytes received. Everything runs on one event loop, so a
// test must wait or run events before the other side can react. The server's context has to be set
// before the client connects, because it is read at accept.
constexpr int kBlock = 64 * 1024;

// The i / 251 term shifts the pattern every 251 bytes, so it does not simply repeat each 256: with
// seed 0, byte 0 is 0 but byte 256 is (1792 + 1) & 0xFF = 1. A lost, doubled or swapped block
// therefore shows up in a comparison, and another seed gives data that cannot be mistaken for the
// first.
QByteArray patternBytes(int count, int seed = 0) {
    QByteArray b(count, '\0');
    for (int i = 0; i < count; ++i) b[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return b;
}

// One end of a connection: its socket, what it read, and its events in order.
struct End {
    TAsyncSocket socket;
    QByteArray received;
    std::vector<std::string> events;
    // A small value leaves data behind in the socket on purpose, to test that the event comes
    // again for the rest.
    int readChunk = 1 << 20;  // bytes taken per data-available call

    // The handlers capture this, so an End must stay at its address for as long as its socket can
    // fire. That is why the server end lives behind a unique_ptr and is never moved.
    End() {
        socket.OnTlsDone = [this](TAsyncSocket*, std::uint16_t e) {
            events.push_back("tls " + std::to_string(e));
        };
        socket.OnSessionClosed = [this](TAsyncSocket*, std::uint16_t e) {
            events.push_back("closed " + std::to_string(e));
        };
        socket.OnDataAvailable = [this](TAsyncSocket* s, std::uint16_t) {
            QByteArray buf(readChunk, '\0');
            const int n = s->Receive(buf.data(), readChunk);
            // A result of zero or less adds nothing; the end of a connection is recorded by the
            // closed event alone.
            if (n > 0) received.append(buf.constData(), n);
        };
    }
    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    // Matches by prefix, so it is true for a clean end and a failed one alike; tests check the
    // code separately.
    bool closed() const {
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.rfind("closed", 0) == 0; });
    }
};

class SocketTlsTest : public ::testing::Test {
  protected:
    // Must stay declared before trust, whose initialiser reads the CA file from it.
    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    testsupport::ScopedTrustStore trust{certs.caFile()};
    QTemporaryDir trusted;
    TAsyncSocket listener;
    End client;
    // Null until the listener has accepted, so waits test the pointer before they look inside.
    // Each accept replaces the previous end.
    std::unique_ptr<End> server;
    // Set before connecting: the server's TLS side (null: the server stays plain).
    std::shared_ptr<TTlsContext> serverContext;
    std::function<void(TAsyncSocket*)> onConnected;  // the client's, default StartTls

    void SetUp() override {
        listener.Addr = "127.0.0.1";
        // Port 0 lets the system choose a free port; connectClient reads the real one back through
        // GetXPort.
        listener.Port = "0";
        listener.OnSessionAvailable = [this](TAsyncSocket* l, std::uint16_t) {
            const int h = l->Accept();
            if (h < 0) return;
            server = std::make_unique<End>();
            // The socket works on its own duplicate of the handle, so the accepted one is closed
            // right after; otherwise a second descriptor would keep the connection open after the
            // server end had closed.
            server->socket.Dup(h);
            TAsyncSocket::CloseHandle(h);
            if (serverContext) server->socket.StartTlsServer(serverContext);
        };
        listener.Listen();
    }

    void useServerCertificate(const testsupport::TestServerCertificate& c) {
        QString problem;
        serverContext = TTlsContext::Server(c.cert, c.key, problem);
        ASSERT_TRUE(serverContext) << problem.toStdString();
    }

    TTlsClientOptions clientOptions(const QString& host = "localhost") {
        TTlsClientOptions o;
        o.HostName = host;
        o.Port = 21;
        o.TrustedDirectory = trusted.path();
        return o;
    }

    // Connects the client and starts TLS as soon as it is connected; what it sends
    // then goes out before the handshake has ended.
    void connectClient(const QByteArray& sendAtOnce = {}, const QString& host = "localhost",
                       bool halfClose = false) {
        QString problem;
        auto ctx = TTlsContext::Client(problem);
        ASSERT_TRUE(ctx) << problem.toStdString();
        // Captures its values by copy, since the event runs from the loop after connectClient has
        // returned and its parameters are gone.
        client.socket.OnSessionConnected = [this, ctx, sendAtOnce, host, halfClose](
                                               TAsyncSocket* s, std::uint16_t e) {
            client.events.push_back("connected " + std::to_string(e));
            if (e) return;
            // StartTls comes before the send, so that the text is held for the encrypted stream
            // instead of leaving in the clear. The half-close comes last, as nothing can be sent
            // after it.
            s->StartTls(ctx, clientOptions(host));
            if (!sendAtOnce.isEmpty()) s->SendStr(sendAtOnce);
            if (halfClose) s->ShutDown(1);
        };
        client.socket.Addr = "127.0.0.1";
        client.socket.Port = listener.GetXPort();
        client.socket.Connect();
    }

    void establish() {
        useServerCertificate(certs.localhost());
        connectClient();
        // Waits for both sides: one end can finish its handshake while the other still has a
        // message to read, and the tests use either end straight away.
        ASSERT_TRUE(waitUntil([&] {
            return client.has("tls 0") && server && server->has("tls 0");
        })) << client.socket.TlsProblem().toStdString();
    }
};

TEST_F(SocketTlsTest, PacedUploadAndHalfCloseKeepTheirEventsOverTls) {
    useServerCertificate(certs.localhost());
    // 16 * 65536 + 123 = 1048699 bytes, so the pacing also meets a short last block.
    const QByteArray upload = patternBytes(16 * kBlock + 123);
    int sentEvents = 0;
    int offset = 0;
    // Paced as an upload is: the next block on each data-sent, then a half-close.
    client.socket.OnDataSent = [&](TAsyncSocket* s, std::uint16_t) {
        client.events.push_back("sent");
        ++sentEvents;
        // The data-sent that follows the last block is still counted, but must not send again or
        // half-close twice.
        if (offset >= upload.size()) return;
        // Full blocks until offset reaches 1048576, then the remaining 123 bytes.
        const int n = std::min<int>(kBlock, static_cast<int>(upload.size()) - offset);
        ASSERT_EQ(s->Send(upload.constData() + offset, n), n);
        offset += n;
        if (offset >= upload.size()) s->ShutDown(1);
    };
    // This line is the first send, and its data-sent event sets the paced upload going.
    connectClient("HELLO\r\n");
    ASSERT_TRUE(waitUntil([&] { return server && server->closed(); }, 20000));
    EXPECT_EQ(client.events.at(0), "connected 0");
    EXPECT_EQ(client.events.at(1), "tls 0") << "no data-sent while the handshake runs";
    EXPECT_EQ(server->events, (std::vector<std::string>{"tls 0", "closed 0"}))
        << "close_notify then the end: a clean close";
    EXPECT_TRUE(server->received == "HELLO\r\n" + upload) << server->received.size();
    // One event for the greeting line starts block 1, and blocks 1 to 16 each have to bring one
    // for the next: 17 at least to get 17 blocks out. The event after the last block may come
    // later than the server's close, so it is not required.
    EXPECT_GE(sentEvents, 17);
    const TTlsSession* tls = client.socket.Tls();
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->ProtocolName(), "TLS 1.3");
    EXPECT_TRUE(tls->Verified());
}

TEST_F(SocketTlsTest, CloseSendsCloseNotifyAfterTheLastAnswer) {
    establish();
    client.socket.SendStr(QByteArray("QUIT\r\n"));
    ASSERT_TRUE(waitUntil([&] { return server->received == "QUIT\r\n"; }));
    server->socket.SendStr(QByteArray("221 bye\r\n"));
    // Close follows the send with no events run in between, so the answer has to go out ahead of
    // the close_notify and must not be dropped.
    server->socket.Close();
    ASSERT_TRUE(waitUntil([&] { return client.closed(); }));
    EXPECT_EQ(client.received, "221 bye\r\n");
    EXPECT_EQ(client.events.back(), "closed 0") << client.socket.TlsProblem().toStdString();
    ASSERT_NE(client.socket.Tls(), nullptr) << "the session outlives the connection";
    EXPECT_TRUE(client.socket.Tls()->CloseNotifyReceived());
}

TEST_F(SocketTlsTest, HalfCloseDuringTheHandshakeWaitsForItsEnd) {
    useServerCertificate(certs.localhost());
    // All three steps, TLS start, text and half-close, are asked for inside the connected event,
    // before a handshake byte has come back.
    connectClient("QUIT\r\n", "localhost", /*halfClose=*/true);
    ASSERT_TRUE(waitUntil([&] { return server && server->closed(); }));
    EXPECT_EQ(server->received, "QUIT\r\n");
    EXPECT_EQ(server->events, (std::vector<std::string>{"tls 0", "closed 0"}));
    EXPECT_EQ(client.socket.Send("x", 1), -1) << "nothing after a half-close";
}

TEST_F(SocketTlsTest, EndWithoutCloseNotifyCountsAsCut) {
    establish();
    server->socket.SendStr(QByteArray("partial"));
    // Waiting for the text first leaves the bare end of stream as the only thing still to arrive.
    ASSERT_TRUE(waitUntil([&] { return client.received == "partial"; }));
    // Both directions shut at the TCP level: an end of stream with no close_notify.
    ::shutdown(server->socket.Handle(), SHUT_RDWR);
    ASSERT_TRUE(waitUntil([&] { return client.closed(); }));
    EXPECT_EQ(client.events.back(), "closed " + std::to_string(WSATLS_CUT));
    EXPECT_EQ(client.socket.TlsProblem(), "the connection was cut (no TLS close_notify)");
}

TEST_F(SocketTlsTest, BareEndAfterOurOwnCloseNotifyIsClean) {
    // An upload's half-close: what we sent is complete, whether or not the peer answers
    // our close_notify with its own before it hangs up.
    establish();
    // A paused server does not read the client's close_notify, so it cannot answer it or close by
    // itself before the raw shutdown.
    server->socket.Pause();
    client.socket.SendStr(QByteArray("last block"));
    client.socket.ShutDown(1);
    // Gives the client's data and close_notify time to leave. Having sent its own is what turns
    // the same bare end into "closed 0" here, where the test above expects WSATLS_CUT.
    runEventsFor(100);
    ::shutdown(server->socket.Handle(), SHUT_RDWR);
    ASSERT_TRUE(waitUntil([&] { return client.closed(); }));
    EXPECT_EQ(client.events.back(), "closed 0") << client.socket.TlsProblem().toStdString();
}

// After an upload's half-close and the peer's close_notify, the connection ends with
// the peer's FIN, not before it: a handle closed while that FIN is on its way can leave
// the server waiting for it to be sent again. A peer that keeps its side open after the
// alerts crossed is not waited for long. A second handle on the server's connection
// keeps it open after the server's socket answered and closed.
TEST_F(SocketTlsTest, AfterOurHalfCloseThePeersCloseNotifyWaitsForItsFin) {
    for (const bool peerCloses : {true, false}) {
        SCOPED_TRACE(peerCloses ? "the peer closes" : "the peer keeps its side open");
        client.events.clear();
        server.reset();
        establish();
        const int keptOpen = ::dup(server->socket.Handle());
        ASSERT_GE(keptOpen, 0);
        client.socket.SendStr(QByteArray("last block"));
        client.socket.ShutDown(1);
        ASSERT_TRUE(waitUntil([&] { return server->closed(); }));
        EXPECT_EQ(server->received, "last block");
        runEventsFor(150);
        EXPECT_FALSE(client.closed()) << "ended on the close_notify, before the FIN";
        if (peerCloses) ::close(keptOpen);
        ASSERT_TRUE(waitUntil([&] { return client.closed(); }, 5000));
        EXPECT_EQ(client.events.back(), "closed 0") << client.socket.TlsProblem().toStdString();
        ASSERT_NE(client.socket.Tls(), nullptr);
        EXPECT_TRUE(client.socket.Tls()->CloseNotifyReceived());
        if (!peerCloses) ::close(keptOpen);
    }
}

TEST_F(SocketTlsTest, PartialReadsAreCalledAgainAndPauseHoldsDecryptedData) {
    establish();
    // At 100 bytes a call, 50000 bytes take at least 500 calls. Once a record has been taken off
    // the connection the kernel has nothing more to signal for it, so the socket itself must raise
    // the event again.
    client.readChunk = 100;  // far less than a record: the rest must be offered again
    const QByteArray first = patternBytes(50000, 1);
    server->socket.SendStr(first);
    ASSERT_TRUE(waitUntil([&] { return client.received.size() == first.size(); }));
    EXPECT_EQ(client.received, first);

    client.socket.Pause();
    const QByteArray second = patternBytes(30000, 2);
    server->socket.SendStr(second);
    // Long enough for the data to reach the client, so an unchanged size means it was held back
    // and not merely late.
    runEventsFor(300);
    EXPECT_EQ(client.received.size(), first.size()) << "nothing while paused";
    client.socket.Resume();
    ASSERT_TRUE(waitUntil([&] { return client.received.size() == first.size() + second.size(); }));
    EXPECT_EQ(client.received.mid(first.size()), second);
}

TEST_F(SocketTlsTest, AbortIsNeverTakenForACleanEnd) {
    establish();
    client.socket.SendStr(QByteArray("half a file"));
    ASSERT_TRUE(waitUntil([&] { return server->received == "half a file"; }));
    client.socket.Abort();
    // No events run between Abort and this check, so the closed event must fire within the call.
    EXPECT_EQ(client.events.back(), "closed 0") << "inside the call, as without TLS";
    ASSERT_TRUE(waitUntil([&] { return server->closed(); }));
    // Only a clean code is ruled out; which error the server reports is left open.
    EXPECT_NE(server->events.back(), "closed 0");
}

TEST_F(SocketTlsTest, RefusedCertificateFailsTheHandshakeAndNothingGoesOut) {
    const struct {
        const char* what;
        testsupport::TestServerCertificate cert;
        const char* host;
        const char* reason;
    } cases[] = {
        {"untrusted", certs.selfSigned(), "localhost", "self-signed certificate"},
        {"wrong name", certs.otherName(), "localhost", "hostname mismatch"},
        {"expired", certs.expired(), "127.0.0.1", "certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without clearing the log and dropping the old server, the wait below would be met at
        // once by the previous case's closed events.
        client.events.clear();
        server.reset();
        useServerCertificate(c.cert);
        // The line is queued before the certificate has been judged, so the refusal has to discard
        // it.
        connectClient("AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n", QString::fromLatin1(c.host));
        ASSERT_TRUE(waitUntil([&] { return client.closed() && server && server->closed(); }));
        const std::string code = std::to_string(WSATLS_CERTIFICATE);
        EXPECT_EQ(client.events,
                  (std::vector<std::string>{"connected 0", "tls " + code, "closed " + code}));
        // Only the beginning is compared, because the fingerprint differs from certificate to
        // certificate.
        EXPECT_TRUE(client.socket.TlsProblem().startsWith(
            QStringLiteral("certificate refused (%1), SHA-256 fingerprint ")
                .arg(QString::fromLatin1(c.reason))))
            << client.socket.TlsProblem().toStdString();
        EXPECT_TRUE(server->received.isEmpty()) << "the secret never went out";
        EXPECT_FALSE(server->has("tls 0"));
    }
}

TEST_F(SocketTlsTest, PeerThatDoesNotSpeakTlsFailsCleanly) {
    // The server stays plain: it answers the ClientHello with a greeting, or hangs up.
    const struct {
        const char* what;
        QByteArray answer;  // empty: close instead
        const char* problem;
    } cases[] = {
        {"garbage", "220 mail.example.com ESMTP\r\n", "TLS handshake failed: "},
        {"drop", {}, "the connection closed during the TLS handshake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client.events.clear();
        server.reset();
        // With no context the accept handler leaves the server plain, and the raw ClientHello
        // lands in its received bytes.
        serverContext.reset();
        connectClient();
        // Answering only after the ClientHello has arrived puts the answer or the hang-up in the
        // middle of the handshake.
        ASSERT_TRUE(waitUntil([&] { return server && !server->received.isEmpty(); }))
            << "the ClientHello";
        if (c.answer.isEmpty())
            server->socket.Close();
        else
            server->socket.SendStr(c.answer);
        ASSERT_TRUE(waitUntil([&] { return client.closed(); }));
        // Both cases give the same code in both events; only the problem text tells them apart.
        const std::string code = std::to_string(WSATLS_FAILED);
        EXPECT_EQ(client.events,
                  (std::vector<std::string>{"connected 0", "tls " + code, "closed " + code}));
        EXPECT_TRUE(client.socket.TlsProblem().startsWith(QString::fromLatin1(c.problem)))
            << client.socket.TlsProblem().toStdString();
    }
}

TEST_F(SocketTlsTest, StartTlsNeedsAConnection) {
    QString problem;
    TAsyncSocket unconnected;
    try {
        unconnected.StartTls(TTlsContext::Client(problem), clientOptions());
        // Reached only if StartTls returned instead of throwing.
        ADD_FAILURE() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.code(), WSAENOTCONN);
    }
}

}  // namespace

// Ending TLS and keeping the connection: the peer's plain bytes that arrive in the same
// read as its close_notify are the first plain text, and both ways go on in the clear.
TEST_F(SocketTlsTest, StopTlsGoesOnInPlainTextWithTheBytesAfterCloseNotify) {
    establish();
    client.socket.OnTlsStopped = [&](TAsyncSocket*, std::uint16_t e) {
        client.events.push_back("stopped " + std::to_string(e));
    };
    server->socket.OnTlsStopped = [&](TAsyncSocket* s, std::uint16_t e) {
        server->events.push_back("stopped " + std::to_string(e));
        // Sent from inside the event, the first moment the server may write plain text, so that it
        // follows closely behind the close_notify.
        s->SendStr(QByteArray("200 plain now\r\n"));
    };
    // The client reads nothing until both sides sent their close_notify and the server
    // its plain line behind it: one kernel read then holds the alert and the line.
    client.socket.Pause();
    server->socket.StopTls();
    client.socket.StopTls();
    // The paused client has sent its close_notify but not read the server's, so it is between the
    // two modes and Send refuses.
    EXPECT_EQ(client.socket.Send("x", 1), -1) << "nothing goes out between the two alerts";
    ASSERT_TRUE(waitUntil([&] { return server->has("stopped 0"); }));
    // Lets the plain line reach the client's kernel buffer behind the alert before reading starts
    // again.
    runEventsFor(50);
    client.socket.Resume();
    ASSERT_TRUE(waitUntil([&] { return client.received == "200 plain now\r\n"; }))
        << client.received.toStdString();
    EXPECT_EQ(client.events.back(), "stopped 0");
    ASSERT_NE(client.socket.Tls(), nullptr) << "the ended session is still there to read";
    EXPECT_TRUE(client.socket.Tls()->CloseNotifyReceived());

    ASSERT_EQ(client.socket.SendStr(QByteArray("PWD\r\n")), 5);
    ASSERT_TRUE(waitUntil([&] { return server->received == "PWD\r\n"; }))
        << server->received.toStdString();
    client.socket.Close();
    ASSERT_TRUE(waitUntil([&] { return server->closed(); }));
    // The connection is plain by now, so a bare end of stream is a normal close and no
    // close_notify is expected.
    EXPECT_EQ(server->events.back(), "closed 0");
}

TEST_F(SocketTlsTest, StopTlsAnsweredByABareEndIsACut) {
    establish();
    bool stopped = false;
    client.socket.OnTlsStopped = [&](TAsyncSocket*, std::uint16_t) { stopped = true; };
    client.socket.StopTls();
    ::shutdown(server->socket.Handle(), SHUT_RDWR);
    ASSERT_TRUE(waitUntil([&] { return client.closed(); }));
    // Unlike a half-close, StopTls needs the peer's close_notify to know where plain text begins,
    // so a bare end counts as a cut even though the client asked for the stop.
    EXPECT_FALSE(stopped);
    EXPECT_EQ(client.events.back(), "closed " + std::to_string(WSATLS_CUT));
    EXPECT_FALSE(client.socket.TlsProblem().isEmpty());
}
