// The control connection, conversation by conversation against the scripted server:
// connecting and the greeting, how received bytes become reply lines, how a reply is
// judged, what is sent and shown, and how the connection ends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/socket_errors.h"
#include "recording_ftp_client.h"
#include "support/closed_port.h"

using namespace ftp;
using ftptest::RecordingFtpCli;
using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

// Tests write the server's script into srv first and then drive cli, since the script has to be
// waiting when the client connects. Requests are asynchronous: a starting call returns at once and
// the outcome arrives later as an entry in cli.reports, so a test waits for the report before it
// checks results.
class FtpControl : public ::testing::Test {
  protected:
    void SetUp() override { cli.useServer(srv); }

    // OpenAsync and wait for its report.
    void open() {
        cli.call([&] { cli.OpenAsync(); });
        ASSERT_TRUE(cli.waitReports(1)) << srv.report();
    }
    // OpenAsync that must succeed; the reports list starts empty afterwards.
    void openOk() {
        open();
        ASSERT_EQ(cli.reports[0].code, 0) << cli.ErrorMessage().toStdString();
        // With the lists empty, a test can count from zero after this: waitReports(1) means the
        // first report of its own request, displays begin with the command it sends, and states
        // begin with the first change that command causes.
        cli.reports.clear();
        cli.displays.clear();
        cli.states.clear();
    }
    // Run a single command request and wait for its report.
    template <typename F>
    const ftptest::RequestReport& run(F&& request) {
        // The count is taken before the request starts, so the new report is found at index before
        // however many earlier requests the test has made.
        const int before = cli.reports.size();
        cli.call(request);
        EXPECT_TRUE(cli.waitReports(before + 1)) << srv.report();
        // The function has to return a reference even when the wait runs out. This placeholder
        // serves then, and its code 0xFFFF matches no result the tests expect, so the caller's own
        // checks fail too.
        static ftptest::RequestReport none{ftpNone, 0xFFFF, fssDisconnected, false};
        // The reference points into cli.reports, so read it before another request appends to that
        // list.
        return cli.reports.size() > before ? cli.reports[before] : none;
    }

    // Members are destroyed in reverse order, so the client goes first and the server outlives the
    // connection made to it.
    ScriptedServer srv;
    RecordingFtpCli cli;
};

// ---- connecting and the greeting ----

TEST_F(FtpControl, GreetingOpensTheSession) {
    srv.greet("220 Service ready");
    open();
    EXPECT_EQ(cli.reports[0].rq, ftpOpenAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    // The report has to come after OpenAsync has returned, so a caller can finish its own work
    // before its handler runs.
    EXPECT_FALSE(cli.reports[0].insideStartingCall);
    // By the time the report fires the client is back in fssReady. The same state is the last
    // entry in the list below, after the greeting has been taken in fssGreeted.
    EXPECT_EQ(cli.reports[0].stateWhenFired, fssReady);
    EXPECT_EQ(cli.states,
              (QList<TFtpSessionState>{fssResolving, fssAwaitingGreeting, fssGreeted, fssReady}));
    EXPECT_TRUE(cli.Connected());
    EXPECT_EQ(cli.ReplyCode(), 220);
    EXPECT_EQ(cli.ReplyLine(), "220 Service ready");
    EXPECT_EQ(cli.FResolvedAddr, "127.0.0.1");
    // In displays "< " marks a received line, "> " a sent command, and "! " a note by the client
    // itself.
    EXPECT_EQ(cli.displays, QStringList{"< 220 Service ready"});
}

TEST_F(FtpControl, OnSessionConnectedFiresWhenTheGreetingArrives) {
    QList<std::uint16_t> connected;
    cli.OnSessionConnected = [&](TCustomFtpCli* c, std::uint16_t e) {
        // The event belongs to the greeting and not to the TCP connect. Fired at the connect it
        // would see fssAwaitingGreeting, and the pause before the greeting keeps the two moments
        // apart.
        EXPECT_EQ(static_cast<RecordingFtpCli*>(c)->FSessionState, fssGreeted);
        connected << e;
    };
    srv.pause(50).greet("220 Late but here");
    open();
    EXPECT_EQ(connected, QList<std::uint16_t>{0});
}

TEST_F(FtpControl, GreetingSplitAcrossReadsIsOneLine) {
    // The cuts fall inside the code, before the text and between CR and LF. No piece may be judged
    // or shown by itself: the line exists once the LF has arrived.
    srv.sendChunks({"22", "0", " Hello", "\r", "\n"}, 20);
    open();
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.ReplyCode(), 220);
    EXPECT_EQ(cli.ReplyLine(), "220 Hello");
    EXPECT_EQ(cli.displays, QStringList{"< 220 Hello"});
}

TEST_F(FtpControl, MultiLineGreetingEndsAtTheLineWithABlank) {
    QList<TFtpSessionState> statePerLine;
    // OnResponse runs for each line as it is taken, before the state moves on. Both lines
    // therefore see fssAwaitingGreeting, the closing "220 Ready" included.
    cli.OnResponse = [&](TCustomFtpCli*) { statePerLine << cli.FSessionState; };
    srv.greet("220-Welcome to the test server").pause(40).greet("220 Ready");
    open();
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(statePerLine, (QList<TFtpSessionState>{fssAwaitingGreeting, fssAwaitingGreeting}));
    EXPECT_EQ(cli.displays, (QStringList{"< 220-Welcome to the test server", "< 220 Ready"}));
    // ReplyText keeps the whole reply with a CR LF after each line, while ReplyLine holds just the
    // line taken last.
    EXPECT_EQ(cli.ReplyText(), "220-Welcome to the test server\r\n220 Ready\r\n");
}

