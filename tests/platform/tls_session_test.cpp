// Two TLS engines talking to each other in memory, with the certificates the tests make:
// the handshake, data both ways, certificate refusals with their reasons, certificates
// trusted on purpose, close_notify, session resumption and garbage from the peer.
#include "platform/tls_session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/trusted_certificates.h"
#include "support/test_certificates.h"

using namespace platform;
using testsupport::TestServerCertificate;

namespace {

constexpr int kMaxRounds = 50;  // a handshake needs a handful; more means a hang

// An unreadable file gives an empty optional. The tests dereference the result directly, so the
// path must name a readable PEM certificate.
std::optional<TTlsCertificate> certificateFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return TTlsCertificate::FromPem(f.readAll());
}

// A fatal ASSERT cannot be used in a function that returns a value. A failed context is therefore
// reported with its problem text, and the null pointer still goes to the caller.
std::shared_ptr<TTlsContext> serverContext(const TestServerCertificate& c) {
    QString problem;
    auto ctx = TTlsContext::Server(c.cert, c.key, problem);
    EXPECT_TRUE(ctx) << problem.toStdString();
    return ctx;
}

std::shared_ptr<TTlsContext> clientContext() {
    QString problem;
    auto ctx = TTlsContext::Client(problem);
    EXPECT_TRUE(ctx) << problem.toStdString();
    return ctx;
}

// Moves ciphertext both ways until neither side has any left.
void shuttle(TTlsSession& client, TTlsSession& server) {
    // The client's bytes go first, so its ClientHello is answered within the same round. Empty
    // output is not fed to the other side.
    for (int i = 0; i < kMaxRounds; ++i) {
        const QByteArray up = client.TakeCiphertext();
        if (!up.isEmpty()) server.FeedCiphertext(up.constData(), static_cast<int>(up.size()));
        const QByteArray down = server.TakeCiphertext();
        if (!down.isEmpty()) client.FeedCiphertext(down.constData(), static_cast<int>(down.size()));
        // Both must be silent in the same round: a side with nothing to send may just have fed on
        // bytes that it answers in the next one. This also carries over what follows the
        // handshake, such as session tickets.
        if (up.isEmpty() && down.isEmpty()) return;
    }
    ADD_FAILURE() << "the engines kept talking for " << kMaxRounds << " rounds";
}

// The count sizes the buffer, and the number of bytes actually read then trims it, so no padding
// zeros reach a comparison.
QByteArray readAll(TTlsSession& s) {
    QByteArray out(s.PlaintextCount(), '\0');
    out.resize(s.ReadPlaintext(out.data(), static_cast<int>(out.size())));
    return out;
}

class TlsSessionTest : public ::testing::Test {
  protected:
    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    // Members are initialised in the order of their declaration, and this one reads certs, which
    // must therefore stay above it.
    testsupport::ScopedTrustStore trust{certs.caFile()};
    QTemporaryDir trusted;  // certificates trusted on purpose; empty unless a test fills it

    // The engines only meet in memory, so the port opens no connection; it matters where a
    // certificate is looked up as trusted for a host and port. The directory is the fixture's own,
    // which keeps certificates stored elsewhere out of the result.
    TTlsClientOptions options(const QString& host, std::uint16_t port = 21) {
        TTlsClientOptions o;
        o.HostName = host;
        o.Port = port;
        o.TrustedDirectory = trusted.path();
        return o;
    }
};

