// Multi-step requests against the scripted server: the login with its skip rules, the
// refusals, the early end of a failing step, the reply kept around QUIT, and the order
// in which a long sequence runs its steps. The transfer steps are replaced by stand-ins
// that send a marker command, so the engine is checked apart from the data connection.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "recording_ftp_client.h"

using namespace ftp;
using ftptest::RecordingFtpCli;
using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

// The port and upload steps as single marker commands: "XPORT" and "XSTOR <file>".
class StandInStepsCli : public RecordingFtpCli {
  public:
    // With onPort set, no command goes out and the step is whatever the hook does, so a test can
    // make the port step fail. Otherwise XPORT is sent with 200 as its accepted code.
    void PortAsync() override {
        if (onPort) {
            onPort();
            return;
        }
        StartCommand(stepPort, QStringLiteral("XPORT"), nullptr, {200});
    }
    // The host file name travels with the marker, so a script sees whether the name set on the
    // client reached the upload step. 226 is the accepted code: a scripted 553 therefore fails the
    // step and ends the sequence around it.
    void StorStep() override {
        FCurrentRequest = ftpPutAsync;  // as the real upload step does
        StartCommand(stepPut, QStringLiteral("XSTOR ") + HostFileName(), nullptr, {226});
    }
    // Empty unless a test assigns it, in which case it replaces the XPORT command entirely.
    std::function<void()> onPort;
    using TCustomFtpCli::RefuseUsage;
};

// Each test gets its own server and client, with nobody logged in yet: a test scripts the server's
// side and then starts the request. No account is set here, so tests that need ACCT set one
// themselves.
class FtpSequence : public ::testing::Test {
  protected:
    void SetUp() override {
        cli.useServer(srv);
        cli.SetUserName("bob");
        cli.SetPassWord("pw");
    }
    // n counts the reports since the test began, not the new ones: after a first done(), the next
    // request is awaited with done(2).
    bool done(int n = 1) { return cli.waitReports(n); }

    // Declared before the client, so it is destroyed after it: the client goes away while its
    // server still exists.
    ScriptedServer srv;
    StandInStepsCli cli;
};

// ---- the login ----

TEST_F(FtpSequence, LoginWithPassword) {
    QList<TFtpRequest> requestSeen;
    // State and current request are read in the same handler, so a step's own request showing
    // through, even for one state change, would end up in requestSeen.
    cli.OnStateChange = [&](TCustomFtpCli*) {
        cli.states << cli.FSessionState;
        requestSeen << cli.CurrentRequest();
    };
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password required")
        .expect("PASS pw")
        .reply("230 Logged in");
    cli.call([&] { cli.ConnectAsync(); });
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    // The report has to come after ConnectAsync has returned, not from within it, so a caller can
    // finish its own setup after the call.
    EXPECT_FALSE(cli.reports[0].insideStartingCall);
    EXPECT_EQ(cli.reports[0].stateWhenFired, fssReady);
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw"}));  // no ACCT
    // fssResolving to fssGreeted belong to opening the connection, and the first fssStepReady ends
    // that step. USER and PASS then each add one pair, fssAwaitingReply and fssStepReady. fssReady
    // comes once, at the very end; the skipped ACCT leaves no trace in the list.
    EXPECT_EQ(cli.states, (QList<TFtpSessionState>{fssResolving, fssAwaitingGreeting, fssGreeted,
                                                   fssStepReady, fssAwaitingReply, fssStepReady,
                                                   fssAwaitingReply, fssStepReady, fssReady}));
    // The steps' own requests never show through while the sequence runs.
    for (TFtpRequest rq : requestSeen) EXPECT_EQ(rq, ftpConnectAsync);
    EXPECT_EQ(cli.ReplyLine(), "230 Logged in");
    EXPECT_TRUE(cli.Connected());
    EXPECT_FALSE(cli.FInSequence);
}

class FtpLoginSplit : public FtpSequence, public ::testing::WithParamInterface<int> {};

