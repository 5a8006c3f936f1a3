// Uploads on several FTP sessions at once, against real servers: every file arrives byte
// for byte, the report reads as a one-session run's would (failures in name order, each
// with its reason), deletion waits for the last look, a server that takes fewer
// sessions than asked for only gets fewer, and a dropped session's file is sent again.
// The number of sessions: the setting and the values it ignores.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <map>

#include "job/session_count.h"
#include "job_fixture.h"
#include "support/peer_servers.h"
#include "support/test_bytes.h"
#include "support/test_certificates.h"
#include "support/test_clock.h"
#include "support/vsftpd_batch.h"

namespace {

using jobtest::kFailureLine;
using jobtest::kSuccessLine;
const QString kDeletedLine = QStringLiteral("Local Files successfully deleted.");

TEST(SessionCount, TakesOneToEightAndNamesEveryOtherValue) {
    struct Case {
        QByteArray value;
        int count;
        bool named;
    };
    const std::vector<Case> cases{
        {QByteArray(), 1, false}, {"", 1, false},     {"1", 1, false}, {"4", 4, false},
        {"8", 8, false},          {" 3\n", 3, false}, {"0", 1, true},  {"9", 1, true},
        {"-2", 1, true},          {"four", 1, true},  {"4x", 1, true}, {"2.5", 1, true},
        {"99999999999", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const job::SessionCount got = job::sessionCountFrom(c.value);
        EXPECT_EQ(got.count, c.count);
        EXPECT_EQ(!got.problem.isEmpty(), c.named);
        if (c.named) {
            EXPECT_TRUE(got.problem.startsWith("QUILLON_SESSIONS=" + QString::fromLatin1(c.value)))
                << got.problem.toStdString();
        }
    }
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

class ParallelSessions : public jobtest::FtpJobTest {
  protected:
    void SetUp() override {
        FtpJobTest::SetUp();
        job.SetReconnectWaits({10, 10, 10});
        job.FtpMain().SetTimeout(15);
    }

    // Files of every kind a transfer could spoil: empty, line ends, several blocks.
    void writeFiles(int count) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QChar('0'));
            QByteArray bytes;
            switch (i % 4) {
                case 0:
                    bytes = testsupport::randomBytes(4096, i + 1);
                    break;
                case 1:
                    bytes = "line one\r\nline two\n\r\n";
                    break;
                case 2:
                    bytes = testsupport::randomBytes(200 * 1024 + i, i + 1);
                    break;
                default:
                    break;  // empty
            }
            files[name] = bytes;
            writeLocal(name, bytes);
        }
    }

    void expectEveryFileArrived(const QString& remoteDirectory) {
        for (const auto& [name, bytes] : files) {
            QFile f(QDir(remoteDirectory).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(sha256(f.readAll()), sha256(bytes)) << name.toStdString();
        }
    }

    // The session numbers the log shows commands of.
    QSet<QString> sessionsThatSent(const QString& command) const {
        QSet<QString> numbers;
        // The first session logs in before the others exist, unnumbered.
        const QRegularExpression prefix("^(?:\\[(\\d)\\] )?> " + command);
        for (const QString& line : view.of("log"))
            if (const auto m = prefix.match(line); m.hasMatch())
                numbers.insert(m.captured(1).isEmpty() ? QStringLiteral("1") : m.captured(1));
        return numbers;
    }

    void runAndExpectMail() {
        scriptPlainMail();
        run();
        ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    }

    std::map<QString, QByteArray> files;
};

TEST_F(ParallelSessions, FourSessionsOnPyftpdlibSendEveryFileAndDeleteAfterTheLastLook) {
    testsupport::FtpPeer server;
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    cfg.SetDeleteLocalFiles(true);
    writeFiles(40);
    job.SetSessionCount(4);
    runAndExpectMail();

    expectEveryFileArrived(server.filePath("upload"));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_EQ(mailedBody(), (QStringList{kSuccessLine, "", kDeletedLine}));
    EXPECT_EQ(sessionsThatSent("TYPE I"), (QSet<QString>{"1", "2", "3", "4"}));
    EXPECT_GE(sessionsThatSent("STOR").size(), 2);
    // One look, after every upload, on one session; then the local files go.
    const QStringList log = view.of("log");
    const auto look = std::find_if(log.begin(), log.end(),
                                   [](const QString& l) { return l.startsWith("> FEAT"); });
    ASSERT_NE(look, log.end()) << log.join('\n').toStdString();
    EXPECT_TRUE(std::none_of(look, log.end(), [](const QString& l) { return l.contains("STOR"); }));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const QString& l) { return l.startsWith("> MLSD"); }),
              1);
    for (const auto& [name, bytes] : files)
        EXPECT_FALSE(QFileInfo::exists(QDir(localDir).filePath(name))) << name.toStdString();
}