TEST_F(TlsSessionTest, HandshakeCarriesDataBothWaysForANameAndAnAddress) {
    // One certificate has to satisfy all three: a DNS name, an IP address, and the same name in
    // other letter case, since host names compare without regard to case.
    for (const char* host : {"localhost", "127.0.0.1", "LocalHost"}) {
        SCOPED_TRACE(host);
        // Only the client gets a Start call. The server engine begins its handshake with the first
        // ciphertext it is fed.
        TTlsSession server(serverContext(certs.localhost()));
        TTlsSession client(clientContext(), options(QString::fromLatin1(host)));
        // Written before the handshake: must wait for it, then arrive whole.
        ASSERT_EQ(client.WritePlaintext("EHLO me\r\n", 9), 9);
        client.Start();
        shuttle(client, server);
        // The fatal check comes first because the certificate is dereferenced further down, and
        // that needs a finished handshake.
        ASSERT_TRUE(client.IsEstablished()) << client.Problem().toStdString();
        EXPECT_TRUE(client.Verified());
        EXPECT_EQ(client.ProtocolName(), "TLS 1.3");
        EXPECT_EQ(client.CipherName(), "TLS_AES_256_GCM_SHA384");
        EXPECT_EQ(client.PeerCertificate()->Sha256,
                  certificateFile(certs.localhost().cert)->Sha256);
        EXPECT_EQ(readAll(server), "EHLO me\r\n");

        // More than one record each way, in pieces of odd sizes.
        QByteArray big(200 * 1024 + 7, '\0');
        // The bytes run 7, 38, 69 and so on. As 31 is odd, all 256 values occur before the pattern
        // repeats. The 204807 bytes exceed twelve full TLS records of 16384 bytes, so at least
        // thirteen are needed.
        for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
        ASSERT_EQ(server.WritePlaintext(big.constData(), static_cast<int>(big.size())), big.size());
        const QByteArray wire = server.TakeCiphertext();
        // Pieces of 1000 bytes do not line up with the records, so the client must keep an
        // incomplete record until the rest comes. The minimum shortens the last piece to what is
        // left.
        for (qsizetype at = 0; at < wire.size(); at += 1000)
            client.FeedCiphertext(wire.constData() + at,
                                  static_cast<int>(std::min<qsizetype>(1000, wire.size() - at)));
        EXPECT_EQ(readAll(client), big);
    }
}