// All three replies of the login are cut, two of them multi-line, so an unfinished line has to be
// kept until its rest arrives. Acting on a piece would send a command too early or report a wrong
// code.
TEST_P(FtpLoginSplit, RepliesCutIntoPiecesLeadToTheSameLogin) {
    const int chunk = GetParam();
    srv.replySplit({"220-Welcome", "220 Ready"}, chunk, 1)
        .expect("USER bob")
        .replySplit({"331 Password required"}, chunk, 1)
        .expect("PASS pw")
        .replySplit({"230-Hello", " there", "230 Logged in"}, chunk, 1);
    cli.ConnectAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw"}));
    // The text is put together again with its line ends, and the continuation line keeps its
    // leading blank. That line has no code at all and still belongs to the reply.
    EXPECT_EQ(cli.ReplyText(), "230-Hello\r\n there\r\n230 Logged in\r\n");
}

// "220-Welcome" with its CR LF is 13 bytes. Size 13 cuts right behind the line, size 3 between the
// code and the hyphen and again between CR and LF, size 8 inside the word, and size 1 everywhere.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, FtpLoginSplit, ::testing::Values(1, 2, 3, 5, 8, 13));

// The 230 can already be in the client's hands when USER ends. It must be kept for PASS: the
// script sends nothing after PASS, so a client that dropped the second reply would wait in vain.
TEST_F(FtpSequence, TwoRepliesInOneReadDriveTwoSteps) {
    // The server answers USER and, in the same write, the PASS it has not seen yet.
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply(QStringList{"331 Password required", "230 Logged in"})
        .expect("PASS pw");
    cli.ConnectAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.ReplyLine(), "230 Logged in");
    // The client can finish on the 230 it already holds before the server has read PASS, so the
    // end of the script is waited for instead of checked at once.
    EXPECT_TRUE(waitUntil([&] { return srv.finished(); })) << srv.report();
}

// The replies a login can get. ACCT goes out only when USER or PASS asked for an
// account with 332; a server that completes the login with 230 (or says a password is
// superfluous with 202) has logged the user in, account or not. A multi-line reply ends
// only at its own code followed by a blank, and a 120 greeting is followed by the 220.
struct Exchange {  // a command and the lines of its reply, written at once
    // Two constructors, so that a table row can give a one-line reply as a plain literal and a
    // multi-line one as a braced list.
    Exchange(const char* c, const char* line) : command(c), reply{QString::fromUtf8(line)} {}
    Exchange(const char* c, QStringList lines) : command(c), reply(std::move(lines)) {}
    const char* command;
    QStringList reply;
};

struct LoginCase {
    // Also the suffix of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // An empty string means no account: a 332 then ends in the usage error instead of an ACCT
    // command.
    const char* account;
    QList<Exchange> exchange;
    int code;                           // the report's code; -1: no report, the usage error below
    const char* failure;                // ErrorMessage after a report, or the usage error's text
    // Rows that leave this out get the plain 220. A row with several lines has each one passed to
    // its own greet() call.
    QStringList greeting{"220 Ready"};  // each line written on its own
};

// Without this, GoogleTest would print the parameter of a failing case as raw bytes.
void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpLoginReplies : public FtpSequence, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(FtpLoginReplies, EndTheLoginAsTheServerSaid) {
    const LoginCase& c = GetParam();
    cli.SetAccount(c.account);
    for (const QString& line : c.greeting) srv.greet(line);
    QStringList commands;
    // Script and expected commands come from the same row. The comparison at the end thus catches
    // a command too many as well as one missing, such as an ACCT sent after a 230 just because an
    // account was at hand.
    for (const Exchange& e : c.exchange) {
        srv.expect(e.command).reply(e.reply);
        commands << e.command;
    }
    cli.ConnectAsync();
    // A missing account is the caller's mistake, not the server's answer: it arrives as an error
    // text, and the request ends without a report.
    if (c.code < 0) {
        ASSERT_TRUE(cli.waitErrors(1)) << srv.report();
        EXPECT_EQ(cli.errors, QStringList{c.failure});
        // Events run a little longer so that a report coming late by mistake would still be seen.
        testsupport::runEventsFor(50);
        EXPECT_TRUE(cli.reports.isEmpty()) << "a usage error is no report";
    } else {
        ASSERT_TRUE(done()) << srv.report();
        EXPECT_TRUE(cli.errors.isEmpty()) << cli.errors.join('|').toStdString();
        EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
        EXPECT_EQ(cli.reports[0].code, c.code);
        EXPECT_EQ(cli.ResultCode(), c.code);
        EXPECT_EQ(cli.ErrorMessage(), c.failure);
        // This holds for the 530 cases too: a refused login leaves the connection open and the
        // component ready, so the caller can go on with it or close it.
        EXPECT_EQ(cli.State(), fssReady);
        EXPECT_TRUE(cli.Connected());
        testsupport::runEventsFor(50);
        EXPECT_EQ(cli.reports.size(), 1);
    }
    EXPECT_EQ(srv.received(), commands) << srv.report();
    EXPECT_TRUE(srv.finished()) << srv.report();
}