TEST_F(FtpControl, Greeting421EndsTheRequestAndTheConnection) {
    srv.greet("421 Too many users").awaitClientClose();
    open();
    EXPECT_EQ(cli.reports[0].rq, ftpOpenAsync);
    EXPECT_EQ(cli.reports[0].code, 421);
    EXPECT_EQ(cli.ResultCode(), 421);
    EXPECT_EQ(cli.ReplyCode(), 421);
    EXPECT_EQ(cli.ErrorMessage(), "421 Too many users");
    EXPECT_FALSE(cli.Connected());
    // fssReady says that no request is running, not that a connection exists. After a failed open
    // the state is fssReady while Connected is false.
    EXPECT_EQ(cli.State(), fssReady);
    // The script finishes when the server sees the client's close, which may be a little after the
    // report, so this has to wait.
    EXPECT_TRUE(waitUntil([&] { return srv.finished(); })) << srv.report();
}

TEST_F(FtpControl, AlreadyConnectedIsRefused) {
    srv.greet("220 Ready");
    openOk();
    cli.OpenAsync();
    // The refusal arrives through OnError during the call itself, which is why it can be checked
    // without running events.
    EXPECT_EQ(cli.errors, QStringList{"FTP component already connected"});
    // Time for a wrong report to turn up. A refused call must not produce one later either.
    testsupport::runEventsFor(30);
    EXPECT_TRUE(cli.reports.isEmpty());
}

TEST_F(FtpControl, ConnectionTypeCannotChangeWhileConnected) {
    srv.greet("220 Ready");
    openOk();
    cli.SetConnectionType(ftpSocks5);
    EXPECT_EQ(cli.errors, QStringList{"FTP component connected"});
    // The refused setter must leave the client as it was: the type is still ftpDirect and passive
    // mode is off.
    EXPECT_EQ(cli.ConnectionType(), ftpDirect);
    EXPECT_FALSE(cli.PassiveMode());
}

TEST_F(FtpControl, ConnectRefusedReports10061) {
    cli.SetPort(QString::number(testsupport::closedPort()));
    open();
    EXPECT_EQ(cli.reports[0].rq, ftpOpenAsync);
    // Two numbers describe this failure. The report carries the socket error 10061, connection
    // refused, while ResultCode and ReplyCode carry 500, the code of the reply line the client
    // makes up to describe it.
    EXPECT_EQ(cli.reports[0].code, 10061);
    EXPECT_EQ(cli.ResultCode(), 500);
    EXPECT_EQ(cli.ReplyCode(), 500);
    EXPECT_EQ(cli.ReplyLine(),
              "500 " + platform::WSocketErrorDesc(10061) + " (Winsock error #10061)");
    EXPECT_EQ(cli.ErrorMessage(), cli.ReplyLine());
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
}

TEST_F(FtpControl, ConnectThatRaisesReports500WithTheExceptionText) {
    // A service name that cannot be turned into a port makes the connect raise instead of failing
    // later. The exception's class and text go into the made-up 500 line, and here the report
    // carries 500 as well.
    cli.SetPort("no-such-service");
    open();
    EXPECT_EQ(cli.reports[0].code, 500);
    EXPECT_EQ(cli.ResultCode(), 500);
    EXPECT_TRUE(cli.ReplyLine().startsWith("500 ESocketException: "))
        << cli.ReplyLine().toStdString();
    EXPECT_EQ(cli.ErrorMessage(), cli.ReplyLine());
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.Connected());
}

TEST_F(FtpControl, UnknownHostReportsTheLookupError) {
    // The top-level name "invalid" is reserved and does not resolve. How the lookup fails depends
    // on the resolver, for instance on whether the machine is online, so a range of codes is
    // accepted below.
    cli.SetHostName("no-such-host.invalid");
    cli.OpenAsync();
    // The resolver may try for a long time before it gives up, hence the longer wait.
    ASSERT_TRUE(cli.waitReports(1, 9000));
    const int code = cli.reports[0].code;
    EXPECT_GE(code, platform::WSAHOST_NOT_FOUND);
    EXPECT_LE(code, platform::WSANO_DATA);
    EXPECT_EQ(cli.ResultCode(), 500);
    EXPECT_TRUE(cli.ReplyLine().startsWith("500 "));
    EXPECT_TRUE(cli.ReplyLine().endsWith(" (Winsock error #" + QString::number(code) + ")"));
    EXPECT_EQ(cli.ErrorMessage(), cli.ReplyLine());
    EXPECT_EQ(cli.State(), fssReady);
}

// ---- cutting lines ----

TEST_F(FtpControl, TwoRepliesInOneReadAreTakenInOrder) {
    srv.greet("220 Ready").expect("SYST").reply(QStringList{"215 UNIX Type: L8", "211 extra"});
    openOk();
    QStringList seen;
    // The handler runs for both lines, also for the one that no request awaits, and ReplyLine
    // holds the line just taken each time.
    cli.OnResponse = [&](TCustomFtpCli*) { seen << cli.ReplyLine(); };
    const auto& r = run([&] { cli.SystAsync(); });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(seen, (QStringList{"215 UNIX Type: L8", "211 extra"}));
    // The second line came while nothing was awaited: shown, nothing else.
    EXPECT_EQ(cli.displays, (QStringList{"> SYST", "< 215 UNIX Type: L8", "< 211 extra"}));
    // "211 extra" must not complete a second request, so the count is checked again after some
    // more events.
    testsupport::runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 1);
}