// Under ftpes:// every session puts TLS in place and PROT P before it sends a file.
TEST_F(ParallelSessions, EverySessionOfAnFtpesRunProtectsItsData) {
    const testsupport::TestCertificates& certs = testsupport::testCertificates();
    testsupport::ScopedTrustStore trust(certs.caFile());
    testsupport::FtpPeer::Options o;
    o.tlsCertificate = certs.localhost().cert;
    o.tlsKey = certs.localhost().key;
    testsupport::FtpPeer server(o);
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName("ftpes://" + server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    writeFiles(16);
    job.SetSessionCount(3);
    runAndExpectMail();

    expectEveryFileArrived(server.filePath("upload"));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_EQ(sessionsThatSent("PROT P"), (QSet<QString>{"1", "2", "3"}));
    EXPECT_EQ(sessionsThatSent("TYPE I"), (QSet<QString>{"1", "2", "3"}));
}

// pyftpdlib answers a session over its limit with 421 and closes it.
TEST_F(ParallelSessions, AServerThatTakesTwoSessionsGetsTwoAndEveryFile) {
    testsupport::FtpPeer::Options o;
    o.maxSessionsPerAddress = 2;
    testsupport::FtpPeer server(o);
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    writeFiles(24);
    job.SetSessionCount(4);
    runAndExpectMail();

    expectEveryFileArrived(server.filePath("upload"));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_TRUE(job.Notes().isEmpty()) << job.Notes().join('\n').toStdString();
    EXPECT_EQ(mailedBody(), (QStringList{kSuccessLine, ""}));
    // Two sessions at most log in; of the others, one at least is refused. A session
    // still waiting for its greeting when the last file is sent is ended unheard.
    const QStringList refused = view.of("log").filter("could not log in");
    EXPECT_GE(refused.size(), 1) << view.of("log").join('\n').toStdString();
    EXPECT_LE(refused.size(), 2) << view.of("log").join('\n').toStdString();
    for (const QString& line : refused) EXPECT_TRUE(line.contains("(421 ")) << line.toStdString();
    EXPECT_LE(sessionsThatSent("TYPE I").size(), 2);
}

// Names the server holds as directories refuse their upload at once; the first file is
// large and changes while it is sent, so its line comes last. Whichever session met each
// failure and whenever, the report lists them in name order, each with its reason.
TEST_F(ParallelSessions, FailuresOnSeveralSessionsAreReportedInNameOrder) {
    testsupport::FtpPeer server;
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    writeLocal("g00.dat", testsupport::randomBytes(32 * 1024 * 1024, 1));
    QStringList failing;
    for (int i = 1; i < 24; ++i) {
        const QString name = QStringLiteral("g%1.dat").arg(i, 2, 10, QChar('0'));
        writeLocal(name, testsupport::randomBytes(1024, i + 1));
        if (i % 3 == 1) {
            failing << name;
            QDir(server.filePath("upload")).mkpath(name);
        }
    }
    view.onLog = [&](const QString& line) {
        if (!line.endsWith("> STOR g00.dat")) return;
        QFile f(QDir(localDir).filePath("g00.dat"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("grown");
    };
    job.SetSessionCount(4);
    runAndExpectMail();

    // g00.dat's line, whatever its upload made of the change, then the refusals.
    ASSERT_FALSE(job.ErrorLog().isEmpty());
    QStringList expected{job.ErrorLog().first()};
    EXPECT_TRUE(expected.first().contains("g00.dat")) << job.ErrorLog().join('\n').toStdString();
    if (expected.first().startsWith("File g00.dat not transferred"))
        expected << job.ErrorLog().value(1);
    for (const QString& name : failing) {
        expected << "File " + name + " not transferred successfully.";
        const int at = job.ErrorLog().indexOf(expected.last());
        ASSERT_GE(at, 0) << job.ErrorLog().join('\n').toStdString();
        expected << job.ErrorLog().value(at + 1);
        EXPECT_TRUE(expected.last().startsWith("Reason: 55")) << expected.last().toStdString();
    }
    EXPECT_EQ(job.ErrorLog(), expected);
    EXPECT_EQ(mailedBody(), QStringList{kFailureLine} + expected + QStringList{""});
    QSet<QString> refusedOn;
    static const QRegularExpression refusal("^\\[(\\d)\\] < 55");
    for (const QString& line : view.of("log"))
        if (const auto m = refusal.match(line); m.hasMatch()) refusedOn.insert(m.captured(1));
    EXPECT_GE(refusedOn.size(), 2) << "the failures all came from one session";
}

// The server goes away while the sessions send and comes back: each lost session logs
// in again (three reconnects for the run in all), the cut files are sent again whole.
TEST_F(ParallelSessions, SessionsDroppedMidRunLogInAgainAndTheirFilesArrive) {
    testsupport::FtpPeer server;
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("h%1.bin").arg(i, 2, 10, QChar('0'));
        files[name] = testsupport::randomBytes(1024 * 1024, i + 1);
        writeLocal(name, files[name]);
    }
    job.SetSessionCount(4);
    // Every session goes at once, two of them in the middle of a file.
    bool dropped = false;
    view.onLog = [&](const QString& line) {
        if (dropped || !line.endsWith("> STOR h02.bin")) return;
        dropped = true;
        server.kill();
        server.startAgain();
    };
    runAndExpectMail();

    EXPECT_TRUE(dropped);
    expectEveryFileArrived(server.filePath("upload"));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString() << "\n"
                                          << view.of("log").join('\n').toStdString();
    const QStringList lost = job.Notes().filter("was lost");
    EXPECT_GE(lost.size(), 1) << view.of("log").join('\n').toStdString();
    EXPECT_LE(lost.size(), 3);
    EXPECT_EQ(mailedBody(), QStringList{kSuccessLine} + job.Notes() + QStringList{""});
}

// One session is closed under its file while the others send: it logs in again, its
// file is sent again whole, and nothing fails.
TEST_F(ParallelSessions, OneSessionDroppedMidRunComesBackAndItsFileArrives) {
    testsupport::FtpPeer::Options o;
    o.dropSessionOnStor = "f005.bin";
    testsupport::FtpPeer server(o);
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    writeFiles(40);
    job.SetSessionCount(3);
    job.SetReconnectWaits({0, 0, 0});
    runAndExpectMail();

    expectEveryFileArrived(server.filePath("upload"));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    const QString label = server.hostAndPort();
    ASSERT_EQ(job.Notes().size(), 2) << view.of("log").join('\n').toStdString();
    EXPECT_TRUE(job.Notes()[0].startsWith("The connection to " + label + " was lost ("))
        << job.Notes()[0].toStdString();
    EXPECT_TRUE(job.Notes()[0].endsWith("; logging in again after 0 s (reconnect 1 of 3)."))
        << job.Notes()[0].toStdString();
    EXPECT_EQ(job.Notes()[1], "Logged in again to " + label + "; f005.bin is sent again whole.");
    EXPECT_EQ(view.of("log").filter("was lost").size(), 1);
    EXPECT_EQ(mailedBody(), QStringList{kSuccessLine} + job.Notes() + QStringList{""});
}

// A session lost at the end, when the others can send what is left: its file arrives
// through them, the run does not wait out the reconnect wait, and since no reconnect
// was made the report has no line about one.
TEST_F(ParallelSessions, ASessionLostWhenTheOthersCanFinishIsNotWaitedFor) {
    testsupport::FtpPeer::Options o;
    o.dropSessionOnStor = "f011.bin";
    testsupport::FtpPeer server(o);
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    writeFiles(12);
    job.SetSessionCount(3);
    job.SetReconnectWaits({20000, 20000, 20000});
    QElapsedTimer elapsed;
    elapsed.start();
    runAndExpectMail();

    EXPECT_LT(elapsed.elapsed(), 10000);
    expectEveryFileArrived(server.filePath("upload"));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_TRUE(job.Notes().isEmpty()) << job.Notes().join('\n').toStdString();
    EXPECT_EQ(view.of("log").filter("lost its connection").size(), 1)
        << view.of("log").join('\n').toStdString();
    EXPECT_EQ(mailedBody(), (QStringList{kSuccessLine, ""}));
}

// A stop signal while several sessions send: every transfer is aborted, no session
// sends anything more, nothing is deleted, and the report says so.
TEST_F(ParallelSessions, AStopSignalEndsEverySession) {
    testsupport::FtpPeer server;
    QDir(server.home()).mkpath("upload");
    cfg.SetFTPHostName(server.hostAndPort());
    cfg.SetFTPPassword(server.password());
    cfg.SetDeleteLocalFiles(true);
    writeFiles(40);
    job.SetSessionCount(4);
    view.onLog = [&](const QString& line) {
        if (line.endsWith("> STOR f010.bin")) job.Interrupt("SIGTERM");
    };
    runAndExpectMail();

    ASSERT_FALSE(job.ErrorLog().isEmpty());
    EXPECT_TRUE(job.ErrorLog().first().startsWith("Interrupted by SIGTERM while sending "))
        << job.ErrorLog().join('\n').toStdString();
    const QStringList log = view.of("log");
    const auto stop = std::find_if(log.begin(), log.end(),
                                   [](const QString& l) { return l.startsWith("Interrupted"); });
    ASSERT_NE(stop, log.end());
    EXPECT_TRUE(std::none_of(stop, log.end(), [](const QString& l) {
        return l.contains("> STOR") || l.contains("> QUIT") || l.contains("> FEAT");
    })) << log.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(localDir).filePath("f000.bin")));
    EXPECT_EQ(mailedBody().value(0), kFailureLine);
}