// In the multi-line rows, "2024 maintenance" starts with three digits but no blank follows them,
// and "421 is what you get then" has the blank but not the code 220, so neither ends the greeting.
// Taking the inner "230 not yet" for the answer to USER would skip PASS, and the inner "230 no"
// would turn a refused password into a login.
INSTANTIATE_TEST_SUITE_P(
    Replies, FtpLoginReplies,
    ::testing::Values(
        LoginCase{"User230", "", {{"USER bob", "230 No password needed"}}, 0, ""},
        LoginCase{"User230WithAnAccountAtHand", "dept7", {{"USER bob", "230 Logged in"}}, 0, ""},
        LoginCase{"Pass230",
                  "dept7",
                  {{"USER bob", "331 Password required"}, {"PASS pw", "230 Logged in"}},
                  0,
                  ""},
        LoginCase{"Pass202",
                  "",
                  {{"USER bob", "331 Password required"}, {"PASS pw", "202 Already logged in"}},
                  0,
                  ""},
        LoginCase{"Pass332ThenAcct230",
                  "dept7",
                  {{"USER bob", "331 Password required"},
                   {"PASS pw", "332 Need account"},
                   {"ACCT dept7", "230 Logged in"}},
                  0,
                  ""},
        LoginCase{"Pass332ThenAcct202",
                  "dept7",
                  {{"USER bob", "331 Password required"},
                   {"PASS pw", "332 Need account"},
                   {"ACCT dept7", "202 Superfluous"}},
                  0,
                  ""},
        LoginCase{"User332ThenAcct230",
                  "dept7",
                  {{"USER bob", "332 Need account"}, {"ACCT dept7", "230 Logged in"}},
                  0,
                  ""},
        LoginCase{"Pass332WithoutAnAccount",
                  "",
                  {{"USER bob", "331 Password required"}, {"PASS pw", "332 Need account"}},
                  -1,
                  "Account empty!"},
        LoginCase{"User530", "", {{"USER bob", "530 Not allowed"}}, 530, "530 Not allowed"},
        LoginCase{"Pass530",
                  "dept7",
                  {{"USER bob", "331 Password required"}, {"PASS pw", "530 Login incorrect."}},
                  530,
                  "530 Login incorrect."},
        LoginCase{"Acct530",
                  "dept7",
                  {{"USER bob", "331 Password required"},
                   {"PASS pw", "332 Need account"},
                   {"ACCT dept7", "530 No such account"}},
                  530,
                  "530 No such account"},
        LoginCase{"Greeting120Then220",
                  "",
                  {{"USER bob", "331 Password required"}, {"PASS pw", "230 Logged in"}},
                  0,
                  "",
                  {"120 Service ready in 2 minutes", "220 Ready"}},
        LoginCase{
            "MultiLineGreetingWithDigitsInside",
            "",
            {{"USER bob", "331 Password required"}, {"PASS pw", "230 Logged in"}},
            0,
            "",
            {"220-Welcome", "2024 maintenance on Sunday", "421 is what you get then", "220 Ready"}},
        LoginCase{"Pass230WithDigitsInside",
                  "",
                  {{"USER bob", "331 Password required"},
                   {"PASS pw",
                    {"230-Notice", "2024 maintenance", "530 is not the end", "230 Logged in"}}},
                  0,
                  ""},
        LoginCase{"User331WithOtherCodesInside",
                  "",
                  {{"USER bob", {"331-Hello", "230 not yet", "331 Password required"}},
                   {"PASS pw", "230 Logged in"}},
                  0,
                  ""},
        LoginCase{"Pass530MultiLine",
                  "",
                  {{"USER bob", "331 Password required"},
                   {"PASS pw", {"530-Login incorrect.", "230 no", "530 Bye"}}},
                  530,
                  "530 Bye"}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty password is noticed at the PASS step, after USER has been answered with 331. If the
// sequence stayed marked as running, the CWD that follows would be refused or counted as part of
// the login.
TEST_F(FtpSequence, AUsageErrorLeavesNoSequenceBehindForTheNextCommand) {
    cli.SetPassWord("");
    cli.SetHostDirName("pub");
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password required")
        .expect("CWD pub")
        .reply("250 OK");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitErrors(1)) << srv.report();
    EXPECT_EQ(cli.errors, QStringList{"Password empty"});
    EXPECT_FALSE(cli.FInSequence);
    cli.CwdAsync();
    ASSERT_TRUE(done()) << srv.report();
    // The report names CWD and is the first one: the login that ended in a usage error produced
    // none.
    EXPECT_EQ(cli.reports[0].rq, ftpCwdAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.reports.size(), 1);
}

// The name is checked when its step comes up, not when the request starts, so the connection is
// made and the greeting read before the refusal, and nothing is sent.
TEST_F(FtpSequence, EmptyUserNameStopsTheLoginAfterTheGreeting) {
    cli.SetUserName("");
    srv.greet("220 Ready");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitErrors(1));
    EXPECT_EQ(cli.errors, QStringList{"UserName empty"});
    EXPECT_TRUE(srv.received().isEmpty());
}