struct LineEndCase {
    const char* name;
    // False gives the client an empty option set, so ftpAcceptLF is off whatever the default is.
    bool acceptLF;
    QList<QByteArray> chunks;  // what the server sends for CWD
    const char* replyLine;     // what the client takes
};

class FtpLineEnds : public FtpControl, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(FtpLineEnds, ReplyLineIsCutByTheRules) {
    const LineEndCase& c = GetParam();
    TFtpOptions opts;
    if (c.acceptLF) opts.insert(ftpAcceptLF);
    cli.SetOptions(opts);
    cli.SetHostDirName("pub");
    // The chunks are sent with a gap between them so that the client meets them in separate reads,
    // which matters for the cases that split the line or its terminator.
    srv.greet("220 Ready").expect("CWD pub").sendChunks(c.chunks, 20);
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(cli.ReplyLine(), c.replyLine);
    EXPECT_EQ(r.code, 0);
}

// The terminator is removed from the line, and extra CRs before the LF go with it. With the lone
// LF refused, "250 Done\n" followed by "more\r\n" is one line that keeps the LF inside. In
// TerminatorSplit the CR ends one read, and the line has to wait for the LF in the next.
INSTANTIATE_TEST_SUITE_P(
    Terminators, FtpLineEnds,
    ::testing::Values(
        LineEndCase{"LoneLFWithAcceptLF", true, {"250 Done\n"}, "250 Done"},
        LineEndCase{"CRCRLFLosesBothCRs", true, {"250 Done\r\r\n"}, "250 Done"},
        LineEndCase{"CRCRLFWithoutAcceptLF", false, {"250 Done\r\r\n"}, "250 Done"},
        // Without ftpAcceptLF a lone LF stays in the line until a CR LF comes.
        LineEndCase{"LoneLFWaitsForCRLF", false, {"250 Done\n", "more\r\n"}, "250 Done\nmore"},
        LineEndCase{"TerminatorSplit", false, {"250 Done\r", "\n"}, "250 Done"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpControl, WithoutAcceptLFALoneLFDoesNotEndTheReply) {
    cli.SetOptions({});
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").sendRaw("250 Done\n");
    openOk();
    // Called directly and not through run, which would wait for a report and fail when none came.
    cli.CwdAsync();
    testsupport::runEventsFor(100);
    EXPECT_TRUE(cli.reports.isEmpty());
    // The request is still open: the bytes are held as an unfinished line, and nothing has been
    // judged.
    EXPECT_EQ(cli.State(), fssAwaitingReply);
}

// Inside a multi-line reply only its own code followed by a blank ends it; lines that
// begin with other digits, or with its code and no blank, are text.
TEST_F(FtpControl, MultiLineReplyEndsOnlyAtItsOwnCodeFollowedByABlank) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready")
        .expect("CWD pub")
        .reply(QStringList{"250-Directory changed", "2024 maintenance", "550 not the end",
                           "2500 no", "250-still", "250 Done"})
        .expect("SYST")
        .reply("215 UNIX");
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(cli.ReplyCode(), 250);
    EXPECT_EQ(cli.ReplyLine(), "250 Done");
    // Every line is shown as it came, but the verdict rests on "250 Done". "2500 no" starts with
    // the right digits and fails on its fourth character, and "550 not the end" would be a refusal
    // if it were judged by itself.
    EXPECT_EQ(cli.displays,
              (QStringList{"> CWD pub", "< 250-Directory changed", "< 2024 maintenance",
                           "< 550 not the end", "< 2500 no", "< 250-still", "< 250 Done"}));
    // The next command gets its own reply, not a line left over from the last one.
    const auto& syst = run([&] { cli.SystAsync(); });
    EXPECT_EQ(syst.code, 0);
    EXPECT_EQ(cli.ReplyLine(), "215 UNIX");
}

TEST_F(FtpControl, Greeting120IsFollowedByWaitingForThe220) {
    // A 120 announces a delay and is not the final greeting. The open goes on waiting, so there is
    // one report, made after the 220.
    srv.greet("120 Service ready in 1 minute").pause(40).greet("220 Ready");
    open();
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.ReplyCode(), 220);
    EXPECT_TRUE(cli.Connected());
    EXPECT_EQ(cli.displays, (QStringList{"< 120 Service ready in 1 minute", "< 220 Ready"}));
}

// A reply longer than the display's share: its first lines, one line for the rest, and
// its last line; the reply itself is whole in ReplyText.
TEST_F(FtpControl, ALongReplyShowsItsFirstLinesAndCountsTheRest) {
    QStringList lines{"211-Status follows"};
    // A line is a blank, three digits, 394 filler bytes and CR LF: 1 + 3 + 394 + 2 = 400. The
    // leading blank keeps it from looking like a reply code.
    const QString filler(394, QLatin1Char('x'));  // 400 bytes with the number and CR LF
    for (int i = 1; i < 150; ++i) lines << QStringLiteral(" %1").arg(i, 3, 10, QChar('0')) + filler;
    // The reply now has 1 + 149 + 1 = 151 lines and 20 + 149 * 400 + 9 = 59629 bytes, which stays
    // below the 65536 at which a reply is cut.
    lines << "211 End";
    srv.greet("220 Ready").expect("SYST").reply(lines);
    openOk();
    const auto& r = run([&] { cli.SystAsync(); });
    EXPECT_EQ(r.code, 211);  // not SYST's 215, which does not matter here
    EXPECT_TRUE(cli.Connected());
    EXPECT_EQ(cli.ReplyText(), lines.join("\r\n") + "\r\n");
    ASSERT_EQ(cli.displays.size(), 1 + kReplyLinesShown + 2);
    // Entry 0 is "> SYST", so reply line n, counted from 1, sits at index n and index 100 holds
    // lines[99].
    EXPECT_EQ(cli.displays[kReplyLinesShown], "< " + lines[kReplyLinesShown - 1]);
    EXPECT_EQ(cli.displays[kReplyLinesShown + 1],
              "! 50 more lines of the reply not shown (20000 bytes)");
    EXPECT_EQ(cli.displays.last(), "< 211 End");
}