TEST_F(TlsSessionTest, RefusedCertificateNamesItsReasonAndFingerprintAndNothingIsSent) {
    const struct {
        const char* what;
        TestServerCertificate cert;
        const char* host;
        const char* reason;
    } cases[] = {
        {"untrusted", certs.selfSigned(), "localhost", "self-signed certificate"},
        {"wrong name", certs.otherName(), "localhost", "hostname mismatch"},
        {"wrong address", certs.localhost(), "127.0.0.2", "IP address mismatch"},
        {"expired", certs.expired(), "localhost", "certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTlsSession server(serverContext(c.cert));
        TTlsSession client(clientContext(), options(QString::fromLatin1(c.host)));
        // Queued before the handshake, the login line would reach the server if the client
        // released it ahead of its verdict on the certificate. The server's plaintext count below
        // would then not be zero.
        client.WritePlaintext("AUTH PLAIN c2VjcmV0\r\n", 21);
        client.Start();
        shuttle(client, server);
        EXPECT_EQ(client.State(), tlsFailed);
        EXPECT_TRUE(client.CertificateRefused());
        // The expected fingerprint is computed from the certificate file rather than asked of the
        // client, so the message is checked against an independent value. The texts of both
        // placeholders are passed in one arg call, which fills them together.
        const QString expected =
            QStringLiteral("certificate refused (%1), SHA-256 fingerprint %2")
                .arg(QString::fromLatin1(c.reason), certificateFile(c.cert.cert)->Sha256);
        EXPECT_EQ(client.Problem(), expected);
        // The client's alert ends the server's side too; the secret never went out.
        EXPECT_EQ(server.State(), tlsFailed);
        EXPECT_EQ(server.PlaintextCount(), 0);
        // A failed session takes no more data: the write returns -1 instead of a byte count.
        EXPECT_EQ(client.WritePlaintext("x", 1), -1);
    }
}

TEST_F(TlsSessionTest, CertificateTrustedOnPurposeCountsForItsHostAndPortOnly) {
    QString problem;
    // This one stored certificate is what all the cases below are measured against. It is the
    // self-signed one, kept for localhost and port 2121, so changing the host, the port or the
    // certificate must each lose the match.
    ASSERT_TRUE(storeTrustedCertificate(trusted.path(), "localhost", 2121,
                                        *certificateFile(certs.selfSigned().cert), problem))
        << problem.toStdString();
    const struct {
        const char* what;
        TestServerCertificate cert;
        const char* host;
        std::uint16_t port;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"the trusted one", certs.selfSigned(), "localhost", 2121, nullptr},
        {"host in other case", certs.selfSigned(), "LOCALHOST", 2121, nullptr},
        {"another port", certs.selfSigned(), "localhost", 990, "self-signed certificate"},
        {"another host", certs.selfSigned(), "127.0.0.1", 2121, "self-signed certificate"},
        {"changed", certs.selfSignedAgain(), "localhost", 2121,
         "not the certificate trusted for localhost:2121"},
        // A server the CA vouches for needs no trusted copy, even beside one.
        {"CA-signed", certs.localhost(), "localhost", 2121, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTlsSession server(serverContext(c.cert));
        // Each case has new contexts and new sessions and offers no saved session, so an earlier
        // success cannot stand in for the certificate check.
        TTlsSession client(clientContext(), options(QString::fromLatin1(c.host), c.port));
        client.Start();
        shuttle(client, server);
        if (!c.refusal) {
            EXPECT_TRUE(client.IsEstablished()) << client.Problem().toStdString();
            // A certificate trusted on purpose counts as verified, just like one signed by the CA.
            // That sets it apart from a session that accepts any certificate.
            EXPECT_TRUE(client.Verified());
        } else {
            EXPECT_EQ(client.State(), tlsFailed);
            // Only the start is compared because the fingerprint follows it. The closing
            // parenthesis is part of the prefix, so a longer reason that merely begins with the
            // same words does not match.
            EXPECT_TRUE(client.Problem().startsWith(
                QStringLiteral("certificate refused (%1)").arg(QString::fromLatin1(c.refusal))))
                << client.Problem().toStdString();
        }
    }
}

TEST_F(TlsSessionTest, AcceptAnyCertificateShowsItWithoutVerifyingIt) {
    TTlsSession server(serverContext(certs.selfSigned()));
    TTlsClientOptions o = options("localhost");
    // The option lets the handshake finish although the check failed, and the failure stays
    // readable in VerifyProblem. An established session alone therefore does not prove who the
    // peer is; Verified has to be asked as well.
    o.AcceptAnyCertificate = true;
    TTlsSession client(clientContext(), o);
    client.Start();
    shuttle(client, server);
    ASSERT_TRUE(client.IsEstablished()) << client.Problem().toStdString();
    EXPECT_FALSE(client.Verified());
    EXPECT_EQ(client.VerifyProblem(), "self-signed certificate");
    EXPECT_EQ(client.PeerCertificate()->Subject, "CN=localhost,O=Quillon tests");
}

TEST_F(TlsSessionTest, CloseNotifyEndsCleanlyAndItsAbsenceCountsAsCut) {
    TTlsSession server(serverContext(certs.localhost()));
    TTlsSession client(clientContext(), options("localhost"));
    client.Start();
    shuttle(client, server);
    ASSERT_TRUE(client.IsEstablished());

    // Data written before close_notify still arrives, then the close.
    client.WritePlaintext("QUIT\r\n", 6);
    // CloseSent is already true before any ciphertext has been taken out. The QUIT line was
    // written earlier and so precedes close_notify in the stream; shuttle delivers both.
    client.Close();
    EXPECT_TRUE(client.CloseSent());
    // Close ends the client's sending direction, so later data is refused with -1 rather than
    // queued behind close_notify.
    EXPECT_EQ(client.WritePlaintext("late", 4), -1);
    shuttle(client, server);
    // Plaintext can be read after the peer's close has been processed. The shuttle above has
    // delivered both, and the server's state is checked as closed only after this read.
    EXPECT_EQ(readAll(server), "QUIT\r\n");
    EXPECT_TRUE(server.CloseNotifyReceived());
    EXPECT_EQ(server.State(), tlsClosed);
    server.TransportClosed();
    EXPECT_EQ(server.State(), tlsClosed) << "a close after close_notify is no cut";

    // The server's answer and close reach the client after its own close_notify.
    TTlsSession server2(serverContext(certs.localhost()));
    TTlsSession client2(clientContext(), options("localhost"));
    client2.Start();
    shuttle(client2, server2);
    server2.WritePlaintext("221 bye\r\n", 9);
    shuttle(client2, server2);
    // The same call that changed nothing after close_notify now turns an established session into
    // a failed one. HandshakeCompleted stays true, which tells a cut connection from one that
    // never got through its handshake.
    client2.TransportClosed();  // no close_notify came
    EXPECT_EQ(client2.State(), tlsFailed);
    EXPECT_TRUE(client2.WasCut());
    EXPECT_TRUE(client2.HandshakeCompleted());
    EXPECT_EQ(client2.Problem(), "the connection was cut (no TLS close_notify)");
    EXPECT_EQ(readAll(client2), "221 bye\r\n") << "what arrived before the cut stays readable";
}

TEST_F(TlsSessionTest, SecondConnectionResumesTheFirstOnesSession) {
    // Both contexts serve all the sessions of this test, so a saved session goes back to the
    // server context that issued its ticket.
    auto server = serverContext(certs.localhost());
    auto client = clientContext();
    TTlsSession first(client, options("localhost"));
    TTlsSession firstServer(server);
    first.Start();
    // In TLS 1.3 a ticket arrives after the handshake is complete. The exchange has to run on
    // until both sides are silent, not merely until the client is established, or there would be
    // no session to save.
    shuttle(first, firstServer);
    ASSERT_TRUE(first.IsEstablished());
    EXPECT_FALSE(first.SessionReused());
    ASSERT_TRUE(first.SavedSession()) << "TLS 1.3 tickets come right after the handshake";

    // The second pass uses the same contexts but offers nothing. It shows that resumption comes
    // from the Resume option and not from sharing a context.
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resuming" : "fresh");
        TTlsClientOptions o = options("localhost");
        if (resume) o.Resume = first.SavedSession();
        TTlsSession data(client, o);
        TTlsSession dataServer(server);
        data.Start();
        shuttle(data, dataServer);
        ASSERT_TRUE(data.IsEstablished()) << data.Problem().toStdString();
        // Both ends are asked, because a resumption counts only when the server accepted the
        // session that the client offered.
        EXPECT_EQ(data.SessionReused(), resume);
        EXPECT_EQ(dataServer.SessionReused(), resume);
    }
}