TEST_F(FtpSequence, ConnectWhileConnectedIsRefusedButCwdIsNot) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password required")
        .expect("PASS pw")
        .reply("230 Logged in")
        .expect("CWD pub")
        .reply("250 OK");
    cli.ConnectAsync();
    ASSERT_TRUE(done()) << srv.report();
    // The refusal arrives within the call, so the error is checked without running events. It adds
    // no report either: the CWD below is report number two.
    cli.ConnectAsync();
    EXPECT_EQ(cli.errors, QStringList{"FTP component already connected"});
    cli.call([&] { cli.CwdAsync(); });
    ASSERT_TRUE(done(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].rq, ftpCwdAsync);
    EXPECT_EQ(cli.reports[1].code, 0);
}

TEST_F(FtpSequence, RefusalDuringASequenceDropsItsRemainingSteps) {
    // The pause holds back USER's reply, so the second request surely arrives while the login is
    // in the middle of a step.
    srv.greet("220 Ready").expect("USER bob").pause(60).reply("331 Password required");
    cli.ConnectAsync();
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("USER bob"); }));
    cli.SetHostDirName("pub");
    cli.CwdAsync();
    EXPECT_EQ(cli.errors, QStringList{"FTP component not ready"});
    // The USER step still ends, and with it the whole request; not logged in, the login
    // did not succeed, whatever USER's own reply.
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
    EXPECT_EQ(cli.reports[0].code, 500);
    EXPECT_EQ(cli.ErrorMessage(),
              "500 Request cut short: another request was started while it ran");
    // The 500 text is the client's own. The reply line still holds what the server really said
    // last.
    EXPECT_EQ(cli.ReplyLine(), "331 Password required");
    // Time for a PASS to go out by mistake: the reply 331 would normally lead to one.
    testsupport::runEventsFor(50);
    EXPECT_EQ(srv.received(), QStringList{"USER bob"});
    EXPECT_EQ(cli.reports.size(), 1);

    // The next request is not taken for a cut one.
    srv.expect("SYST").reply("215 UNIX Type: L8");
    cli.call([&] { cli.SystAsync(); });
    ASSERT_TRUE(done(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0);
}

TEST_F(FtpSequence, RefusalRaisesToTheCallerWithoutOnError) {
    srv.greet("220 Ready").expect("USER bob").pause(40).reply("331 Password required");
    cli.ConnectAsync();
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("USER bob"); }));
    // Removed once the login is under way. With no handler to receive it, the refusal is thrown at
    // the caller of the second request.
    cli.OnError = nullptr;
    EXPECT_THROW(cli.SystemAsync(), FtpException);
    // The exception does not swallow the login's end: the request that was cut short still gives
    // its report when USER is answered.
    ASSERT_TRUE(done());
}

TEST_F(FtpSequence, LookupFailureEndsTheLoginWithTheLookupCode) {
    // The top-level domain "invalid" is reserved and does not resolve, so the request fails before
    // there is any connection.
    cli.SetHostName("no-such-host.invalid");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1, 9000));
    EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
    // A range, because the resolver's exact answer depends on the machine's network. The report
    // carries the lookup code, while ResultCode() is the general 500.
    EXPECT_GE(cli.reports[0].code, 11001);
    EXPECT_LE(cli.reports[0].code, 11004);
    EXPECT_EQ(cli.ResultCode(), 500);
}