// A reply that never ends (a multi-line reply without its last line) is cut at 64 KiB:
// the request ends with 500, the connection is dropped, and the display holds the
// first lines and one line for the rest.
class FtpReplyFlood : public FtpControl, public ::testing::WithParamInterface<bool> {};

TEST_P(FtpReplyFlood, IsCutAt64KiBAndEndsTheRequestAndTheConnection) {
    const bool inGreeting = GetParam();
    const QByteArray code = inGreeting ? "220" : "211";
    QByteArray flood = code + "-" + QByteArray(94, 'o') + "\r\n";  // 100 bytes a line
    for (int i = 0; i < 3000; ++i) flood += " " + QByteArray(97, 'f') + "\r\n";
    ASSERT_EQ(flood.size(), 300100);
    if (inGreeting) {
        // The server stalls and keeps its end open, so the close checked below must come from the
        // client.
        srv.sendRaw(flood).stall();
        open();
    } else {
        srv.greet("220 Ready").expect("SYST").sendRaw(flood).stall();
        openOk();
        run([&] { cli.SystAsync(); });
    }
    // One report in both cases, because openOk has emptied the list before SYST is sent.
    ASSERT_EQ(cli.reports.size(), 1);
    EXPECT_EQ(cli.reports[0].code, 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 Reply too long");
    EXPECT_EQ(cli.ReplyLine(), "500 Reply too long");
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    // 656 lines of 100 bytes pass 65536; the first 100 are shown.
    const int commandLines = inGreeting ? 0 : 1;
    ASSERT_EQ(cli.displays.size(), commandLines + kReplyLinesShown + 1);
    EXPECT_EQ(cli.displays.last(),
              "! Reply too long: 556 more lines not shown (55600 bytes), connection closed");
    // What remains of the flood, and the close itself, must not end the request a second time.
    testsupport::runEventsFor(50);
    EXPECT_EQ(cli.reports.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Where, FtpReplyFlood, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Greeting" : "Reply"; });

TEST_F(FtpControl, ReplyTextIsEmptiedByTheNextCommand) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("SYST").reply("215 UNIX").expect("CWD pub").reply("250 OK");
    openOk();
    run([&] { cli.SystAsync(); });
    run([&] { cli.CwdAsync(); });
    EXPECT_EQ(cli.ReplyText(), "250 OK\r\n");
}

// ---- over-long lines and zero bytes ----

TEST_F(FtpControl, OverLongReplyLineEndsTheRequestWith500) {
    cli.SetHostDirName("pub");
    // 6006 bytes, more than the 4095 the line buffer holds. The line begins with a code that CWD
    // accepts, but a line that cannot be taken whole is not judged at all.
    const QByteArray longLine = "250 " + QByteArray(6000, 'y') + "\r\n";
    srv.greet("220 Ready").expect("CWD pub").sendRaw(longLine);
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.rq, ftpCwdAsync);
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(cli.ResultCode(), 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 Reply line too long");
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    // The part already received is dropped along with the connection, so nothing of it can run
    // into a later reply.
    EXPECT_EQ(cli.FReplyReader.count(), 0);
}

TEST_F(FtpControl, LongestLineThatFitsIsStillTaken) {
    cli.SetHostDirName("pub");
    // 4095 bytes with CR LF: exactly what the buffer holds.
    const QByteArray line = "250 " + QByteArray(4095 - 6, 'z') + "\r\n";
    ASSERT_EQ(line.size(), platform::TReplyLineBuffer::kMaxData);
    srv.greet("220 Ready").expect("CWD pub").sendRaw(line);
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.code, 0);
    // The 4095 bytes less the CR LF. One byte more would no longer fit in the buffer.
    EXPECT_EQ(cli.ReplyLine().size(), 4093);
    EXPECT_TRUE(cli.Connected());
}

TEST_F(FtpControl, ZeroByteInControlDataEndsTheRequestWith500) {
    cli.SetHostDirName("pub");
    // The length is passed because a QByteArray made from a plain C string would stop at the first
    // zero. The bytes before the zero would make an acceptable reply, and the request must fail
    // all the same.
    srv.greet("220 Ready").expect("CWD pub").sendRaw(QByteArray("250 OK\0 hidden\r\n", 17));
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 Reply contains a zero byte");
    EXPECT_FALSE(cli.Connected());
}

TEST_F(FtpControl, ZeroByteInTheGreetingEndsTheOpen) {
    // Here the zero stands right after the code, where a blank or a hyphen belongs.
    srv.sendRaw(QByteArray("220\0Hi\r\n", 8));
    open();
    EXPECT_EQ(cli.reports[0].code, 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 Reply contains a zero byte");
    EXPECT_EQ(cli.State(), fssReady);
}

// ---- judging replies ----

struct AcceptCase {
    const char* name;
    bool cwd;  // CWD (200, 250, 257) or ABOR (empty list)
    // When the reply is refused, this is also the text expected in ErrorMessage.
    const char* reply;
    // The code expected in the report, where 0 means the reply was accepted.
    int code;
};

class FtpAcceptCodes : public FtpControl, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(FtpAcceptCodes, ReplyIsJudgedByTheCommandsList) {
    const AcceptCase& c = GetParam();
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect(c.cwd ? "CWD pub" : "ABOR").reply(c.reply);
    openOk();
    const auto& r = run([&] {
        if (c.cwd)
            cli.CwdAsync();
        else
            cli.AbortXferAsync();
    });
    // With a list, a code passes if it is in the list: 331 is refused for CWD although it is no
    // error code. With an empty list, codes below 500 pass, so 350 and even 499 give 0 while 500
    // is reported. ErrorMessage stays empty on success.
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(cli.ResultCode(), c.code);
    EXPECT_EQ(cli.ErrorMessage(), c.code ? QString::fromLatin1(c.reply) : QString());
}

INSTANTIATE_TEST_SUITE_P(Lists, FtpAcceptCodes,
                         ::testing::Values(AcceptCase{"Cwd250", true, "250 OK", 0},
                                           AcceptCase{"Cwd257", true, "257 \"/pub\" is current", 0},
                                           AcceptCase{"Cwd550", true, "550 No such directory", 550},
                                           AcceptCase{"Cwd331NotListed", true, "331 Odd", 331},
                                           AcceptCase{"EmptyList350", false, "350 Whatever", 0},
                                           AcceptCase{"EmptyList499", false, "499 Still fine", 0},
                                           AcceptCase{"EmptyList500", false, "500 Syntax error",
                                                      500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpControl, AcceptedCodesAreKeptWithAClosingZero) {
    // The missing reply keeps the request running, so the codes are read while they are in force.
    srv.greet("220 Ready").expect("SYST").stall();
    openOk();
    cli.SystAsync();
    EXPECT_EQ(cli.FAcceptCodes[0], 215);
    // The zero ends the list, so a shorter list must write it anew or codes from an earlier
    // command would still count.
    EXPECT_EQ(cli.FAcceptCodes[1], 0);
}

TEST_F(FtpControl, CwdReplyFillsPathResult) {
    cli.SetHostDirName("/pub/new");
    srv.greet("220 Ready")
        .expect("CWD /pub/new")
        .reply("250 \"/pub/\"\"new\"\"\" is the current directory");
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.code, 0);
    // The path is what stands between the outer quotes, and a doubled quote inside stands for one.
    // After /pub/ the pair gives a quote, new follows, the next pair gives another, and the single
    // quote left over closes the path.
    EXPECT_EQ(cli.PathResult(), "/pub/\"new\"");
}

TEST_F(FtpControl, CwdReplyWithoutQuotesEmptiesPathResult) {
    cli.SetHostDirName("a");
    srv.greet("220 Ready")
        .expect("CWD a")
        .reply("250 \"/a\" ok")
        .expect("CWD a")
        .reply("250 CWD command successful");
    openOk();
    run([&] { cli.CwdAsync(); });
    EXPECT_EQ(cli.PathResult(), "/a");
    run([&] { cli.CwdAsync(); });
    // An accepted reply without a quoted path clears the result, so the "/a" of the first command
    // cannot be taken for the new directory.
    EXPECT_EQ(cli.PathResult(), QString());
}

TEST_F(FtpControl, FailedCwdLeavesPathResult) {
    cli.SetHostDirName("a");
    srv.greet("220 Ready")
        .expect("CWD a")
        .reply("250 \"/a\"")
        .expect("CWD a")
        .reply("550 \"/b\" no");
    openOk();
    run([&] { cli.CwdAsync(); });
    run([&] { cli.CwdAsync(); });
    // The refused reply carries a quoted path too, but "/b" is not read from it, because the path
    // is taken from accepted replies.
    EXPECT_EQ(cli.PathResult(), "/a");
}

// ---- sending and showing ----

TEST_F(FtpControl, PasswordIsNeverShownOrTraced) {
    platform::TTraceLogger logger;
    QStringList trace;
    logger.LogOptions = 0xFFFF;  // every option
    logger.OnDebugLog = [&](platform::TLogOption, const QString& l) { trace << l; };
    cli.SetTraceLogger(&logger);
    cli.SetUserName("bob");
    cli.SetPassWord("Tr1cky-S3cret");
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password")
        .expect("PASS Tr1cky-S3cret")
        .reply("230 In");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1)) << srv.report();
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_TRUE(cli.displays.contains("> PASS ***"));
    // Searching for the beginning of the password also catches a line that shows it cut short. All
    // three places where text can surface are searched: the display, the trace with every option
    // on, and the errors.
    for (const QString& line : cli.displays + trace + cli.errors)
        EXPECT_FALSE(line.contains("Tr1cky")) << line.toStdString();
    // The server did get the real password.
    EXPECT_TRUE(srv.received().contains("PASS Tr1cky-S3cret"));
}

TEST_F(FtpControl, ReceivedLinesAreTracedNotDisplayedTwice) {
    platform::TTraceLogger logger;
    QStringList trace;
    logger.LogOptions = platform::logBit(platform::loProtSpecDump);
    logger.OnDebugLog = [&](platform::TLogOption, const QString& l) { trace << l; };
    cli.SetTraceLogger(&logger);
    srv.greet("220 Ready");
    open();
    // The trace sets the line between bars, and with its own CR LF, so blanks at either end can be
    // seen. The display has its usual form and holds the line once.
    EXPECT_TRUE(trace.contains(">|220 Ready|\r\n"));
    EXPECT_EQ(cli.displays, QStringList{"< 220 Ready"});
}

TEST_F(FtpControl, EachStateChangeIsTracedFromTheStateItLeaves) {
    platform::TTraceLogger logger;
    QStringList trace;
    logger.LogOptions = platform::logBit(platform::loProtSpecDump);
    logger.OnDebugLog = [&](platform::TLogOption, const QString& l) {
        if (l.startsWith("state ")) trace << l;
    };
    cli.SetTraceLogger(&logger);
    srv.greet("220 Ready").expect("SYST").reply("215 UNIX Type: L8");
    // Uses open and not openOk, which would clear cli.states, and the chain built below needs the
    // changes from the very first one on.
    open();
    run([&] { cli.SystAsync(); });

    // Guards trace.first(), which must not be called on an empty list.
    ASSERT_GE(trace.size(), 2);
    EXPECT_EQ(trace.first(), "state fssReady -> fssResolving");
    QStringList expected;
    TFtpSessionState from = fssReady;
    // Rebuilds the trace from the recorded states by pairing each with the one before it, starting
    // at fssReady. The first two lines are "state fssReady -> fssResolving" and "state
    // fssResolving -> fssAwaitingGreeting". A change traced after the state was overwritten would
    // name the new state on both sides.
    for (TFtpSessionState to : cli.states) {
        expected << QStringLiteral("state %1 -> %2").arg(toString(from), toString(to));
        from = to;
    }
    EXPECT_EQ(trace, expected);
    for (const QString& d : cli.displays) EXPECT_FALSE(d.startsWith("state "));
}

TEST_F(FtpControl, CommandIsSentWithCRLFAndShown) {
    srv.greet("220 Ready").expect("SYST").reply("215 UNIX Type: L8");
    openOk();
    run([&] { cli.SystAsync(); });
    // The CR LF goes over the wire but is left out of the displayed command.
    EXPECT_TRUE(srv.receivedBytes().endsWith("SYST\r\n"));
    EXPECT_EQ(cli.displays.first(), "> SYST");
}

TEST_F(FtpControl, NotReadyWhileAReplyIsAwaitedButTheCommandStillCompletes) {
    cli.SetHostDirName("pub");
    // The pause keeps the CWD reply outstanding while SYST is tried.
    srv.greet("220 Ready").expect("CWD pub").pause(80).reply("250 OK");
    openOk();
    cli.CwdAsync();
    cli.call([&] { cli.SystAsync(); });
    EXPECT_EQ(cli.errors, QStringList{"FTP component not ready"});
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].rq, ftpCwdAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    testsupport::runEventsFor(50);
    EXPECT_EQ(cli.reports.size(), 1);
    // The refused command must not reach the server, where its reply would be taken for that of a
    // later request.
    EXPECT_FALSE(srv.received().contains("SYST"));
}

