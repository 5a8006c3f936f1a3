// The end of a session against the scripted server: a 421 wherever it comes (in the
// greeting, in answer to any command, unasked between requests) and a control
// connection closed or reset. Each ends the running request, sends nothing more on the
// old connection, leaves the component unconnected and idle, and the same component
// object then logs in again and uploads as on a fresh one.

#include <gtest/gtest.h>

#include <functional>

#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::UploadCli;
using testsupport::runEventsFor;
using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

const QStringList kLoginLines{"USER bob", "PASS pw"};

// PORT lines carry the client's address and a port of the moment: the verb stands for them.
QStringList verbsOfPort(QStringList lines) {
    for (QString& line : lines)
        if (line.startsWith("PORT ")) line = "PORT";
    return lines;
}

QStringList statisticsLines(const UploadCli& cli) {
    return cli.notices().filter(QStringLiteral("bytes received/sent in"));
}

// The end every case shares: after a 421 the server waits for the client to hang up
// (one that hung up itself does not); then it takes a new connection and a login on it,
// and one passive upload.
void scriptSecondSession(ScriptedServer& srv, bool clientHangsUp = true) {
    if (clientHangsUp) srv.awaitClientClose();
    srv.nextConnection();
    testsupport::scriptLogin(srv);
    testsupport::scriptPassiveStore(srv, "again.bin");
}

// The component after the loss: not connected, idle, and a login and an upload on the
// same object work. `reportsBefore` reports have come so far.
void expectSecondSessionWorks(UploadCli& cli, ScriptedServer& srv, const LocalFiles& files,
                              int reportsBefore) {
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(reportsBefore + 1)) << srv.report();
    ASSERT_EQ(cli.reports[reportsBefore].rq, ftpConnectAsync);
    ASSERT_EQ(cli.reports[reportsBefore].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.Connected());
    const QByteArray bytes = randomBytes(70000, 3);
    cli.SetPassiveMode(true);
    cli.SetLocalFileName(files.write("again.bin", bytes));
    cli.SetHostFileName("again.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(reportsBefore + 2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[reportsBefore + 1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    EXPECT_EQ(srv.connectionCount(), 2);
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
}

// ---- 421 during the login ----