// ---- a sequence ending with QUIT ----

class FtpLoggedInSequence : public FtpSequence {
  protected:
    // Scripts just the server's side and returns the server, so a test can chain the commands that
    // follow the login. The client sends nothing until the test starts a request.
    ScriptedServer& login() {
        return srv.greet("220 Ready")
            .expect("USER bob")
            .reply("331 Password required")
            .expect("PASS pw")
            .reply("230 Logged in");
    }
};

TEST_F(FtpLoggedInSequence, ReplyBeforeQuitIsWhatTheSequenceLeaves) {
    login()
        .expect("SYST")
        .reply("215 UNIX Type: L8")
        .expect("QUIT")
        .reply("221 Goodbye")
        .awaitClientClose();
    cli.SystemAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].rq, ftpSystemAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    // QUIT was answered with 221 after this, but the caller asked for the system type: the reply
    // from before QUIT is put back, code and line alike.
    EXPECT_EQ(cli.ReplyCode(), 215);
    EXPECT_EQ(cli.ReplyLine(), "215 UNIX Type: L8");
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_TRUE(waitUntil([&] { return srv.finished(); })) << srv.report();
}

// QUIT is a step like the others and is dropped with the rest when SYST fails. The connection
// therefore stays open, and closing it is left to the caller.
TEST_F(FtpLoggedInSequence, FailingStepEndsAtOnceWithoutQuit) {
    login().expect("SYST").reply("502 Not implemented");
    cli.SystemAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].rq, ftpSystemAsync);
    EXPECT_EQ(cli.reports[0].code, 502);
    EXPECT_EQ(cli.ErrorMessage(), "502 Not implemented");
    EXPECT_EQ(cli.ReplyLine(), "502 Not implemented");
    testsupport::runEventsFor(50);
    EXPECT_FALSE(srv.received().contains("QUIT"));
    EXPECT_TRUE(cli.Connected());
}

// The order matters to a server: the directory before the file name that is relative to it, the
// type before the data, and the port before the store. The script accepts the commands in this
// sequence.
TEST_F(FtpLoggedInSequence, TransmitRunsItsStepsInOrder) {
    cli.SetHostDirName("/incoming");
    cli.SetHostFileName("report.csv");
    login()
        .expect("CWD /incoming")
        .reply("250 OK")
        .expect("TYPE I")
        .reply("200 Type set to I")
        .expect("XPORT")
        .reply("200 Port ok")
        .expect("XSTOR report.csv")
        .reply("226 Transfer complete")
        .expect("QUIT")
        .reply("221 Goodbye")
        .awaitClientClose();
    cli.TransmitAsync();
    ASSERT_TRUE(done()) << srv.report();
    // The upload step names the request it reports.
    EXPECT_EQ(cli.reports[0].rq, ftpPutAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.ReplyLine(), "226 Transfer complete");
    EXPECT_EQ(cli.ReplyCode(), 226);
    EXPECT_FALSE(cli.Connected());
    // Looks for commands outside the script, which the checks on the report and the reply would
    // not show.
    EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
}

TEST_F(FtpLoggedInSequence, TransmitWithoutDirectorySkipsCwdAndSendsTypeA) {
    cli.SetHostFileName("notes.txt");
    cli.SetBinary(false);
    login()
        .expect("TYPE A")
        .reply("200 Type set to A")
        .expect("XPORT")
        .reply("200 Port ok")
        .expect("XSTOR notes.txt")
        .reply("226 Transfer complete")
        .expect("QUIT")
        .reply("221 Goodbye");
    cli.TransmitAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].code, 0);
    // The whole list is compared, so an empty "CWD" would fail the test as much as a wrong type
    // would.
    EXPECT_EQ(srv.received(),
              (QStringList{"USER bob", "PASS pw", "TYPE A", "XPORT", "XSTOR notes.txt", "QUIT"}));
}

TEST_F(FtpLoggedInSequence, TransmitWhoseStoreFailsReportsItAndDoesNotQuit) {
    cli.SetHostFileName("x.bin");
    login()
        .expect("TYPE I")
        .reply("200 OK")
        .expect("XPORT")
        .reply("200 OK")
        .expect("XSTOR x.bin")
        .reply("553 Not allowed");
    cli.TransmitAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].code, 553);
    EXPECT_EQ(cli.ErrorMessage(), "553 Not allowed");
    testsupport::runEventsFor(50);
    EXPECT_FALSE(srv.received().contains("QUIT"));
}