// The refusal is the new request's: the running one still reads its reply as its own.
TEST_F(FtpControl, ACommandRefusedMeanwhileLeavesTheRunningOneWhatItReads) {
    cli.SetHostFileName("big.iso");
    // SYST accepts 215 alone, so if the refused call had replaced the running request's list, this
    // 213 would be reported as an error. The size is above 4294967295 and so also shows that it is
    // not cut to 32 bits.
    srv.greet("220 Ready").expect("SIZE big.iso").pause(80).reply("213 5000000000");
    openOk();
    cli.SizeAsync();
    cli.call([&] { cli.SystAsync(); });
    EXPECT_EQ(cli.errors, QStringList{"FTP component not ready"});
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].rq, ftpSizeAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.RemoteSize(), 5000000000LL);
}

TEST_F(FtpControl, NotReadyRaisesWithoutOnError) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").pause(50).reply("250 OK");
    openOk();
    cli.CwdAsync();
    // Removed after CWD has started. With no OnError to take it, the refusal is thrown to the
    // caller of SystAsync, and the running CWD still completes.
    cli.OnError = nullptr;
    EXPECT_THROW(cli.SystAsync(), FtpException);
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].code, 0);
}

TEST_F(FtpControl, MissingReplyHandlerIsAProgramError) {
    srv.greet("220 Ready").expect("SYST").reply("215 UNIX");
    openOk();
    cli.SystAsync();
    // FNext is the step that handles the awaited reply. Clearing it while SYST is under way makes
    // the reply arrive with nothing to pass it to.
    cli.FNext = nullptr;
    ASSERT_TRUE(cli.waitErrors(1));
    EXPECT_EQ(cli.errors, QStringList{"Program error: FNext is nil"});
    // The line is not left behind as if it had been taken as a reply.
    EXPECT_EQ(cli.ReplyLine(), QString());
}

