// The report over TLS to a real SMTP server (aiosmtpd) with certificates made by the
// tests: STARTTLS (required by the server before AUTH and mail) and implicit TLS, each
// delivered; certificates that must be refused, refused with their reason and
// fingerprint before the login; a self-signed one trusted on purpose for one host and
// port only.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "platform/tls_certificate.h"
#include "platform/trusted_certificates.h"
#include "qt_print.h"
#include "smtp/smtp_client.h"
#include "smtp_fixture.h"
#include "support/peer_servers.h"
#include "support/test_certificates.h"
#include "support/wait_until.h"

namespace smtp {
namespace {

constexpr const char* kAddress = "report@x.example";
const QString kTlsLine = QStringLiteral("! TLS 1.3 TLS_AES_256_GCM_SHA384");

using testsupport::TestServerCertificate;

QString fingerprintOf(const TestServerCertificate& c) {
    QFile f(c.cert);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const auto cert = platform::TTlsCertificate::FromPem(f.readAll());
    return cert ? cert->Sha256 : QString();
}

// One run of the batch's report chain on a fresh client, and what it showed.
struct ChainRun {
    QStringList log;       // "<request> <code>", and a usage error's text
    QStringList display;   // OnDisplay lines
    QStringList commands;  // every command the client emitted
    QString failure;       // RequestErrorMessage of the first failed request
    QString tls;           // TlsDescription at the end
};

class SmtpTlsPeerTest : public ::testing::Test {
  protected:
    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    testsupport::ScopedTrustStore trust{certs.caFile()};
    QTemporaryDir trusted;

    static testsupport::SmtpPeer::Options peerOptions(const char* mode,
                                                      const TestServerCertificate& c) {
        return testsupport::SmtpPeer::tlsWithLogin(QString::fromLatin1(mode), c.cert, c.key, "bob",
                                                   "secret");
    }

    ChainRun runChain(const testsupport::SmtpPeer& peer, TSmtpTls tls,
                      const QString& host = "127.0.0.1", bool login = true) {
        ChainRun run;
        TSmtpCli client;
        client.Tls = tls;
        client.TrustedDirectory = trusted.path();
        client.Host = host;
        client.Port = QString::number(peer.port());
        client.SignOn = "client.test";
        client.FromName = client.HdrFrom = client.HdrTo = kAddress;
        client.RcptName = QStringList{kAddress};
        client.HdrSubject = "Nightly upload 03/05/2024";
        client.MailMessage = QStringList{"FTP Transfers successfully completed at 14:03:07", ""};
        if (login) {
            client.AuthType = smtpAuthAutoSelect;
            client.Username = "bob";
            client.Password = "secret";
        }
        bool done = false;
        client.OnDisplay = [&](TCustomSmtpClient*, const QString& m) { run.display << m; };
        client.OnCommand = [&](TCustomSmtpClient*, const QString& m) { run.commands << m; };
        client.OnRequestDone = [&](TCustomSmtpClient* c, TSmtpRequest rq, std::uint16_t code) {
            run.log << QStringLiteral("%1 %2").arg(toString(rq)).arg(code);
            if (code != 0 && run.failure.isEmpty()) run.failure = c->RequestErrorMessage();
            try {
                if (startNextReportRequest(client, rq, code)) done = true;
            } catch (const SmtpException& e) {
                run.log << QString::fromStdString(e.what());
                done = true;
            }
        };
        client.Connect();
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, 8000))
            << run.log.join('|').toStdString() << "\n"
            << peer.log().toStdString();
        run.tls = client.TlsDescription();
        return run;
    }

    static void expectNoLogin(const ChainRun& run) {
        for (const QString& c : run.commands) {
            EXPECT_FALSE(c.startsWith("AUTH")) << c;
            EXPECT_FALSE(c.startsWith("MAIL")) << c;
        }
    }
};

TEST_F(SmtpTlsPeerTest, TheReportArrivesOverEachMode) {
    const struct {
        const char* mode;
        TSmtpTls tls;
        bool login;
        QStringList log;
        QStringList commandsBeforeTls;
    } cases[] = {
        {"starttls",
         smtpTlsStartTls,
         true,
         {"smtpConnect 0", "smtpEhlo 0", "smtpAuth 0", "smtpMailFrom 0", "smtpRcptTo 0",
          "smtpData 0", "smtpQuit 0"},
         {"EHLO client.test", "STARTTLS"}},
        {"starttls",
         smtpTlsStartTls,
         false,
         {"smtpConnect 0", "smtpEhlo 0", "smtpMailFrom 0", "smtpRcptTo 0", "smtpData 0",
          "smtpQuit 0"},
         {"EHLO client.test", "STARTTLS"}},
        {"implicit",
         smtpTlsImplicit,
         true,
         {"smtpConnect 0", "smtpEhlo 0", "smtpAuth 0", "smtpMailFrom 0", "smtpRcptTo 0",
          "smtpData 0", "smtpQuit 0"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.login ? " login" : " no login"));
        auto options = peerOptions(c.mode, certs.localhost());
        options.requireAuth = c.login;
        testsupport::SmtpPeer peer(options);
        const ChainRun run = runChain(peer, c.tls, "127.0.0.1", c.login);
        EXPECT_EQ(run.log, c.log);
        ASSERT_TRUE(peer.waitForMessages(1)) << peer.log().toStdString();
        EXPECT_EQ(peer.envelope(1)["auth_login"].toString(), c.login ? "bob" : "");
        EXPECT_TRUE(QString::fromLatin1(peer.message(1)).contains("completed at 14:03:07"));
        EXPECT_EQ(run.tls, kTlsLine.mid(2));
        // The line of the protocol and cipher comes before anything but the plain
        // greeting, and the server is greeted again once TLS is in place.
        const qsizetype tlsAt = run.display.indexOf(kTlsLine);
        ASSERT_GE(tlsAt, 0) << run.display.join('|').toStdString();
        QStringList before;
        for (const QString& line : run.display.mid(0, tlsAt))
            if (line.startsWith("> ")) before << line.mid(2);
        EXPECT_EQ(before, c.commandsBeforeTls);
        EXPECT_TRUE(run.display.value(tlsAt + 1).startsWith("> EHLO client.test") ||
                    run.display.value(tlsAt + 1).startsWith("< 220"))
            << run.display.value(tlsAt + 1).toStdString();
    }
}