TEST_F(FtpLoggedInSequence, AbortDuringASequenceEndsItWith426) {
    // SYST is left without an answer, so nothing but the Abort() can end the request. The 426
    // below is thus the client's own and not a server's reply.
    login().expect("SYST").stall();
    cli.SystemAsync();
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("SYST"); })) << srv.report();
    cli.Abort();
    ASSERT_TRUE(done());
    EXPECT_EQ(cli.reports[0].rq, ftpSystemAsync);
    EXPECT_EQ(cli.reports[0].code, 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Operation aborted.");
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.Connected());
    // Aborting also closes the control connection. That close must not count as a second end of
    // the same request.
    testsupport::runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 1);
}

// Connects the client's data socket to a raw peer; the peer's end of the connection, or
// -1 when it did not come up.
int connectDataSocketTo(StandInStepsCli& cli, testsupport::DescriptorServer& dataPeer) {
    // Set by hand, because the marker steps of this client open no data connection.
    cli.FTransferSocket->Addr = QStringLiteral("127.0.0.1");
    cli.FTransferSocket->Port = QString::number(dataPeer.serverPort());
    cli.FTransferSocket->Connect();
    // Both ends are awaited: the peer must have accepted and the client must know it is connected,
    // or a later abort could find a socket still connecting.
    const bool up = waitUntil([&] {
        return dataPeer.hasDescriptor() && cli.FTransferSocket->State() == platform::wsConnected;
    });
    // The descriptor now belongs to the caller, who has to close it.
    return up ? static_cast<int>(dataPeer.takeDescriptor()) : -1;
}

// What the peer of a data connection sees when it ends: the end of the stream, a reset,
// or (after the time allowed) nothing yet.
enum class DataEnd { EndOfStream, Reset, Open };
void PrintTo(DataEnd e, std::ostream* os) {
    *os << (e == DataEnd::EndOfStream ? "EndOfStream" : e == DataEnd::Reset ? "Reset" : "Open");
}

DataEnd awaitDataEnd(int fd) {
    DataEnd end = DataEnd::Open;
    // Reads one byte per round without blocking, so that events keep running and the client can
    // get to its close. Data that arrives is thrown away, and "nothing there yet" leaves the
    // result at Open for the next round.
    waitUntil([&] {
        char b;
        const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT);
        if (n == 0) end = DataEnd::EndOfStream;
        if (n < 0 && errno == ECONNRESET) end = DataEnd::Reset;
        return end != DataEnd::Open;
    });
    return end;
}

TEST_F(FtpLoggedInSequence, AbortResetsTheDataConnectionInsteadOfEndingItCleanly) {
    // A peer that sees a clean end of an aborted upload takes the part it got for the
    // whole file; an abort must reset the data connection.
    testsupport::DescriptorServer dataPeer;
    ASSERT_TRUE(dataPeer.listen(QHostAddress::LocalHost, 0));
    login().expect("SYST").stall();
    cli.SystemAsync();
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("SYST"); })) << srv.report();
    const int fd = connectDataSocketTo(cli, dataPeer);
    ASSERT_GE(fd, 0);

    // SYST is still unanswered and the data connection is up, so the abort meets a request in
    // progress with both connections open.
    cli.Abort();
    EXPECT_EQ(awaitDataEnd(fd), DataEnd::Reset);
    ::close(fd);
    ASSERT_TRUE(done());
    EXPECT_EQ(cli.reports[0].code, 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Operation aborted.");
}

TEST_F(FtpLoggedInSequence, LostControlConnectionResetsTheDataConnection) {
    testsupport::DescriptorServer dataPeer;
    ASSERT_TRUE(dataPeer.listen(QHostAddress::LocalHost, 0));
    // The pause leaves time to bring the data connection up before the server resets the control
    // connection.
    login().expect("SYST").pause(100).reset();
    cli.SystemAsync();
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("SYST"); })) << srv.report();
    const int fd = connectDataSocketTo(cli, dataPeer);
    ASSERT_GE(fd, 0);

    ASSERT_TRUE(done()) << srv.report();
    // A lost connection gives 500, unlike the 426 of an abort by the caller, though the data
    // connection ends in a reset both times.
    EXPECT_EQ(cli.reports[0].code, 500);
    EXPECT_EQ(awaitDataEnd(fd), DataEnd::Reset);
    ::close(fd);
}