// ---- the end of the connection ----

TEST_F(FtpControl, QuitEndsWhenTheConnectionHasClosed) {
    QList<std::uint16_t> closed;
    cli.OnSessionClosed = [&](TCustomFtpCli*, std::uint16_t e) { closed << e; };
    srv.greet("220 Ready").expect("QUIT").reply("221 Goodbye").awaitClientClose();
    openOk();
    const auto& r = run([&] { cli.QuitAsync(); });
    EXPECT_EQ(r.rq, ftpQuitAsync);
    EXPECT_EQ(r.code, 0);
    // Already filled when the report has come, because the request waits for the close and not
    // just for the 221.
    EXPECT_EQ(closed, QList<std::uint16_t>{0});
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    // The disconnect comes between the reply and fssReady, so a new open started from the report
    // finds the old connection gone.
    EXPECT_EQ(cli.states,
              (QList<TFtpSessionState>{fssAwaitingReply, fssDisconnected, fssStepReady, fssReady}));
    EXPECT_TRUE(waitUntil([&] { return srv.finished(); })) << srv.report();
}

TEST_F(FtpControl, QuitAnsweredOtherwiseReportsThatCode) {
    srv.greet("220 Ready").expect("QUIT").reply("500 What?").awaitClientClose();
    openOk();
    const auto& r = run([&] { cli.QuitAsync(); });
    // The refusal is reported, yet the connection is closed as after a 221.
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 What?");
    EXPECT_FALSE(cli.Connected());
}

