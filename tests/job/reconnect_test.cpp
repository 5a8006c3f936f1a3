// Reconnects of the FTP phase against the scripted server: a session cut by a 421, a
// reset or a close is made again (TYPE I and CWD again), the cut file is sent again
// whole and the batch goes on; at most as many times as there are waits; never after a
// refused login; and a stop signal ends a wait.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include "job_fixture.h"

namespace {

using jobtest::kFailureLine;
using jobtest::kSuccessLine;
using testsupport::ScriptedServer;

const QByteArray kSecond(100 * 1024, 'b');  // several upload blocks

class Reconnect : public jobtest::FtpJobTest {
  protected:
    void SetUp() override {
        FtpJobTest::SetUp();
        job.SetReconnectWaits({10, 10, 10});
        writeLocal("a.txt", "alpha\r\n");
        writeLocal("b.bin", kSecond);
    }

    void scriptSession(ScriptedServer& srv) {
        testsupport::scriptLogin(srv);
        srv.expect("TYPE I").reply("200 Type set to I");
        srv.expect("CWD upload/").reply("250 Directory changed");
    }

    QStringList reconnectLines() const { return view.of("log").filter("was lost"); }
};

struct CutCase {
    const char* name;
    // Plays the first session from the end of a.txt's upload to where it is cut.
    std::function<void(ScriptedServer&)> cut;
    QString reason;  // what the reconnect line gives as the cause; empty: not checked
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class ReconnectAfterCut : public Reconnect, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ReconnectAfterCut, LogsInAgainSendsTheCutFileWholeAndReportsSuccess) {
    const CutCase& c = GetParam();
    scriptSession(ftp);
    testsupport::scriptPassiveStore(ftp, "a.txt");
    c.cut(ftp);
    ftp.nextConnection();
    scriptSession(ftp);
    testsupport::scriptPassiveStore(ftp, "b.bin");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    EXPECT_EQ(ftp.connectionCount(), 2);
    const QList<QByteArray> stored = ftp.dataReceivedAll();
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(stored.first(), "alpha\r\n");
    EXPECT_TRUE(stored.last() == kSecond) << "not sent again whole: " << stored.last().size();
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();

    // One reconnect: its line in the log and in the report, with the cause.
    const QString server = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    ASSERT_EQ(job.Notes().size(), 2) << job.Notes().join('\n').toStdString();
    EXPECT_TRUE(job.Notes()[0].startsWith("The connection to " + server + " was lost ("))
        << job.Notes()[0].toStdString();
    EXPECT_TRUE(job.Notes()[0].endsWith("; logging in again after 0.01 s (reconnect 1 of 3)."))
        << job.Notes()[0].toStdString();
    if (!c.reason.isEmpty()) {
        EXPECT_TRUE(job.Notes()[0].contains("(" + c.reason + ")")) << job.Notes()[0].toStdString();
    }
    EXPECT_TRUE(job.Notes()[1].startsWith("Logged in again to " + server + "; "))
        << job.Notes()[1].toStdString();
    EXPECT_TRUE(job.Notes()[1].contains("b.bin")) << job.Notes()[1].toStdString();
    EXPECT_EQ(reconnectLines(), job.Notes().mid(0, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_EQ(mailedBody(), QStringList{kSuccessLine} + job.Notes() + QStringList{""});
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ReconnectAfterCut,
    ::testing::Values(
        CutCase{"Reply421AndClose",
                [](ScriptedServer& s) {
                    s.expect("PASV")
                        .reply("421 Timeout: closing control connection")
                        .expect("STOR b.bin")
                        .close();
                },
                "421 Timeout: closing control connection"},
        // A 421 whose server keeps the connection open: the client hangs up itself.
        CutCase{"Reply421Only",
                [](ScriptedServer& s) {
                    s.expect("PASV")
                        .reply("421 Too many transfers, closing control connection")
                        .expect("STOR b.bin");
                },
                "421 Too many transfers, closing control connection"},
        // The control connection is reset while b.bin's bytes go out.
        CutCase{"ResetDuringTheData",
                [](ScriptedServer& s) {
                    s.expect("PASV").pasv().expect("STOR b.bin").acceptData().reply("150 Ok");
                    s.pause(20).reset();
                },
                {}},
        // The server ends an idle session between two files.
        CutCase{"ClosedBetweenFiles", [](ScriptedServer& s) { s.close(); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A session that ends after the last upload is made again for the look before the
// deletion, which then lets the files go.
TEST_F(Reconnect, TheLastLookAtTheServerGetsASessionToo) {
    cfg.SetDeleteLocalFiles(true);
    scriptSession(ftp);
    testsupport::scriptPassiveStore(ftp, "a.txt");
    testsupport::scriptPassiveStore(ftp, "b.bin");
    ftp.close();
    ftp.nextConnection();
    scriptSession(ftp);
    ftp.expect("FEAT").reply("500 Unknown command");
    ftp.expect("SIZE a.txt").reply("213 7");
    ftp.expect("SIZE b.bin").reply(QStringLiteral("213 %1").arg(kSecond.size()));
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    ASSERT_EQ(job.Notes().size(), 2);
    EXPECT_EQ(job.Notes()[1], QStringLiteral("Logged in again to 127.0.0.1:%1 to look at the "
                                             "uploaded files.")
                                  .arg(ftp.port()));
    EXPECT_FALSE(QFileInfo::exists(QDir(localDir).filePath("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(QDir(localDir).filePath("b.bin")));
}

// A server that cuts every session: three reconnects, then the file fails with the cause.
TEST_F(Reconnect, GivesUpAfterItsLastWait) {
    writeLocal("b.bin", "b");
    QFile::remove(QDir(localDir).filePath("b.bin"));
    for (int session = 0; session < 4; ++session) {
        if (session > 0) ftp.nextConnection();
        scriptSession(ftp);
        ftp.expect("PASV").reply("421 Service not available, closing control connection");
        ftp.expect("STOR a.txt").close();
    }
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_EQ(ftp.connectionCount(), 4);
    EXPECT_EQ(job.ErrorLog(),
              QStringList({"File a.txt not transferred successfully.",
                           "Reason: 421 Service not available, closing control connection"}));
    EXPECT_EQ(reconnectLines().size(), 3);
    EXPECT_TRUE(reconnectLines().last().endsWith("(reconnect 3 of 3)."));
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_EQ(mailedBody(),
              QStringList{kFailureLine} + job.ErrorLog() + job.Notes() + QStringList{""});
}

// A login refused on the new session will be refused again: no further reconnect.
TEST_F(Reconnect, ARefusedLoginEndsTheReconnects) {
    scriptSession(ftp);
    ftp.expect("PASV").reply("421 Service not available, closing control connection");
    ftp.expect("STOR a.txt").close();
    ftp.nextConnection();
    ftp.greet("220 Ready").expect("USER bob").reply("331 Password required");
    ftp.expect("PASS pw").reply("530 Login incorrect.");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_EQ(ftp.connectionCount(), 2);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    ASSERT_GE(job.ErrorLog().size(), 3) << job.ErrorLog().join('\n').toStdString();
    EXPECT_EQ(job.ErrorLog().mid(0, 3),
              QStringList({"Could not log in to " + server + " as bob: 530 Login incorrect.",
                           "File a.txt not transferred successfully.",
                           "Reason: 421 Service not available, closing control connection"}));
    EXPECT_TRUE(job.ErrorLog().contains("File b.bin not transferred successfully."));
    EXPECT_EQ(reconnectLines().size(), 1);
}

// Without a session at the start there is nothing to make again: a server that refuses
// the login is asked once.
TEST_F(Reconnect, NoneAfterTheFirstLoginWasRefused) {
    ftp.greet("220 Ready").expect("USER bob").reply("331 Password required");
    ftp.expect("PASS pw").reply("530 Login incorrect.").close();
    scriptPlainMail();
    run();
    EXPECT_EQ(ftp.connectionCount(), 1);
    EXPECT_TRUE(reconnectLines().isEmpty());
    EXPECT_TRUE(job.ErrorLog().contains("File a.txt not transferred successfully."));
}

// A stop signal during the wait before a reconnect ends the phase at once.
TEST_F(Reconnect, AStopSignalEndsTheWait) {
    job.SetReconnectWaits({60000});
    scriptSession(ftp);
    ftp.expect("PASV").reply("421 Service not available, closing control connection");
    ftp.expect("STOR a.txt").close();
    QTimer::singleShot(300, [&] { job.Interrupt("SIGTERM"); });
    QElapsedTimer elapsed;
    elapsed.start();
    cfg.FileName = work.filePath("Nightly");
    ASSERT_TRUE(cfg.Save());
    job.RunFtpPhase(cfg.FileName);
    EXPECT_LT(elapsed.elapsed(), 20000);
    EXPECT_EQ(ftp.connectionCount(), 1);
    // The file it was to send again is named: it did not arrive.
    EXPECT_TRUE(job.ErrorLog().contains("Interrupted by SIGTERM while sending a.txt"))
        << job.ErrorLog().join('\n').toStdString();
    EXPECT_EQ(reconnectLines().size(), 1);
}

}  // namespace