// Two things come out of one failure: the usage text goes to the error handler, and PutAsync()
// itself throws with the number left in the data socket.
TEST_F(FtpLoggedInSequence, PutRaisesWhenThePortStepLeftASocketError) {
    cli.ConnectAsync();
    login();
    ASSERT_TRUE(done()) << srv.report();
    cli.onPort = [&] {
        // The error number has to be in the socket when the step returns, since the exception's
        // text is made from it. With an error handler in place RefuseUsage() does not throw, so
        // the exception caught below is PutAsync()'s.
        cli.FTransferSocket->SetLastError(10048);
        cli.RefuseUsage("All ports in DataPortRange are in use");
    };
    try {
        cli.PutAsync();
        FAIL() << "no exception";
    } catch (const FtpException& e) {
        EXPECT_EQ(e.message(), "Socket Error 10048");
    }
    EXPECT_EQ(cli.errors, QStringList{"All ports in DataPortRange are in use"});
}

TEST_F(FtpLoggedInSequence, TypeCommandsFollowTheBinarySetting) {
    login().expect("TYPE A").reply("200 Type set to A").expect("TYPE I").reply("200 Type set to I");
    cli.ConnectAsync();
    ASSERT_TRUE(done()) << srv.report();
    // Each of the two calls changes the Binary setting and sends the matching TYPE, so the setting
    // and the server's type stay in step. Both use the connection left open by the login.
    cli.SetAsciiTypeAsync();
    ASSERT_TRUE(done(2)) << srv.report();
    EXPECT_FALSE(cli.Binary());
    cli.SetBinaryTypeAsync();
    ASSERT_TRUE(done(3)) << srv.report();
    EXPECT_TRUE(cli.Binary());
    EXPECT_EQ(cli.reports[2].rq, ftpTypeSetAsync);
    EXPECT_EQ(cli.reports[2].code, 0);
}

TEST_F(FtpLoggedInSequence, EngineTracesEachStepAndTheEnd) {
    platform::TTraceLogger logger;
    QStringList trace;
    logger.LogOptions = platform::logBit(platform::loProtSpecDump);
    // Other lines can carry the same log option, so the engine's are picked out by their prefix.
    logger.OnDebugLog = [&](platform::TLogOption, const QString& l) {
        if (l.startsWith("! HighLevelAsync")) trace << l;
    };
    cli.SetTraceLogger(&logger);
    login();
    cli.ConnectAsync();
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(trace, (QStringList{"! HighLevelAsync 0", "! HighLevelAsync 0", "! HighLevelAsync 0",
                                  "! HighLevelAsync 0", "! HighLevelAsync done"}));
    // The trace is for the logger alone and must not turn up among the lines displayed to the
    // user.
    for (const QString& d : cli.displays) EXPECT_FALSE(d.startsWith("! HighLevelAsync"));
}

// ---- the sequences of single commands ----

// Log in, change directory, run the command, quit: what each sends, the request it
// reports, and the reply it leaves (the command's, not QUIT's).
struct CommandSequenceCase {
    const char* name;
    void (TCustomFtpCli::*op)();
    TFtpRequest rq;
    // Entries come in pairs; one without a partner would be ignored by the loop that reads them.
    // The last entry is also the line ReplyLine() must hold at the end.
    QStringList exchange;  // after CWD: command, reply, command, reply, ...
    // May be empty, for commands that leave no result field to look at.
    std::function<void(StandInStepsCli&)> check;
};