TEST_F(SmtpTlsPeerTest, ACertificateThatFailsItsChecksIsRefusedBeforeTheLogin) {
    const struct {
        const char* what;
        const char* mode;
        TSmtpTls tls;
        TestServerCertificate cert;
        const char* host;
        const char* reason;
    } cases[] = {
        {"untrusted, STARTTLS", "starttls", smtpTlsStartTls, certs.selfSigned(), "127.0.0.1",
         "self-signed certificate"},
        {"wrong name, implicit", "implicit", smtpTlsImplicit, certs.otherName(), "localhost",
         "hostname mismatch"},
        {"expired, STARTTLS", "starttls", smtpTlsStartTls, certs.expired(), "127.0.0.1",
         "certificate has expired"},
        {"expired, implicit", "implicit", smtpTlsImplicit, certs.expired(), "127.0.0.1",
         "certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SmtpPeer peer(peerOptions(c.mode, c.cert));
        const ChainRun run = runChain(peer, c.tls, QString::fromLatin1(c.host));
        const QString failure = QStringLiteral(
                                    "500 TLS: certificate refused (%1), SHA-256 "
                                    "fingerprint %2")
                                    .arg(QString::fromLatin1(c.reason), fingerprintOf(c.cert));
        EXPECT_EQ(run.failure, failure);
        EXPECT_TRUE(run.display.contains("! " + failure)) << run.display.join('|').toStdString();
        // STARTTLS ends at its EHLO; implicit TLS at the connect, the next request then
        // finding no connection.
        if (c.tls == smtpTlsStartTls)
            EXPECT_EQ(run.log, (QStringList{"smtpConnect 0", "smtpEhlo 500"}));
        else
            EXPECT_EQ(run.log, (QStringList{"smtpConnect 500", "SMTP component not connected"}));
        expectNoLogin(run);
        EXPECT_TRUE(run.tls.isEmpty());
        EXPECT_EQ(peer.messageCount(), 0);
    }
}

TEST_F(SmtpTlsPeerTest, ASelfSignedCertificateIsTrustedForItsHostAndPortOnly) {
    testsupport::SmtpPeer peer(peerOptions("starttls", certs.selfSigned()));
    const auto trust = [&](const TestServerCertificate& c, std::uint16_t port) {
        QFile f(c.cert);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString problem;
        ASSERT_TRUE(platform::storeTrustedCertificate(
            trusted.path(), "127.0.0.1", port, *platform::TTlsCertificate::FromPem(f.readAll()),
            problem))
            << problem.toStdString();
    };
    const std::uint16_t port = peer.port();

    // Trusted for another port of the same host: not for this one.
    trust(certs.selfSigned(), static_cast<std::uint16_t>(port + 1));
    ChainRun run = runChain(peer, smtpTlsStartTls);
    EXPECT_TRUE(run.failure.startsWith("500 TLS: certificate refused (self-signed certificate)"))
        << run.failure.toStdString();

    // Another certificate trusted for this port: the server's has changed.
    trust(certs.selfSignedAgain(), port);
    run = runChain(peer, smtpTlsStartTls);
    EXPECT_TRUE(run.failure.startsWith(
        QStringLiteral("500 TLS: certificate refused (not the certificate trusted for "
                       "127.0.0.1:%1), SHA-256 fingerprint %2")
            .arg(port)
            .arg(fingerprintOf(certs.selfSigned()))))
        << run.failure.toStdString();
    expectNoLogin(run);
    EXPECT_EQ(peer.messageCount(), 0);

    // The server's own certificate trusted for this host and port: delivered.
    trust(certs.selfSigned(), port);
    run = runChain(peer, smtpTlsStartTls);
    EXPECT_EQ(run.log.last(), "smtpQuit 0");
    EXPECT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
    ASSERT_TRUE(peer.waitForMessages(1));
    EXPECT_EQ(peer.envelope(1)["auth_login"].toString(), "bob");
}

// Implicit TLS to a server that greets in plain text: its greeting is garbage to the
// handshake, which fails at once instead of waiting.
TEST_F(SmtpTlsPeerTest, AServerThatSpeaksPlainTextToImplicitTlsFailsCleanly) {
    testsupport::SmtpPeer peer({.user = "bob", .password = "secret"});
    const ChainRun run = runChain(peer, smtpTlsImplicit);
    EXPECT_TRUE(run.failure.startsWith("500 TLS: TLS handshake failed: ")) << run.failure;
    EXPECT_EQ(run.log, (QStringList{"smtpConnect 500", "SMTP component not connected"}));
    expectNoLogin(run);
}

}  // namespace
}  // namespace smtp
