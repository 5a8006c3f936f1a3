// "quillon-config-tool trust", run as a person runs it, against aiosmtpd and pyftpdlib
// speaking TLS with a self-signed certificate: what it shows, that only a yes stores the
// certificate, and that it is stored for that host and port; against the scripted
// server, how the replies before TLS are read.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "platform/trusted_certificates.h"
#include "support/ipv6_loopback.h"
#include "support/peer_servers.h"
#include "support/program_path.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

namespace {

// Runs the tool's trust command against local servers and then reads the folder of trusted
// certificates in this process, through the platform functions, to see what was stored. Most tests
// go through the fixture's trust(), which writes the answer up front and blocks until the tool
// ends. The last test cannot do so, because its server lives in this process and needs the event
// loop; it starts the tool itself. A temporary home per test takes the place of the user's
// configuration folder, so a stored certificate is seen only by later runs of the same test.
constexpr int kRunTimeoutMs = 30000;

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class TrustTool : public ::testing::Test {
  protected:
    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    QTemporaryDir home;

    // Lies below the XDG_CONFIG_HOME that the tool is given, so the tests look where the tool
    // stores.
    QString trustedDir() const { return home.filePath("quillon/trusted"); }

    // Blocks without running this thread's event loop, so it suits only servers that do not depend
    // on that loop. The exit code stays -1 when the tool does not start or finish.
    ToolRun trust(const QStringList& arguments, const QByteArray& answer) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        // Only the test CA counts as known to the system, so a self-signed certificate fails the
        // tool's checks wherever the tests run.
        env.insert("SSL_CERT_FILE", certs.caFile());
        env.insert("SSL_CERT_DIR", home.filePath("no-such-dir"));
        p.setProcessEnvironment(env);
        p.start(testsupport::builtProgram("quillon-config-tool"), QStringList{"trust"} + arguments);
        ToolRun r;
        if (!p.waitForStarted()) {
            ADD_FAILURE() << "quillon-config-tool did not start";
            return r;
        }
        p.write(answer);
        // The tool sees the end of its input after the answer; a further question would not leave
        // it waiting for more.
        p.closeWriteChannel();
        if (!p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "quillon-config-tool did not finish";
            return r;
        }
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    testsupport::SmtpPeer::Options tlsPeer(const char* mode,
                                           const testsupport::TestServerCertificate& c) {
        testsupport::SmtpPeer::Options o;
        o.tls = QString::fromLatin1(mode);
        o.certificate = c.cert;
        o.key = c.key;
        return o;
    }

    // The result of the parse is dereferenced at once, so the path must name a readable PEM
    // certificate, as the files of certs are.
    static platform::TTlsCertificate fileCertificate(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return *platform::TTlsCertificate::FromPem(f.readAll());
    }
};

TEST_F(TrustTool, ShowsTheCertificateAndStoresItForThatHostAndPortAfterAYes) {
    const platform::TTlsCertificate self = fileCertificate(certs.selfSigned().cert);
    testsupport::FtpPeer::Options ftpOptions;
    ftpOptions.tlsCertificate = certs.selfSigned().cert;
    ftpOptions.tlsKey = certs.selfSigned().key;
    // The first two modes are spoken by the SMTP server and "explicit" by the FTP server; the same
    // word, with two dashes before it, is the tool's option.
    for (const char* mode : {"implicit", "starttls", "explicit"}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<testsupport::PeerProcess> server;
        if (QByteArray(mode) == "explicit")
            server = std::make_unique<testsupport::FtpPeer>(ftpOptions);
        else
            server = std::make_unique<testsupport::SmtpPeer>(tlsPeer(mode, certs.selfSigned()));
        const quint16 port = server->port();
        const QString target = QStringLiteral("127.0.0.1:%1").arg(port);

        // The refusal comes before the yes, while nothing is stored for this port, so the lookup
        // after it shows that the question alone stores nothing.
        const ToolRun no = trust({target, QStringLiteral("--") + mode}, "n\n");
        EXPECT_EQ(no.exitCode, 1) << no.err.toStdString();
        EXPECT_TRUE(no.out.contains("  subject:     CN=localhost,O=Quillon tests\n"))
            << no.out.toStdString();
        EXPECT_TRUE(no.out.contains("  SHA-256:     " + self.Sha256 + "\n"));
        EXPECT_TRUE(no.out.contains("  checks:      not passed (self-signed certificate)\n"));
        // The answer comes through a pipe and is not echoed, so the result follows the prompt on
        // the same line.
        EXPECT_TRUE(no.out.endsWith("? [y/N] Not stored.\n")) << no.out.toStdString();
        EXPECT_FALSE(platform::readTrustedCertificate(trustedDir(), "127.0.0.1", port));

        const ToolRun yes = trust({target, QStringLiteral("--") + mode}, "yes\n");
        EXPECT_EQ(yes.exitCode, 0) << yes.err.toStdString();
        const auto stored = platform::readTrustedCertificate(trustedDir(), "127.0.0.1", port);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->Sha256, self.Sha256);
        // The certificate names localhost too, but trust belongs to the host as it was typed, and
        // that was 127.0.0.1.
        EXPECT_FALSE(platform::readTrustedCertificate(trustedDir(), "localhost", port));
    }
}

TEST_F(TrustTool, AnIPv6AddressInBracketsNamesTheServerAndItsStoredCertificate) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
    const platform::TTlsCertificate self = fileCertificate(certs.selfSigned().cert);
    testsupport::SmtpPeer::Options o = tlsPeer("implicit", certs.selfSigned());
    // The server and the lookup below take the bare address; the brackets appear only where a port
    // follows, as in "[::1]:2525".
    o.host = "::1";
    testsupport::SmtpPeer smtp(o);
    const ToolRun r = trust({smtp.hostAndPort(), "--implicit"}, "yes\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Certificate of [::1]:%1\n").arg(smtp.port())))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("Trust this certificate for [::1]:%1? [y/N] ").arg(smtp.port())));
    // Stored for the address as the mail setting "smtps://[::1]:port" names it.
    const auto stored = platform::readTrustedCertificate(trustedDir(), "::1", smtp.port());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Sha256, self.Sha256);
}

