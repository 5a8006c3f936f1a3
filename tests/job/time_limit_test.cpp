// The FTP phase's time limits on the test clock: the final reply to an upload whose last
// byte went out may take minutes, every other step keeps 15 s without progress, and each
// limit that runs out is named with its step in the log and in the report.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "job_fixture.h"
#include "support/test_clock.h"

namespace {

using jobtest::kSuccessLine;
using testsupport::ScriptedServer;
using testsupport::TestClock;

void scriptSession(ScriptedServer& srv) {
    testsupport::scriptLogin(srv);
    srv.expect("TYPE I").reply("200 Type set to I");
    srv.expect("CWD upload/").reply("250 Directory changed");
}

// STOR a.bin, every byte read, then the server holds its 226.
void scriptStoreHeldBack(ScriptedServer& srv) {
    srv.expect("PASV").pasv().expect("STOR a.bin").acceptData().reply("150 Ok");
    srv.awaitDataClose();
}

class FtpTimeLimit : public jobtest::FtpJobTest {
  protected:
    void SetUp() override {
        FtpJobTest::SetUp();
        job.FtpMain().SetTimeout(15);  // as the batch sets it
        job.SetReconnectWaits({10, 10, 10});
        writeLocal("a.bin", QByteArray(100 * 1024, 'a'));
    }

    TestClock clock;
};

// A server that checks or moves each upload before it answers: its 226 after 25 s is a
// success, not a time-out that would drop the session and fail every later file.
TEST_F(FtpTimeLimit, AFinalReplyAfter25SecondsIsASuccess) {
    writeLocal("b.txt", "b");
    scriptSession(ftp);
    scriptStoreHeldBack(ftp);
    std::uint32_t lastByteAt = 0;
    // In steps, so that most of the 25 s pass after the client saw its last byte go.
    ftp.then([&] {
        lastByteAt = clock.now();
        clock.advance(5000);
    });
    ftp.pause(20).then([&] { clock.advance(20000); });
    ftp.pause(20).reply("226 Transfer complete");
    testsupport::scriptPassiveStore(ftp, "b.txt");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_GE(clock.now() - lastByteAt, 25000u);
    EXPECT_EQ(ftp.connectionCount(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_EQ(mailedBody(), QStringList({kSuccessLine, ""}));
}

// However long the limit, a stop signal ends the wait at once.
TEST_F(FtpTimeLimit, AStopSignalEndsTheWaitForTheFinalReply) {
    scriptSession(ftp);
    scriptStoreHeldBack(ftp);
    ftp.stall();
    QTimer::singleShot(300, [&] { job.Interrupt("SIGTERM"); });
    QElapsedTimer elapsed;
    elapsed.start();
    cfg.FileName = work.filePath("Nightly");
    ASSERT_TRUE(cfg.Save());
    job.RunFtpPhase(cfg.FileName);
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(job.ErrorLog(), QStringList{"Interrupted by SIGTERM while sending a.bin"});
    EXPECT_EQ(ftp.connectionCount(), 1);
}

// Where a limit runs out, the line names it and the step; no reconnect follows, since a
// server that stalled once is not waited for again.
struct ExpiryCase {
    const char* name;
    std::function<void(ScriptedServer&)> script;
    QStringList errors;     // %1: the server's port
    QString logLine;        // the limit, as the log says it
    std::uint32_t limitMs;  // how long the clock ran before the wait ended
    bool deleting = false;  // DeleteLocalFiles set
};

void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpTimeLimitExpiry : public FtpTimeLimit, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(FtpTimeLimitExpiry, IsNamedWithItsStepAndEndsTheSession) {
    const ExpiryCase& c = GetParam();
    c.script(ftp);
    cfg.SetDeleteLocalFiles(c.deleting);
    std::uint32_t stalledAt = 0;
    ftp.then([&] { stalledAt = clock.now(); }).stall();
    // The clock runs only once the server has stopped answering.
    clock.advanceWhile([&] { return ftp.finished(); }, 1000);
    cfg.FileName = work.filePath("Nightly");
    ASSERT_TRUE(cfg.Save());
    job.RunFtpPhase(cfg.FileName);
    const std::uint32_t waited = clock.now() - stalledAt;
    clock.advanceWhile([] { return false; }, 0);

    QStringList expected;
    for (const QString& line : c.errors)
        expected << (line.contains("%1") ? line.arg(ftp.port()) : line);
    EXPECT_EQ(job.ErrorLog(), expected);
    EXPECT_GE(waited, c.limitMs);
    EXPECT_LT(waited, c.limitMs + 5000);
    EXPECT_EQ(ftp.connectionCount(), 1) << "no reconnect after a time limit";
    EXPECT_TRUE(job.Notes().isEmpty());
    // The log names the limit too, once.
    EXPECT_EQ(view.of("log").count(c.logLine), 1) << view.of("log").join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FtpTimeLimitExpiry,
    ::testing::Values(
        ExpiryCase{"FinalReply",
                   [](ScriptedServer& s) {
                       scriptSession(s);
                       scriptStoreHeldBack(s);
                   },
                   {"File a.bin not transferred successfully.",
                    "Reason: No reply to STOR a.bin within 300 s after its last byte"},
                   "No reply to STOR a.bin within 300 s after its last byte",
                   300000},
        ExpiryCase{"Cwd",
                   [](ScriptedServer& s) {
                       testsupport::scriptLogin(s);
                       s.expect("TYPE I").reply("200 Type set to I");
                       s.expect("CWD upload/");
                   },
                   {"Remote directory upload/ could not be entered: No reply to CWD upload/ "
                    "within 15 s"},
                   "No reply to CWD upload/ within 15 s",
                   15000},
        // The last look before the deletion: the limit is a line of its own, and the
        // files it could not look at are kept.
        ExpiryCase{"LastLook",
                   [](ScriptedServer& s) {
                       scriptSession(s);
                       testsupport::scriptPassiveStore(s, "a.bin");
                       s.expect("FEAT");
                   },
                   {"No reply to FEAT within 15 s", "FTP component not connected",
                    "File a.bin could not be verified on the server: FTP component not "
                    "connected"},
                   "No reply to FEAT within 15 s",
                   15000,
                   true},
        // A server that accepts the connection and never greets ends the run quickly.
        ExpiryCase{
            "Greeting",
            [](ScriptedServer&) {},
            {"Could not connect to 127.0.0.1:%1: No greeting from the server within 15 s",
             "FTP component not connected", "FTP component not connected",
             "File a.bin not transferred successfully.", "Reason: FTP component not connected"},
            "No greeting from the server within 15 s",
            15000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
