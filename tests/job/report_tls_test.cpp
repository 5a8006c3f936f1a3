// The report phase of a real job over TLS to aiosmtpd, chosen in the mail host setting:
// what carried it is in the log, and a certificate that is refused stops the report with
// its reason and fingerprint where an unattended run shows it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "job/ftp_job.h"
#include "platform/tls_certificate.h"
#include "support/peer_servers.h"
#include "support/test_certificates.h"
#include "support/wait_until.h"

namespace {

const QString kAddress = "ops@example.com";

// Keeps what an unattended run would show, log lines and errors in their order, and ignores the
// progress calls, which these tests do not check.
class LogView : public job::TJobView {
  public:
    void ShowStatus() override {}
    void SetCurrentFileName(const QString&) override {}
    void SetBytesTransferred(const QString&) override {}
    void SetJobRange(int) override {}
    void StepJobProgress() override {}
    void AddLogLine(const QString& line) override { log << line; }
    void ShowTransferProgress(std::int64_t) override {}
    void ShowError(const QString& text) override { errors << text; }
    QStringList log;
    QStringList errors;
};

// The members depend on their order. The trust store takes its file from certs, and the job holds
// on to the view passed to it, so view is declared before job and destroyed after it.
class ReportTlsTest : public ::testing::Test {
  protected:
    // Settings are looked for in an empty temporary directory during the test, apart from those of
    // the user who runs it. The directory is checked first, because an invalid one has no usable
    // path.
    void SetUp() override {
        ASSERT_TRUE(xdg.isValid());
        qputenv("XDG_CONFIG_HOME", xdg.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    // The user name and password here must match those set in runReport, or the server would
    // refuse the login and the first test would find no auth_login.
    static testsupport::SmtpPeer::Options peerOptions(const char* mode,
                                                      const testsupport::TestServerCertificate& c) {
        return testsupport::SmtpPeer::tlsWithLogin(QString::fromLatin1(mode), c.cert, c.key,
                                                   "mailer", "pw");
    }

    // The settings have to be in place before RunReportPhase. When that call returns the phase is
    // over, which the Sending check confirms, so a test may read the view's log and errors at once
    // without waiting.
    void runReport(const QString& mailHost) {
        job.Config().SetSMTPHostName(mailHost);
        job.Config().SetSMTPEMailAddress(kAddress);
        job.Config().SetSMTPSubject("Nightly upload ");
        job.Config().SetSMTPUserName("mailer");
        job.Config().SetSMTPPassword("pw");
        job.SetReportTimeLimit(10);
        job.RunReportPhase();
        EXPECT_FALSE(job.Sending());
    }

    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    testsupport::ScopedTrustStore trust{certs.caFile()};
    QTemporaryDir xdg;
    LogView view;
    job::TFtpJob job{view};
};

// One job object sends both reports, so the second round also shows that nothing of the first
// session hinders a new one with the other kind of TLS. The log is cleared in between, or the
// second round would count two TLS lines.
TEST_F(ReportTlsTest, EachSchemeCarriesTheReportAndTheLogSaysHow) {
    const struct {
        const char* scheme;
        const char* mode;
    } cases[] = {{"starttls", "starttls"}, {"smtps", "implicit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        view.log.clear();
        testsupport::SmtpPeer peer(peerOptions(c.mode, certs.localhost()));
        runReport(QStringLiteral("%1://127.0.0.1:%2")
                      .arg(QString::fromLatin1(c.scheme))
                      .arg(peer.port()));
        EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join('\n').toStdString();
        ASSERT_TRUE(peer.waitForMessages(1)) << peer.log().toStdString();
        EXPECT_EQ(peer.envelope(1)["auth_login"].toString(), "mailer");
        // Filtering must leave exactly one line, so TLS was reported once in the session. The text
        // pins the negotiated version and cipher suite; a change of either on the client or the
        // server side changes this expectation.
        EXPECT_EQ(view.log.filter("! TLS"), QStringList{"! TLS 1.3 TLS_AES_256_GCM_SHA384"})
            << view.log.join('\n').toStdString();
        EXPECT_EQ(view.log.last(), "RequestDone Rq=6 Error=0");
    }
}

TEST_F(ReportTlsTest, ARefusedCertificateStopsTheReportWithItsReasonAndFingerprint) {
    QFile pem(certs.selfSigned().cert);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    // The fingerprint is computed from the same certificate file the server presents, so the
    // expected text follows the certificate when it is generated anew.
    const QString fingerprint = platform::TTlsCertificate::FromPem(pem.readAll())->Sha256;
    testsupport::SmtpPeer peer(peerOptions("starttls", certs.selfSigned()));

    runReport(QStringLiteral("starttls://127.0.0.1:%1").arg(peer.port()));

    const QString reason =
        "500 TLS: certificate refused (self-signed certificate), SHA-256 fingerprint " +
        fingerprint;
    // The full reason must reach both places: the error shown to the user and the completion line
    // of the request in the log.
    EXPECT_EQ(view.errors,
              QStringList{"ErrorLog not successfully sent because of error: " + reason});
    EXPECT_TRUE(view.log.contains("RequestDone Rq=10 Error=" + reason))
        << view.log.join('\n').toStdString();
    // No TLS line may appear for a certificate that was refused, and the server must have received
    // no mail: the report is not sent another way instead.
    EXPECT_TRUE(view.log.filter("! TLS").isEmpty());
    EXPECT_EQ(peer.messageCount(), 0);
}

}  // namespace
