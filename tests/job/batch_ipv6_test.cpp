// The program in job mode with both servers on the IPv6 loopback, as a user sets them:
// "[::1]:port" for pyftpdlib and aiosmtpd (and "ftpes://[::1]:port" once). Every file
// arrives byte for byte in passive mode (EPSV) and in active mode (EPRT), also at vsftpd
// with listen_ipv6, and the report is mailed over IPv6. Skipped where the machine has
// no ::1.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "config/config_class.h"
#include "support/ipv6_loopback.h"
#include "support/peer_servers.h"
#include "support/program_path.h"
#include "support/test_certificates.h"
#include "support/vsftpd_batch.h"

namespace {

// Milliseconds, and only for the wait until the program exits; the wait for it to start uses Qt's
// own default.
constexpr int kRunTimeoutMs = 60000;

// The bytes follow from index and seed alone, so every run sends the same data: with seed 1 they
// begin 1, 132, 7 (263 & 0xFF). Since 131 is odd, i * 131 alone would repeat every 256 bytes; i /
// 977 shifts the pattern by one after each 977 bytes, so blocks that arrive in the wrong order
// change the hash.
QByteArray randomBytes(int size, int seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
    return bytes;
}

// Comparing digests keeps a failed check to two short hex strings instead of a megabyte of binary
// data.
std::string md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

class BatchOverIPv6 : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so no server is
        // started on such a machine.
        if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
        ASSERT_TRUE(work.isValid());
        outbox = work.filePath("outbox");
        ASSERT_TRUE(QDir().mkpath(outbox));
        ASSERT_TRUE(QDir().mkpath(work.filePath("jobs")));
        cfg.SetFTPRemoteDirectory("upload");
        cfg.SetFTPUserName("bob");
        cfg.SetFTPPassword("secret");
        cfg.SetLocalDirectory(outbox);
        cfg.SetSMTPEMailAddress("ops@example.com");
        cfg.SetSMTPSubject("Nightly ");
        for (const auto& [name, bytes] : files) writeLocal(name, bytes);
    }

    // The QFile closes when it goes out of scope, which flushes the bytes to disk before the
    // program is started.
    void writeLocal(const QString& name, const QByteArray& bytes) {
        QFile f(QDir(outbox).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // `quillon /run:Nightly` in jobs/, with no display; its standard output (the log).
    QString run() {
        // Set in the test process itself, and before systemEnvironment() is copied below, so that
        // Save() here and the child program both see the same folder.
        qputenv("XDG_CONFIG_HOME", work.filePath("config-home").toLocal8Bit());
        cfg.FileName = work.filePath("jobs/Nightly");
        EXPECT_TRUE(cfg.Save());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.filePath("jobs"));
        p.start(testsupport::programPath(), {"/run:Nightly"});
        // On a timeout the child is killed and waited for before its QProcess is destroyed. The
        // failure is not fatal: the caller goes on with an empty log, in which its searches for
        // commands fail too.
        if (!p.waitForStarted() || !p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "quillon did not finish";
            return {};
        }
        EXPECT_EQ(p.exitCode(), 0);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    void expectEveryFileArrived(const testsupport::FtpPeer& ftp, const QString& log) const {
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(md5(ftp.readFile("upload/" + name)), md5(bytes)) << name.toStdString();
        EXPECT_FALSE(log.contains("not transferred successfully")) << log.toStdString();
    }

    // Messages count from 1. The leading line break pins the sentence to the start of a line, and
    // the match stops before the time, which differs on each run. A failed ASSERT leaves only this
    // helper, not the test.
    void expectReportMailed(const testsupport::SmtpPeer& smtp) const {
        ASSERT_TRUE(smtp.waitForMessages(1));
        EXPECT_TRUE(smtp.message(1).contains("\r\nFTP Transfers successfully completed at "))
            << smtp.message(1).toStdString();
    }

    QTemporaryDir work;
    QString outbox;
    config::TConfigClass cfg;
    // Contents that a text-mode or careless transfer would change: a size three bytes past a full
    // megabyte, CRLF line ends, an empty file, and control bytes with a lone CR at the end. The
    // explicit length 6 is needed because c.bin begins with a NUL, where a plain C string would
    // end.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"a.bin", randomBytes(1024 * 1024 + 3, 1)},
        {"b.txt", "one\r\ntwo\r\n"},
        {"c.bin", QByteArray("\x00\r\n\x1a\xff\r", 6)},
        {"empty.dat", {}},
    };
    // A lambda called on the spot fills in the options while the member stays const. The password
    // must equal the one SetUp gives cfg.
    const testsupport::FtpPeer::Options ftpOnV6 = [] {
        testsupport::FtpPeer::Options o;
        o.password = "secret";
        o.host = "::1";
        return o;
    }();
    const testsupport::SmtpPeer::Options smtpOnV6 = [] {
        testsupport::SmtpPeer::Options o;
        o.host = "::1";
        return o;
    }();
};