TEST_F(FtpControl, ServerClosingDuringACommandFailsIt) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").close();
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.rq, ftpCwdAsync);
    EXPECT_EQ(r.code, 500);
    // No reply came, so the client makes one up. The 500 and its text are its own, not the
    // server's.
    EXPECT_EQ(cli.ErrorMessage(), "500 Control connection closed.");
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
}

TEST_F(FtpControl, ServerClosingAfterAnEarlierRefusalFailsWithTheClose) {
    // The code of the previous, refused command must not stand in for the missing reply.
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").reply("550 No such directory");
    srv.expect("CWD pub").close();
    openOk();
    ASSERT_EQ(run([&] { cli.CwdAsync(); }).code, 550);
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(cli.ResultCode(), 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 Control connection closed.");
    EXPECT_EQ(cli.ReplyLine(), "500 Control connection closed.");
}

TEST_F(FtpControl, ConnectionResetDuringACommandReports500WithTheSocketError) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").reset();
    openOk();
    const auto& r = run([&] { cli.CwdAsync(); });
    EXPECT_EQ(r.code, 500);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("500 Control connection closed. "))
        << cli.ErrorMessage().toStdString();
    // Unlike a failed connect, the report carries 500 and the socket error stands in the text.
    // Checking just the first digits admits 10054, connection reset, as well as its neighbour
    // 10053.
    EXPECT_TRUE(cli.ErrorMessage().contains("(Winsock error #100"));
}

TEST_F(FtpControl, ServerClosingBeforeTheGreetingFailsTheOpen) {
    srv.close();
    open();
    EXPECT_EQ(cli.reports[0].code, 500);
    // The close ends the open in the same way as it ends a command, although no reply line has
    // come on this connection.
    EXPECT_EQ(cli.ErrorMessage(), "500 Control connection closed.");
    EXPECT_EQ(cli.State(), fssReady);
}

TEST_F(FtpControl, ServerClosingWhileIdleIsNoNewReport) {
    QList<std::uint16_t> closed;
    cli.OnSessionClosed = [&](TCustomFtpCli*, std::uint16_t e) { closed << e; };
    // The pause lets openOk finish first, so the close meets a client with no request running.
    srv.greet("220 Ready").pause(30).close();
    openOk();
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }));
    testsupport::runEventsFor(30);
    // OnSessionClosed tells of the close. A report belongs to a request, and there is none to end.
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_FALSE(cli.Connected());
    // Afterwards a command says so.
    cli.SetHostDirName("pub");
    cli.CwdAsync();
    EXPECT_EQ(cli.errors, QStringList{"FTP component not connected"});
}

TEST_F(FtpControl, AbortDuringACommandIsReportedAsAborted) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").stall();
    openOk();
    cli.CwdAsync();
    // Waits until the server has the command, so the abort falls while the reply is awaited and
    // not before the sending.
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("CWD pub"); }));
    cli.Abort();
    // Checked before any more events run: Abort itself closes the connection and restores the
    // state.
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.Connected());
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].rq, ftpCwdAsync);
    EXPECT_EQ(cli.reports[0].code, 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Operation aborted.");
    // The closing of the socket must not end the aborted request again.
    testsupport::runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 1);
}

TEST_F(FtpControl, AbortAfterAnEarlierRefusalIsReportedAsAborted) {
    cli.SetHostDirName("pub");
    srv.greet("220 Ready").expect("CWD pub").reply("550 No such directory");
    srv.expect("CWD pub").stall();
    openOk();
    ASSERT_EQ(run([&] { cli.CwdAsync(); }).code, 550);
    cli.CwdAsync();
    // Both commands have the same text, so the test counts them; a search for "CWD pub" would
    // already be satisfied by the first.
    ASSERT_TRUE(waitUntil([&] { return srv.received().size() == 2; })) << srv.report();
    cli.Abort();
    ASSERT_TRUE(cli.waitReports(2));
    EXPECT_EQ(cli.reports[1].code, 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Operation aborted.");
}

TEST_F(FtpControl, AbortDuringTheLookupEndsEverythingSilently) {
    srv.greet("220 Ready");
    cli.OpenAsync();
    ASSERT_EQ(cli.State(), fssResolving);
    cli.Abort();
    // Time for the answer of the lookup to arrive. It must be ignored: no connect may follow from
    // it, as the connection count shows, and unlike an abort after the lookup this one gives no
    // report.
    testsupport::runEventsFor(150);
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_EQ(srv.connectionCount(), 0);
}

TEST_F(FtpControl, AbortBeforeTheGreetingIsReportedAsAborted) {
    srv.pause(2000).greet("220 Too late");
    cli.OpenAsync();
    // Connected turns true with the TCP connection, before any greeting, so the abort falls in
    // between.
    ASSERT_TRUE(waitUntil([&] { return cli.Connected(); })) << srv.report();
    cli.Abort();
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].rq, ftpOpenAsync);
    EXPECT_EQ(cli.reports[0].code, 426);
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.Connected());
}