// Each session keeps its own time limits on the test clock: the second session's server
// never greets (15 s, and it is only a session less), the first one's final reply never
// comes (300 s after the last byte, and the file fails with the limit as its reason);
// with no session left, the next file fails as it would on one session.
TEST_F(ParallelSessions, EachSessionHasItsOwnTimeLimits) {
    testsupport::TestClock clock;
    writeLocal("a.bin", QByteArray(100 * 1024, 'a'));
    writeLocal("b.txt", "b");
    testsupport::scriptLogin(ftp);
    ftp.expect("TYPE I").reply("200 Type set to I");
    ftp.expect("CWD upload/").reply("250 Directory changed");
    ftp.expect("PASV").pasv().expect("STOR a.bin").acceptData().reply("150 Ok");
    ftp.awaitDataClose();
    std::uint32_t stalledAt = 0;
    ftp.then([&] { stalledAt = clock.now(); }).stall();
    clock.advanceWhile([&] { return ftp.finished(); }, 1000);
    job.SetSessionCount(2);
    cfg.FileName = work.filePath("Nightly");
    ASSERT_TRUE(cfg.Save());
    job.RunFtpPhase(cfg.FileName);
    const std::uint32_t waited = clock.now() - stalledAt;
    clock.advanceWhile([] { return false; }, 0);

    EXPECT_EQ(job.ErrorLog(),
              QStringList({"File a.bin not transferred successfully.",
                           "Reason: No reply to STOR a.bin within 300 s after its last byte",
                           "File b.txt not transferred successfully.",
                           "Reason: FTP component not connected"}));
    EXPECT_GE(waited, 300000u);
    EXPECT_LT(waited, 305000u);
    const QStringList log = view.of("log");
    EXPECT_EQ(log.count("[1] No reply to STOR a.bin within 300 s after its last byte"), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.count("[2] No greeting from the server within 15 s"), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("Session 2 could not log in").size(), 1);
    EXPECT_TRUE(job.Notes().isEmpty()) << "no reconnect after a time limit";
}