struct LoginCase {
    const char* name;
    std::function<void(ScriptedServer&)> script;  // up to and with the 421
    QStringList sent;                             // every command the server read
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpLogin421 : public ::testing::TestWithParam<LoginCase> {};

TEST_P(FtpLogin421, EndsTheLoginWithThe421AndTheNextLoginWorks) {
    const LoginCase& c = GetParam();
    ScriptedServer srv;
    UploadCli cli;
    LocalFiles files;
    cli.useLogin(srv);
    c.script(srv);
    scriptSecondSession(srv);

    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1)) << srv.report();
    EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
    EXPECT_EQ(cli.reports[0].code, 421);
    EXPECT_EQ(cli.ResultCode(), 421);
    EXPECT_EQ(cli.ReplyCode(), 421);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("421 ")) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.received(), c.sent) << srv.report();
    EXPECT_TRUE(waitUntil([&] { return srv.clientClosed(); })) << srv.report();
    expectSecondSessionWorks(cli, srv, files, 1);
    EXPECT_EQ(srv.received(), c.sent + kLoginLines + QStringList({"PASV", "STOR again.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, FtpLogin421,
    ::testing::Values(
        LoginCase{"Greeting", [](ScriptedServer& s) { s.greet("421 Too many users"); }, {}},
        LoginCase{"MultiLineGreeting",
                  [](ScriptedServer& s) {
                      s.greet(QStringList{"421-Too many users", "421 Try again later"});
                  },
                  {}},
        LoginCase{"User",
                  [](ScriptedServer& s) {
                      s.greet("220 Ready").expect("USER bob").reply("421 Shutting down");
                  },
                  {"USER bob"}},
        LoginCase{"Pass",
                  [](ScriptedServer& s) {
                      s.greet("220 Ready")
                          .expect("USER bob")
                          .reply("331 Password required")
                          .expect("PASS pw")
                          .reply("421 Login timeout");
                  },
                  kLoginLines}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 421 in answer to a request of the session ----

struct RequestCase {
    const char* name;
    bool passive;
    bool storBehindPasv;
    std::function<void(ScriptedServer&)> script;  // after the login, up to and with the 421
    QStringList sent;                             // the commands after the login
    int fileSize = 3000;
    bool dataWhole = false;  // every byte of the file reached the server before the 421
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpRequest421 : public ftptest::ScriptedLoginTest<UploadCli>,
                      public ::testing::WithParamInterface<RequestCase> {};

// Whatever the request, its end is the 421 and nothing follows it on that connection:
// no STOR after a PASV, no PASV after a PORT, no QUIT.
TEST_P(FtpRequest421, EndsTheRequestWithIt) {
    const RequestCase& c = GetParam();
    cli.SetPassiveMode(c.passive);
    cli.SetStorBehindPasv(c.storBehindPasv);
    c.script(srv);
    scriptSecondSession(srv);
    ASSERT_TRUE(login()) << srv.report();

    const QByteArray bytes = randomBytes(c.fileSize);
    if (c.sent.first().startsWith("CWD")) {
        cli.SetHostDirName("pub");
        cli.CwdAsync();
    } else {
        cli.SetLocalFileName(files.write("a.bin", bytes));
        cli.SetHostFileName("a.bin");
        cli.PutAsync();
    }
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 421);
    EXPECT_EQ(cli.ResultCode(), 421);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("421 ")) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_TRUE(statisticsLines(cli).isEmpty());
    if (c.dataWhole) {
        EXPECT_EQ(srv.dataReceived(), bytes);
    }
    // Nothing more is sent on the old connection; the script records any line that
    // came before the client hung up when it takes the next connection.
    EXPECT_TRUE(waitUntil([&] { return srv.clientClosed(); })) << srv.report();
    EXPECT_EQ(verbsOfPort(srv.received()), kLoginLines + c.sent) << srv.report();
    expectSecondSessionWorks(cli, srv, files, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Points, FtpRequest421,
    ::testing::Values(
        RequestCase{"Cwd",
                    false,
                    false,
                    [](ScriptedServer& s) { s.expect("CWD pub").reply("421 Timeout"); },
                    {"CWD pub"}},
        RequestCase{"CwdMultiLine",
                    false,
                    false,
                    [](ScriptedServer& s) {
                        s.expect("CWD pub").reply(
                            QStringList{"421-Going down", "230 not a code here", "421 Bye"});
                    },
                    {"CWD pub"}},
        RequestCase{"Pasv",
                    true,
                    false,
                    [](ScriptedServer& s) { s.expect("PASV").reply("421 Timeout"); },
                    {"PASV"}},
        RequestCase{
            "PasvWithStorBehind",
            true,
            true,
            [](ScriptedServer& s) { s.expect("PASV").expect("STOR a.bin").reply("421 Timeout"); },
            {"PASV", "STOR a.bin"}},
        RequestCase{"Port",
                    false,
                    false,
                    [](ScriptedServer& s) { s.expectPort().reply("421 Timeout"); },
                    {"PORT"}},
        RequestCase{
            "StorBeforeItsOpeningReply",
            true,
            false,
            [](ScriptedServer& s) {
                s.expect("PASV").pasv().expect("STOR a.bin").acceptData().reply("421 Timeout");
            },
            {"PASV", "STOR a.bin"}},
        // The server stops reading, so the client still holds most of the file.
        RequestCase{"StorWhileTheDataFlows",
                    true,
                    true,
                    [](ScriptedServer& s) {
                        s.expect("PASV")
                            .expect("STOR a.bin")
                            .pasv()
                            .stallData()
                            .acceptData()
                            .reply("150 Ok to send data")
                            .pause(50)
                            .reply("421 Timeout")
                            .resumeData();
                    },
                    {"PASV", "STOR a.bin"},
                    32 << 20},
        // Every byte arrived and the data connection ended in order: still the 421 is
        // the server's last word on the file, and the upload fails with it.
        RequestCase{"StorAfterItsLastByte",
                    true,
                    false,
                    [](ScriptedServer& s) {
                        s.expect("PASV")
                            .pasv()
                            .expect("STOR a.bin")
                            .acceptData()
                            .reply("150 Ok to send data")
                            .awaitDataClose()
                            .reply("421 Service not available, closing control connection");
                    },
                    {"PASV", "STOR a.bin"},
                    100000,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

class FtpSession421 : public ftptest::ScriptedLoginTest<UploadCli> {};

// ---- losses of the control connection ----

struct LossCase {
    const char* name;
    std::function<void(ScriptedServer&)> loss;
    bool byClient;  // the client hangs up (after a 421), or the server did
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpControlLoss : public ftptest::ScriptedLoginTest<UploadCli>,
                       public ::testing::WithParamInterface<LossCase> {};

// Lost while nothing was asked: no report, nothing sent, and the next command says the
// component is not connected, until a new login.
TEST_P(FtpControlLoss, BetweenRequestsLeavesTheComponentReadyForANewLogin) {
    QList<std::uint16_t> closed;
    cli.OnSessionClosed = [&](TCustomFtpCli*, std::uint16_t e) { closed << e; };
    srv.pause(30);
    GetParam().loss(srv);
    scriptSecondSession(srv, GetParam().byClient);
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); })) << srv.report();
    runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 1);
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    cli.SetHostDirName("pub");
    cli.CwdAsync();
    // An active upload does not even listen for a data connection.
    cli.SetLocalFileName(files.write("late.bin", "late"));
    cli.SetHostFileName("late.bin");
    cli.PutAsync();
    EXPECT_EQ(cli.errors,
              QStringList({"FTP component not connected", "FTP component not connected"}));
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);
    EXPECT_EQ(srv.received(), kLoginLines);
    expectSecondSessionWorks(cli, srv, files, 1);
}

// A 421 in the same write as the last reply of a request: the request keeps its own
// reply, and the session ends after it.
TEST_F(FtpSession421, A421RightBehindAReplyEndsTheSessionAfterThatRequest) {
    srv.expect("CWD pub").reply(QStringList{"250 Directory changed", "421 Closing now"});
    scriptSecondSession(srv);
    ASSERT_TRUE(login()) << srv.report();
    cli.SetHostDirName("pub");
    cli.CwdAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0);
    ASSERT_TRUE(waitUntil([&] { return !cli.Connected(); })) << srv.report();
    runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 2);
    EXPECT_EQ(srv.received(), kLoginLines + QStringList{"CWD pub"});
    expectSecondSessionWorks(cli, srv, files, 2);
}