TEST_F(BatchOverIPv6, PassiveModeUsesEpsvAndEveryFileArrivesWhole) {
    testsupport::FtpPeer ftp(ftpOnV6);
    testsupport::SmtpPeer smtp(smtpOnV6);
    // SetUp names `upload` as the remote directory, so it is made below the server's root before
    // the run.
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    cfg.SetFTPHostName(ftp.hostAndPort());
    cfg.SetSMTPHostName(smtp.hostAndPort());
    // Makes sure the configuration really holds the bracketed form; otherwise the run would not
    // test how it is parsed.
    ASSERT_EQ(cfg.FTPHostName().left(5), "[::1]");
    cfg.SetPassiveMode(true);

    const QString log = run();
    expectEveryFileArrived(ftp, log);
    EXPECT_TRUE(log.contains("> EPSV\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("> PASV")) << log.toStdString();
    expectReportMailed(smtp);
}

TEST_F(BatchOverIPv6, ActiveModeUsesEprtAndEveryFileArrivesWhole) {
    testsupport::FtpPeer ftp(ftpOnV6);
    testsupport::SmtpPeer smtp(smtpOnV6);
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    cfg.SetFTPHostName(ftp.hostAndPort());
    cfg.SetSMTPHostName(smtp.hostAndPort());
    cfg.SetPassiveMode(false);

    const QString log = run();
    expectEveryFileArrived(ftp, log);
    // In EPRT, 2 stands for IPv6. The match ends before the port, which changes from run to run.
    EXPECT_TRUE(log.contains("> EPRT |2|::1|")) << log.toStdString();
    EXPECT_FALSE(log.contains("> PORT")) << log.toStdString();
    expectReportMailed(smtp);
}

TEST_F(BatchOverIPv6, ExplicitFtpsReachedByItsAddressInBrackets) {
    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    // Has to exist before run() copies the environment, and to last until the child has ended.
    testsupport::ScopedTrustStore trust(certs.caFile());  // the child inherits it
    testsupport::FtpPeer::Options o = ftpOnV6;
    o.tlsCertificate = certs.localhost().cert;  // names IP ::1 too
    o.tlsKey = certs.localhost().key;
    testsupport::FtpPeer ftp(o);
    testsupport::SmtpPeer smtp(smtpOnV6);
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    cfg.SetFTPHostName("ftpes://" + ftp.hostAndPort());
    cfg.SetSMTPHostName(smtp.hostAndPort());
    cfg.SetPassiveMode(true);

    const QString log = run();
    expectEveryFileArrived(ftp, log);
    EXPECT_TRUE(log.contains("> AUTH TLS\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("> EPSV\n")) << log.toStdString();
    expectReportMailed(smtp);
}

// One mail server serves both rounds, while each round has its own vsftpd, which goes away at the
// end of the loop body.
TEST_F(BatchOverIPv6, VsftpdOnIPv6TakesEverythingInBothModes) {
    testsupport::SmtpPeer smtp(smtpOnV6);
    cfg.SetSMTPHostName(smtp.hostAndPort());
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        const auto vsftpd = testsupport::startVsftpdForBatch(cfg, {.ipv6 = true});
        // Without a server the whole test ends here, including the check for two reports below.
        if (!vsftpd) return;
        cfg.SetPassiveMode(passive);

        const QString log = run();
        for (const auto& [name, bytes] : files) {
            QFile f(vsftpd->uploadDirectory() + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString() << log.toStdString();
            EXPECT_EQ(md5(f.readAll()), md5(bytes)) << name.toStdString();
        }
        EXPECT_TRUE(log.contains(passive ? "> EPSV\n" : "> EPRT |2|::1|")) << log.toStdString();
        EXPECT_FALSE(log.contains("not transferred successfully")) << log.toStdString();
    }
    // The count covers both rounds: one report from the passive run and one from the active run.
    ASSERT_TRUE(smtp.waitForMessages(2));
}

}  // namespace