TEST_F(TrustTool, AChangedCertificateIsShownAgainstTheOneTrustedBefore) {
    const platform::TTlsCertificate before = fileCertificate(certs.selfSigned().cert);
    testsupport::SmtpPeer smtp(tlsPeer("implicit", certs.selfSignedAgain()));
    QString problem;
    // Stores the old certificate directly, for the port of a server that presents the other one,
    // which is the state after a server has changed its certificate.
    ASSERT_TRUE(
        platform::storeTrustedCertificate(trustedDir(), "127.0.0.1", smtp.port(), before, problem));
    // No mode option is given, and the tool still has to reach a server with implicit TLS. The
    // bare line end takes the default of "[y/N]", which is no.
    const ToolRun r = trust({QStringLiteral("127.0.0.1:%1").arg(smtp.port())}, "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("  replaces:    the certificate trusted until now, SHA-256 " +
                               before.Sha256 + "\n"))
        << r.out.toStdString();
    EXPECT_EQ(platform::readTrustedCertificate(trustedDir(), "127.0.0.1", smtp.port())->Sha256,
              before.Sha256)
        << "an empty answer keeps the old one";
}

TEST_F(TrustTool, WrongUsesAndServersWithoutTlsStoreNothing) {
    testsupport::SmtpPeer plain;  // no TLS at all
    const QString plainTarget = QStringLiteral("127.0.0.1:%1").arg(plain.port());
    // Status 2 marks arguments the tool turns down, status 1 a server that gave no certificate.
    // "../x:25" has the form host:port, yet its host is refused as a name to store under.
    const struct {
        QStringList arguments;
        int exitCode;
        const char* err;
    } cases[] = {
        {{"127.0.0.1"}, 2, "trust needs host:port"},
        {{"127.0.0.1:0"}, 2, "trust needs host:port"},
        {{"../x:25"}, 2, "cannot name a trusted certificate"},
        {{plainTarget, "--starttls", "--implicit"}, 2, "one of --implicit, --starttls"},
        {{plainTarget, "--starttls"}, 1, "the server answered STARTTLS with 454"},
        {{plainTarget, "--implicit"}, 1, "no certificate from 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The answer is yes in every case, so nothing but the tool's own refusal keeps a
        // certificate from being stored.
        const ToolRun r = trust(c.arguments, "yes\n");
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.err))) << r.err.toStdString();
        // Not even an empty folder may appear; the cases share one home, so a folder left by one
        // would fail the later ones too.
        EXPECT_FALSE(QFile::exists(trustedDir()));
    }
}

// The replies before TLS are read by the program's own reply reader, with its limits
// and each protocol's rule for where a reply ends; the scripted server runs in this
// process, so the events are pumped while the tool runs.
TEST_F(TrustTool, RepliesBeforeTlsAreReadByTheProgramsReader) {
    // The length 13 is given because the text holds a zero byte, where a plain C string would end:
    // 9 characters, the zero, "x" and the line end. In the FTP greeting "220x" has no space after
    // the code, so only "220 ready" ends the reply. A reader that stopped at "220x" would take
    // "220 ready" for the answer to AUTH TLS and report 220, not 534.
    const struct {
        const char* what;
        const char* mode;
        QByteArray greeting;
        const char* err;
    } cases[] = {
        {"a zero byte in the greeting", "--explicit", QByteArray("220 ready\0x\r\n", 13),
         "zero byte"},
        {"a greeting without a line end", "--explicit", "220 " + QByteArray(5000, 'x'),
         "far too long"},
        {"a multi-line FTP greeting whose inner line looks final", "--explicit",
         "220-hello\r\n220x inner text\r\n220 ready\r\n", "the server answered AUTH TLS with 534"},
        {"an SMTP greeting of another code", "--starttls", "554 go away\r\n",
         "the server answered the connection with 554"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScriptedServer server;
        server.sendRaw(c.greeting);
        // Only the multi-line greeting is a good one, so only there does the tool go on to send a
        // command; in the other cases it has to give up on the greeting.
        if (QByteArray(c.err).contains("AUTH TLS"))
            server.expect("AUTH TLS").reply("534 not here").awaitClientClose();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The trust store variables of trust() are left out, since no case gets as far as a TLS
        // handshake.
        env.insert("XDG_CONFIG_HOME", home.path());
        p.setProcessEnvironment(env);
        p.start(testsupport::builtProgram("quillon-config-tool"),
                {"trust", QStringLiteral("127.0.0.1:%1").arg(server.port()), c.mode});
        ASSERT_TRUE(p.waitForStarted());
        p.closeWriteChannel();
        QElapsedTimer elapsed;
        elapsed.start();
        // The two calls take turns: the first lets the server in this process accept, read and
        // reply, the second waits at most 5 ms for the tool. One long wait for the tool would
        // starve the server, and both would stand still until the time limit.
        while (p.state() != QProcess::NotRunning && elapsed.elapsed() < kRunTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            p.waitForFinished(5);
        }
        // Also the way out after the time limit: the loop ends with the tool still running, and
        // the test stops here before it reads an exit code.
        ASSERT_EQ(p.state(), QProcess::NotRunning) << "quillon-config-tool did not finish";
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QLatin1String(c.err))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(trustedDir()));
    }
}

}  // namespace