using ParallelSessionsOnVsftpd = ParallelSessions;

TEST_F(ParallelSessionsOnVsftpd, FourSessionsSendEveryFileAndDeleteAfterTheLastLook) {
    const auto vsftpd = testsupport::startVsftpdForBatch(cfg);
    if (!vsftpd) return;
    cfg.SetDeleteLocalFiles(true);
    // Enough files that the first session, logged in before the others start, is not
    // through them before the last of the others has logged in, also on a busy machine
    // (with 40, one run in a loaded full suite saw three sessions).
    writeFiles(160);
    job.SetSessionCount(4);
    runAndExpectMail();

    expectEveryFileArrived(vsftpd->uploadDirectory());
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_EQ(mailedBody(), (QStringList{kSuccessLine, "", kDeletedLine}));
    EXPECT_EQ(sessionsThatSent("TYPE I").size(), 4);
    for (const auto& [name, bytes] : files)
        EXPECT_FALSE(QFileInfo::exists(QDir(localDir).filePath(name))) << name.toStdString();
}

// vsftpd refuses a third session from one address ("421 There are too many connections
// from your internet address.").
TEST_F(ParallelSessionsOnVsftpd, AServerThatTakesTwoSessionsGetsTwoAndEveryFile) {
    const auto vsftpd = testsupport::startVsftpdForBatch(cfg, {.maxPerIp = 2});
    if (!vsftpd) return;
    writeFiles(24);
    job.SetSessionCount(4);
    runAndExpectMail();

    expectEveryFileArrived(vsftpd->uploadDirectory());
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_EQ(mailedBody(), (QStringList{kSuccessLine, ""}));
    // Two sessions at most log in; of the others, one at least is refused. A session
    // still waiting for its greeting when the last file is sent is ended unheard.
    const QStringList refused = view.of("log").filter("could not log in");
    EXPECT_GE(refused.size(), 1) << view.of("log").join('\n').toStdString();
    EXPECT_LE(refused.size(), 2) << view.of("log").join('\n').toStdString();
    for (const QString& line : refused)
        EXPECT_TRUE(
            line.contains("(421 There are too many connections from your internet "
                          "address.); the batch goes on with fewer sessions."))
            << line.toStdString();
    EXPECT_LE(sessionsThatSent("TYPE I").size(), 2);
}

}  // namespace