// ---- losses during an upload ----

// The control connection lost while the data flows ends the upload as a failure; the
// data side keeps nothing of it for the upload of the next session.
TEST_P(FtpControlLoss, DuringAnUploadFailsItAndTheNextSessionUploadsWhole) {
    cli.SetPassiveMode(true);
    cli.SetStorBehindPasv(true);
    srv.expect("PASV")
        .expect("STOR big.bin")
        .pasv()
        .stallData()
        .acceptData()
        .reply("150 Ok to send data")
        .pause(50);
    GetParam().loss(srv);
    srv.resumeData();
    scriptSecondSession(srv, GetParam().byClient);
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(files.write("big.bin", randomBytes(32 << 20)));
    cli.SetHostFileName("big.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_NE(cli.reports[1].code, 0);
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_TRUE(statisticsLines(cli).isEmpty());
    EXPECT_EQ(srv.received(), kLoginLines + QStringList({"PASV", "STOR big.bin"}));
    expectSecondSessionWorks(cli, srv, files, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, FtpControlLoss,
    ::testing::Values(LossCase{"Reply421", [](ScriptedServer& s) { s.reply("421 Idle"); }, true},
                      LossCase{"Close", [](ScriptedServer& s) { s.close(); }, false},
                      LossCase{"Reset", [](ScriptedServer& s) { s.reset(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