void PrintTo(const CommandSequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpCommandSequence : public FtpLoggedInSequence,
                           public ::testing::WithParamInterface<CommandSequenceCase> {};

TEST_P(FtpCommandSequence, RunsLoginCwdTheCommandAndQuit) {
    const CommandSequenceCase& c = GetParam();
    cli.SetHostDirName("/pub");
    cli.SetHostFileName("old.txt");
    // The local file name has two meanings here: DoQuoteAsync sends it as the command itself,
    // while RenameAsync takes it for the new name.
    cli.SetLocalFileName(c.op == &TCustomFtpCli::DoQuoteAsync ? "SITE IDLE 60" : "new.txt");
    login().expect("CWD /pub").reply("250 Directory changed");
    QStringList expected{"USER bob", "PASS pw", "CWD /pub"};
    // For Rename the list has four entries: i = 0 scripts RNFR with its 350, i = 2 RNTO with its
    // 250. The other rows run the loop once.
    for (int i = 0; i + 1 < c.exchange.size(); i += 2) {
        srv.expect(c.exchange[i]).reply(c.exchange[i + 1]);
        expected << c.exchange[i];
    }
    srv.expect("QUIT").reply("221 Goodbye").awaitClientClose();
    expected << "QUIT";

    cli.call([&] { (cli.*c.op)(); });
    ASSERT_TRUE(done()) << srv.report();
    EXPECT_EQ(cli.reports[0].rq, c.rq);
    EXPECT_EQ(cli.reports[0].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.reports[0].insideStartingCall);
    // For Rename this is "250 Renamed": neither the 350 halfway through nor the 221 of QUIT may be
    // left standing.
    EXPECT_EQ(cli.ReplyLine(), c.exchange.last());
    EXPECT_FALSE(cli.Connected());
    EXPECT_TRUE(waitUntil([&] { return srv.finished(); })) << srv.report();
    EXPECT_EQ(srv.received(), expected);
    if (c.check) c.check(cli);
}

// The size 6000000000 does not fit in 32 bits; cut to them it would read 1705032704. For Mkdir the
// path is taken from between the quotes of the 257 reply, not from the name that was sent.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FtpCommandSequence,
    ::testing::Values(
        CommandSequenceCase{"FileSize",
                            &TCustomFtpCli::FileSizeAsync,
                            ftpSizeAsync,
                            {"SIZE old.txt", "213 6000000000"},
                            [](StandInStepsCli& c) { EXPECT_EQ(c.RemoteSize(), 6000000000LL); }},
        CommandSequenceCase{"Mkdir",
                            &TCustomFtpCli::MkdirAsync,
                            ftpMkdirAsync,
                            {"MKD old.txt", "257 \"/pub/old.txt\" created"},
                            [](StandInStepsCli& c) { EXPECT_EQ(c.PathResult(), "/pub/old.txt"); }},
        CommandSequenceCase{
            "Rmdir", &TCustomFtpCli::RmdirAsync, ftpRmdirAsync, {"RMD old.txt", "250 Removed"}, {}},
        CommandSequenceCase{"Delete",
                            &TCustomFtpCli::DeleteAsync,
                            ftpDeleteAsync,
                            {"DELE old.txt", "250 Deleted"},
                            {}},
        CommandSequenceCase{"Rename",
                            &TCustomFtpCli::RenameAsync,
                            ftpRenameAsync,
                            {"RNFR old.txt", "350 Ready for RNTO", "RNTO new.txt", "250 Renamed"},
                            {}},
        CommandSequenceCase{"DoQuote",
                            &TCustomFtpCli::DoQuoteAsync,
                            ftpDoQuoteAsync,
                            {"SITE IDLE 60", "200 Idle time set"},
                            {}}),
    [](const auto& info) { return std::string(info.param.name); });

// RNTO without the 350 of RNFR would rename nothing or, after an earlier RNFR, the wrong
// file: a refused RNFR ends the rename there.
TEST_F(FtpSequence, RenameWhoseRnfrIsRefusedSendsNoRnto) {
    cli.SetHostFileName("old.txt");
    cli.SetLocalFileName("new.txt");
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password required")
        .expect("PASS pw")
        .reply("230 Logged in")
        .expect("RNFR old.txt")
        .reply("550 No such file");
    cli.ConnectAsync();
    ASSERT_TRUE(done()) << srv.report();
    // RenAsync is the rename on a connection already logged in: RNFR and RNTO under one request,
    // with no login before and no QUIT after.
    cli.RenAsync();
    ASSERT_TRUE(done(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].rq, ftpRenAsync);
    EXPECT_EQ(cli.reports[1].code, 550);
    EXPECT_EQ(cli.ErrorMessage(), "550 No such file");
    // Gives a wrongly sent RNTO time to reach the server before the last command is checked.
    testsupport::runEventsFor(50);
    EXPECT_EQ(srv.received().last(), "RNFR old.txt");
    EXPECT_TRUE(cli.Connected());
}

}  // namespace