TEST_F(TlsSessionTest, GarbageOrACloseInsteadOfAHandshakeFailsCleanly) {
    {
        TTlsSession client(clientContext(), options("localhost"));
        client.Start();
        ASSERT_GT(client.CiphertextCount(), 0) << "the ClientHello";
        // A plain-text greeting stands where a TLS record should begin. Its first character, '2',
        // is byte 50, which is no TLS record type, so the handshake fails on it.
        const QByteArray reply("220 mail.example.com ESMTP ready\r\n");
        client.FeedCiphertext(reply.constData(), static_cast<int>(reply.size()));
        EXPECT_EQ(client.State(), tlsFailed);
        // The failure came before any certificate, so it must not look like a refusal, which has
        // its own message with a fingerprint.
        EXPECT_FALSE(client.CertificateRefused());
        EXPECT_TRUE(client.Problem().startsWith("TLS handshake failed: "))
            << client.Problem().toStdString();
    }
    {
        TTlsSession server(serverContext(certs.localhost()));
        const QByteArray command("USER bob\r\n");
        // The server meets the same kind of input without a Start call: 'U' is byte 85, again no
        // record type.
        server.FeedCiphertext(command.constData(), static_cast<int>(command.size()));
        EXPECT_EQ(server.State(), tlsFailed);
    }
    {
        TTlsSession client(clientContext(), options("localhost"));
        client.Start();
        // The transport goes away with only the ClientHello produced. That is a failure but not a
        // cut: WasCut is true for the established session that lost its close_notify, and false
        // here.
        client.TransportClosed();
        EXPECT_EQ(client.State(), tlsFailed);
        EXPECT_FALSE(client.WasCut());
        EXPECT_FALSE(client.HandshakeCompleted());
        EXPECT_EQ(client.Problem(), "the connection closed during the TLS handshake");
    }
}

// Without a host name there is nothing to compare the certificate with. Start fails before it
// produces a ClientHello, so no byte is there to be sent.
TEST_F(TlsSessionTest, ClientWithoutAHostNameRefusesToStart) {
    TTlsSession client(clientContext(), options(QString()));
    client.Start();
    EXPECT_EQ(client.State(), tlsFailed);
    EXPECT_EQ(client.CiphertextCount(), 0);
}

}  // namespace