// A loopback listener whose accept queue is already full: the kernel leaves a further
// connect to it unanswered, so that connect stays under way until it is given up.
class FullListener {
  public:
    FullListener() {
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one.
        // getsockname then writes the chosen port back into the same structure, where the filler's
        // connect uses it.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t len = sizeof a;
        ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
              ::listen(listener_, 0) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // On Linux a backlog of 0 still leaves room for one connection. The kernel completes this
        // one without an accept, and since nothing here calls accept it keeps the place for as
        // long as the object lives.
        ok_ = ok_ && filler_ >= 0 &&
              ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~FullListener() {
        // The constructor may have failed part way, so just the sockets that were opened are
        // closed.
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
    }
    // A copy would close the same descriptors a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    bool ok() const { return ok_; }
    quint16 port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
    bool ok_ = false;
};

TEST(FtpControlAbort, AbortWhileTheConnectIsUnderWayReportsTheRequestOnce) {
    const struct {
        const char* name;
        void (TCustomFtpCli::*start)();
        TFtpRequest reported;
    } cases[] = {
        {"OpenAsync", &TCustomFtpCli::OpenAsync, ftpOpenAsync},
        {"ConnectAsync", &TCustomFtpCli::ConnectAsync, ftpConnectAsync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the client, so it is destroyed after it and the queue stays full for the
        // whole case.
        FullListener full;
        ASSERT_TRUE(full.ok());
        RecordingFtpCli cli;
        cli.SetHostName("127.0.0.1");
        cli.SetPort(QString::number(full.port()));
        cli.SetUserName("bob");
        cli.SetPassWord("pw");
        (cli.*c.start)();
        // fssAwaitingGreeting is entered when the connect starts, not when it succeeds, so the
        // state alone does not show that a connection exists.
        ASSERT_TRUE(waitUntil([&] { return cli.State() == fssAwaitingGreeting; }));
        // A connect that could succeed or be refused on loopback would have done so in this time.
        // The two checks that follow make sure the abort meets one that is still pending.
        testsupport::runEventsFor(100);
        ASSERT_EQ(cli.State(), fssAwaitingGreeting);
        ASSERT_FALSE(cli.Connected()) << "the connect must still be under way";

        cli.Abort();
        EXPECT_EQ(cli.State(), fssReady);
        ASSERT_TRUE(cli.waitReports(1));
        // ConnectAsync opens the connection as its first step, but the report must name the
        // request the caller made and not the open inside it.
        EXPECT_EQ(cli.reports[0].rq, c.reported);
        EXPECT_EQ(cli.reports[0].code, 426);
        EXPECT_EQ(cli.reports[0].stateWhenFired, fssReady);
        EXPECT_EQ(cli.ErrorMessage(), "426 Operation aborted.");
        EXPECT_EQ(cli.ResultCode(), 426);
        testsupport::runEventsFor(100);
        EXPECT_EQ(cli.reports.size(), 1);
        EXPECT_TRUE(cli.errors.isEmpty()) << cli.errors.join('|').toStdString();
    }
}

TEST_F(FtpControl, ExceptionInAHandlerDuringTheConversationAbortsTheSession) {
    bool bg = false;
    cli.OnBgException = [&](TCustomFtpCli*, const std::exception&, bool&) { bg = true; };
    srv.greet("220 Ready");
    // The handler throws from an event, where no caller of OpenAsync can catch it. The exception
    // goes to OnBgException instead, and the session is ended so that it does not go on half
    // handled.
    cli.OnRequestDone = [](TCustomFtpCli*, TFtpRequest, std::uint16_t) {
        throw FtpException("late failure");
    };
    cli.OpenAsync();
    ASSERT_TRUE(waitUntil([&] { return bg; }));
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
}

// ---- the proxy form of USER ----

struct ProxyCase {
    const char* name;
    // The port of the real server behind the proxy, as the user would set it: a number or a
    // service name.
    const char* port;
    const char* userLine;
};

class FtpProxyUser : public FtpControl, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(FtpProxyUser, UserNamesTheRealServer) {
    const ProxyCase& c = GetParam();
    // Has to come before the connection, as the type cannot be changed while connected.
    cli.SetConnectionType(ftpProxy);
    // The scripted server plays the proxy, so the client connects to this host and port. The host
    // name and port set below appear just in the USER line.
    cli.SetProxyServer(srv.host());
    cli.SetProxyPort(QString::number(srv.port()));
    cli.SetHostName("ftp.example.org");  // never looked up: the proxy is
    cli.SetPort(c.port);
    cli.SetUserName("bob");
    // A 230 to USER means no password is wanted, so the script expects no PASS. The account is
    // still sent, and its 202 counts as success.
    srv.greet("220 Proxy ready").expect(c.userLine).reply("230 Logged in");
    cli.SetAccount("acct");
    srv.expect("ACCT acct").reply("202 Not needed");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1)) << srv.report();
    EXPECT_EQ(cli.reports[0].code, 0);
    // value(0) gives an empty string if nothing was received, so the check fails instead of
    // indexing an empty list.
    EXPECT_EQ(srv.received().value(0), c.userLine);
}

// The port is added to the user name when it differs from the FTP default. "21" and "ftp" in
// either case mean that default and add nothing, while 2121 gives ":2121" after the host.
INSTANTIATE_TEST_SUITE_P(
    Ports, FtpProxyUser,
    ::testing::Values(ProxyCase{"Port2121", "2121", "USER bob@ftp.example.org:2121"},
                      ProxyCase{"ServiceNameUpper", "FTP", "USER bob@ftp.example.org"},
                      ProxyCase{"ServiceName", "ftp", "USER bob@ftp.example.org"},
                      ProxyCase{"Port21", "21", "USER bob@ftp.example.org"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
