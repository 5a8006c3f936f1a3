// Connecting, the greeting, the reply engine, QUIT, closes and Abort.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QDir>
#include <QRegularExpression>

#include "platform/message_window.h"
#include "smtp_fixture.h"

namespace smtp {
namespace {

using testsupport::runEventsFor;

// Adds nothing to the fixture; it gives these tests their own suite name and serves as base of
// SmtpReplyFault. A client begins unconnected here, so each test that needs a session calls
// connectClient() or greets and connects itself.
class SmtpConnection : public SmtpClientTest {};

// The descriptor of this process's connection to the given local port, or -1.
int connectionToPort(quint16 port) {
    // On Linux each entry in this directory is named after an open descriptor number, which is why
    // the name can be turned into the descriptor with toInt().
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        const int fd = entry.toInt();
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // getpeername fails for plain files and listening sockets, so those drop out. Comparing
        // the peer's port, not the local one, selects the client's end: an accepted socket has the
        // client's own port as its peer. sin_port is in network byte order, hence ntohs.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

// Pins the values a caller gets without setting anything. It builds its own client because the
// fixture's may already have been given a host, port or sign-on.
TEST_F(SmtpConnection, DefaultsOfAFreshClient) {
    TSmtpCli fresh;
    EXPECT_EQ(fresh.ShareMode(), smtpShareDenyWrite);
    EXPECT_EQ(fresh.LocalAddr, "0.0.0.0");
    EXPECT_EQ(fresh.Port, "smtp");
    EXPECT_EQ(fresh.AuthType, smtpAuthNone);
    EXPECT_EQ(fresh.CharSet, "iso-8859-1");
    EXPECT_EQ(fresh.ContentType(), smtpPlainText);
    EXPECT_EQ(fresh.DefaultEncoding, smtpEnc7bit);
    EXPECT_TRUE(fresh.Allow8bitChars);
    EXPECT_FALSE(fresh.FoldHeaders);
    EXPECT_FALSE(fresh.OwnHeaders);
    EXPECT_EQ(fresh.State(), smtpReady);
    EXPECT_EQ(fresh.HdrPriority, smtpPriorityNone);
    EXPECT_EQ(fresh.SendMode, smtpToSocket);
    EXPECT_TRUE(fresh.ErrorMessage().isEmpty());
}

// Each command waits for its reply, and the short last segment of a message must not
// wait for the acknowledgement of the lines before it.
TEST_F(SmtpConnection, TheConnectionSendsEachSegmentAtOnce) {
    // A fatal failure inside a helper returns only from the helper; the wrapper makes it end this
    // test too, before the descriptor lookup runs without a connection.
    ASSERT_NO_FATAL_FAILURE(connectClient());
    const int fd = connectionToPort(server.port());
    ASSERT_GE(fd, 0);
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    // The option is off on a new TCP socket by default, so a non-zero value shows that the client
    // turned it on.
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(SmtpConnection, ShareModeIsKeptAsShareFlags) {
    // Every mode must come back as itself, so no two of them may be stored as the same flags.
    for (TSmtpShareMode m : {smtpShareCompat, smtpShareExclusive, smtpShareDenyWrite,
                             smtpShareDenyRead, smtpShareDenyNone}) {
        client.SetShareMode(m);
        EXPECT_EQ(client.ShareMode(), m) << toString(m);
    }
}

TEST_F(SmtpConnection, EnumerationOrdinalsAreFixed) {
    // The job's log prints request ordinals.
    EXPECT_EQ(int(smtpConnect), 0);
    // Inserting or removing a request ahead of one of these would shift its number and fail here.
    // The names returned by toString are pinned as well, since other tests compare events and
    // states through them.
    EXPECT_EQ(int(smtpHelo), 1);
    EXPECT_EQ(int(smtpMailFrom), 2);
    EXPECT_EQ(int(smtpRcptTo), 4);
    EXPECT_EQ(int(smtpData), 5);
    EXPECT_EQ(int(smtpQuit), 6);
    EXPECT_EQ(int(smtpEhlo), 10);
    EXPECT_EQ(int(smtpAuth), 11);
    EXPECT_STREQ(toString(smtpWaitingResponse), "smtpWaitingResponse");
    EXPECT_STREQ(toString(smtpAuthCramSha1), "smtpAuthCramSha1");
}

// A hyphen after the code means more lines follow, a space marks the last. Both lines are
// displayed, but the connect request completes on the second, and that is the one LastResponse
// keeps.
TEST_F(SmtpConnection, ATwoLineGreetingIsAcceptedOnItsLastLine) {
    server.greet(QStringList{"220-mail.test first line", "220 mail.test second line"});
    const Report r = run([&] { client.Connect(); });
    EXPECT_EQ(r.rq, smtpConnect);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(display, (QStringList{"< 220-mail.test first line", "< 220 mail.test second line"}));
    EXPECT_EQ(events, (QStringList{"connected 0", "done smtpConnect 0"}));
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_EQ(client.LastResponse(), "220 mail.test second line");
}

TEST_F(SmtpConnection, TheReportIsPostedNeverGivenInsideTheCall) {
    server.greet(kGreeting);
    // No events run between Connect and the next check, so a report found there could only have
    // been given inside the call. The later spell of event handling leaves room for a duplicate to
    // show up.
    client.Connect();
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(waitReports(1));
    runEventsFor(50);
    EXPECT_EQ(reports.size(), 1u);
}

// The request reports 10004, the code of a lost connection, not the server's 554, which survives
// only in the error text. The TCP connection was made, yet no "connected" event appears: it is
// held back until the greeting is accepted.
TEST_F(SmtpConnection, ARefusedGreetingClosesAndReportsTheClose) {
    server.greet("554 no service for you");
    const Report r = run([&] { client.Connect(); });
    EXPECT_EQ(r.rq, smtpConnect);
    EXPECT_EQ(r.code, 10004);
    EXPECT_EQ(r.errorMessage, "554 no service for you");
    EXPECT_EQ(events, (QStringList{"closed 0", "done smtpConnect 10004"}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.clientClosed(); }));
    EXPECT_EQ(client.State(), smtpReady);
}

TEST_F(SmtpConnection, AGreetingSplitAtEveryByteIsStillOneGreeting) {
    // With one byte per write, the code, the hyphen and the CR LF pair can all arrive in separate
    // reads, so the reader has to gather bytes until a line is complete.
    server.setReplyChunking(1, 0);
    server.greet(QStringList{"220-first", "220 second"});
    const Report r = run([&] { client.Connect(); });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(responses, (QStringList{"220-first", "220 second"}));
}

TEST_F(SmtpConnection, AFailedLookupFiresBothSessionEventsBeforeTheReport) {
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
    // network.
    client.Host = QStringLiteral("no-such-host.invalid");
    const Report r = run([&] { client.Connect(); });
    ASSERT_EQ(r.rq, smtpConnect);
    // Only the range is checked, because the exact error depends on the resolver. The events and
    // the message below are then compared with whichever code was reported.
    EXPECT_GE(r.code, 10000) << r;
    const QString code = QString::number(r.code);
    EXPECT_EQ(events,
              (QStringList{"connected " + code, "closed " + code, "done smtpConnect " + code}));
    EXPECT_TRUE(client.ErrorMessage().startsWith("500 ")) << client.ErrorMessage();
    EXPECT_TRUE(client.ErrorMessage().endsWith(" (Winsock error #" + code + ")"))
        << client.ErrorMessage();
    EXPECT_EQ(client.State(), smtpReady);
}

TEST_F(SmtpConnection, ARefusedConnectionReportsTheSocketError) {
    client.Port = QString::number(testsupport::closedPort());
    const Report r = run([&] { client.Connect(); });
    EXPECT_EQ(r.rq, smtpConnect);
    // 10061 is Winsock's number for a refused connection; the client reports socket errors in that
    // numbering on this platform too.
    EXPECT_EQ(r.code, 10061) << r;
    EXPECT_TRUE(r.errorMessage.endsWith("(Winsock error #10061)")) << r;
    EXPECT_FALSE(events.contains("connected 0"));
    // A refused connect leaves the client ready and unconnected.
    EXPECT_THROW(client.Helo(), SmtpException);
}

// With no number to report, the client supplies the code 20600 itself and hands on the server's
// line unchanged as the error text.
TEST_F(SmtpConnection, AReplyWithoutANumberGives20600) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("HELO client.test").reply("Hello there, no number");
    const Report r = run([&] { client.Helo(); });
    EXPECT_EQ(r.rq, smtpHelo);
    EXPECT_EQ(r.code, 20600);
    EXPECT_EQ(r.errorMessage, "Hello there, no number");
}

// The 550 stands on a continuation line, so it neither fails the request nor ends it; the 250 on
// the last line decides. The display marks direction with "> " and "< ", while the commands list
// holds the bare text.
TEST_F(SmtpConnection, OnlyTheLastLineOfAMultiLineReplyIsJudged) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("HELO client.test").reply(QStringList{"550-not this", "250 but this"});
    const Report r = run([&] { client.Helo(); });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(client.LastResponse(), "250 but this");
    EXPECT_EQ(display, (QStringList{"> HELO client.test", "< 550-not this", "< 250 but this"}));
    EXPECT_EQ(commands, QStringList{"HELO client.test"});
}

// The two texts part ways after a second failure: ErrorMessage stays at 501, so a caller that
// carries on can still see what went wrong first, while LastResponse moves on to 502.
TEST_F(SmtpConnection, ErrorMessageKeepsTheFirstFailureSinceConnect) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("HELO client.test").reply("501 first failure");
    server.expect("HELO client.test").reply("502 second failure");
    EXPECT_EQ(run([&] { client.Helo(); }).code, 501);
    EXPECT_EQ(run([&] { client.Helo(); }).code, 502);
    EXPECT_EQ(client.ErrorMessage(), "501 first failure");
    EXPECT_EQ(client.LastResponse(), "502 second failure");
}

// What the reply reader refuses, as FTP's does: a line without end, a zero byte in a
// line, a reply that goes on past 64 KiB (an EHLO reply that never ends). Each ends the
// request with a failure as soon as it shows, and closes the connection; the display
// shows at most 100 lines of one reply and says how much it left out.
struct ReplyFault {
    const char* name;
    // Sent exactly as given, so each case supplies its own line endings and may contain bytes that
    // a normal reply line could not.
    QByteArray reply;
    const char* failure;
    const char* note;  // the display line that counts what was not shown, if any
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReplyFault. Without it a failure would print the whole parameter, up to 264000 bytes for the
// endless reply.
void PrintTo(const ReplyFault& c, std::ostream* os) {
    *os << c.name;
}

// "250-" lines of 66 bytes each, no last line: the 993rd takes the reply past 65536 bytes.
const QByteArray kEndlessEhlo = QByteArray("250-" + QByteArray(60, 'x') + "\r\n").repeated(4000);

class SmtpReplyFault : public SmtpConnection, public ::testing::WithParamInterface<ReplyFault> {};

TEST_P(SmtpReplyFault, EndsTheRequestWithAFailureAndCloses) {
    const ReplyFault& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("EHLO client.test").sendRaw(c.reply);
    const Report r = run([&] { client.Ehlo(); });
    EXPECT_EQ(r.rq, smtpEhlo);
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.errorMessage, c.failure) << r;
    // The order of report and close is left open here, so the close is awaited separately before
    // counting reports.
    EXPECT_TRUE(testsupport::waitUntil([&] { return events.contains("closed 0"); }));
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);  // the close does not report a second time
    EXPECT_THROW(client.Helo(), SmtpException);
    // Nothing past the fault was read as a reply line, and no more than 100 were shown.
    EXPECT_LE(responses.size(), 993);
    // The first two cases stay far below both limits; the endless one reaches them, since 992
    // lines make 65472 bytes and the 993rd makes 65538.
    EXPECT_LE(display.filter(QRegularExpression("^< 250")).size(), 100);
    if (c.note) {
        EXPECT_TRUE(display.contains(c.note)) << display.join('\n').right(400).toStdString();
    }
}

// In the endless case 993 lines are read and 100 shown, leaving 893 lines of 66 bytes, which is
// the 58938 in the note. The zero-byte reply passes its length explicitly, because a QByteArray
// built from a plain character pointer ends at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Faults, SmtpReplyFault,
    ::testing::Values(
        ReplyFault{"LineTooLong", "250 " + QByteArray(5000, 'x') + "\r\n",
                   "500 Reply line too long (no CR LF within 4095 bytes)", nullptr},
        ReplyFault{"ZeroByte", QByteArray("250-mail.test\r\n250 SIZE\0 PIPELINING\r\n", 36),
                   "500 Reply contains a zero byte", nullptr},
        ReplyFault{"EndlessEhloReply", kEndlessEhlo, "500 Reply too long",
                   "! Reply too long: 893 more lines not shown (58938 bytes), connection closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A long reply that ends: its first 100 lines are shown, the rest counted in one line,
// and every line still reaches the reply's handling (the extensions after line 100 are
// known).
TEST_F(SmtpConnection, ALongReplyShowsItsFirstLinesAndCountsTheRest) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    QStringList lines{"250-mail.test"};
    // The greeting line and fillers 1 to 99 make up the 100 lines shown. Fillers 100 to 149 are
    // the 50 left out, each 16 characters plus CR LF, so 18 bytes and 900 in total.
    for (int i = 1; i < 150; ++i) lines << QStringLiteral("250-X-FILLER-%1").arg(i);
    lines << "250 8BITMIME";
    server.expect("EHLO client.test").reply(lines);
    const Report r = run([&] { client.Ehlo(); });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(responses.size(), 151);
    const QStringList shown = display.filter(QRegularExpression("^< 250"));
    // One more than the limit: the last line of a reply is displayed even when lines before it
    // were left out. The counting line starts with "!" and so is not matched by the filter.
    ASSERT_EQ(shown.size(), 101);
    EXPECT_EQ(shown[99], "< 250-X-FILLER-99");
    EXPECT_EQ(shown[100], "< 250 8BITMIME");
    EXPECT_TRUE(display.contains("! 50 more lines of the reply not shown (900 bytes)"))
        << display.join('\n').right(400).toStdString();
    EXPECT_TRUE(client.EightBitMimeOffered());
}

TEST_F(SmtpConnection, ALineThatJustFitsTheBufferIsAReply) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // 4095 bytes in all, CR LF included: the buffer holds one byte for its terminator.
    server.expect("HELO client.test").sendRaw("250 " + QByteArray(4089, 'x') + "\r\n");
    const Report r = run([&] { client.Helo(); });
    EXPECT_EQ(r.code, 0);
    // The code, the space and 4089 letters make 4093 characters; LastResponse drops the CR LF that
    // brought the line to 4095.
    EXPECT_EQ(client.LastResponse().size(), 4093);
}

// Quitting while unconnected counts as success, which lets a chain of requests finish with QUIT
// even after its connection was lost.
TEST_F(SmtpConnection, QuitWithoutAConnectionReportsAtOnceAndSendsNothing) {
    const Report r = run([&] { client.Quit(); });
    EXPECT_EQ(r.rq, smtpQuit);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(server.connectionCount(), 0);
}

// QUIT ends at its reply: the client closes the connection itself, so a server that
// answers and keeps the connection open does not hold the request until a time-out.
// Whatever the reply says, the session is over and QUIT is reported as done.
TEST_F(SmtpConnection, QuitEndsAtItsReplyWithTheClientClosingTheConnection) {
    for (const char* reply : {"221 bye", "500 what?"}) {
        SCOPED_TRACE(reply);
        // Each reply gets its own server and port, so the client is pointed away from the
        // fixture's server. The connect events are cleared afterwards, because the event list is
        // compared as a whole.
        testsupport::ScriptedServer peer;
        client.Port = QString::number(peer.port());
        peer.greet(kGreeting);
        ASSERT_EQ(run([&] { client.Connect(); }).code, 0);
        clearRecords();
        // This script finishes only when the client closes; a client waiting for the server to
        // close first would never complete the request.
        peer.expect("QUIT").reply(reply).awaitClientClose();
        const Report r = run([&] { client.Quit(); });
        EXPECT_EQ(r.rq, smtpQuit);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(events, (QStringList{"closed 0", "done smtpQuit 0"}));
        EXPECT_TRUE(testsupport::waitUntil([&] { return peer.finished(); }, 2000)) << peer.report();
        EXPECT_TRUE(peer.clientClosed());
        EXPECT_EQ(client.State(), smtpReady);
    }
}

// Here both ends close at about the same time. The two closes must merge into one "closed" event
// and one report, and the extra event handling gives a late second one time to appear.
TEST_F(SmtpConnection, QuitAnsweredAndClosedByTheServerIsReportedOnce) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("QUIT").reply("221 bye").close();
    const Report r = run([&] { client.Quit(); });
    EXPECT_EQ(r.code, 0);
    runEventsFor(50);
    EXPECT_EQ(events, (QStringList{"closed 0", "done smtpQuit 0"}));
}

TEST_F(SmtpConnection, AClientCanConnectAgainAfterQuit) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("QUIT").reply("221 bye").close();
    EXPECT_EQ(run([&] { client.Quit(); }).code, 0);
    server.nextConnection().greet("220 again");
    const Report r = run([&] { client.Connect(); });
    EXPECT_EQ(r.rq, smtpConnect);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(SmtpConnection, ACloseWhileMailFromIsAwaitedReports10004AfterTheCloseEvent) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.FromName = "a@x.example";
    // The server takes the command and closes without replying, so the request can end only
    // through the close.
    server.expect("MAIL FROM:<a@x.example>").close();
    const Report r = run([&] { client.MailFrom(); });
    EXPECT_EQ(r.rq, smtpMailFrom);
    EXPECT_EQ(r.code, 10004);
    EXPECT_EQ(events, (QStringList{"closed 0", "done smtpMailFrom 10004"}));
}

TEST_F(SmtpConnection, UsageErrorsRaiseAtOnceAndChangeNothing) {
    // Returns the exception's text, or a fixed phrase when nothing was thrown, so a missing
    // exception shows up as a readable mismatch.
    auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const SmtpException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { client.Helo(); }), "SMTP component not connected");
    // The client is still unconnected, yet the complaint is about the list: RcptTo checks its
    // recipients before it checks the connection.
    EXPECT_EQ(message([&] { client.RcptTo(); }), "RcptName list is empty");

    server.greet(kGreeting);
    client.Connect();
    // Connect has returned but its request is still running, so every further request is refused,
    // even Quit, which would succeed on an idle unconnected client. Connect itself says "not
    // ready" now and "already connected" once the request is over: readiness is checked first.
    EXPECT_EQ(message([&] { client.Helo(); }), "SMTP component not ready");
    EXPECT_EQ(message([&] { client.Quit(); }), "SMTP component not ready");
    EXPECT_EQ(message([&] { client.Connect(); }), "SMTP component not ready");
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(message([&] { client.Connect(); }), "SMTP component already connected");
    EXPECT_EQ(message([&] { client.Open(); }), "SMTP component already connected");

    server.expect("HELO client.test").pause(100).reply("250 ok");
    client.Helo();
    EXPECT_EQ(message([&] { client.Helo(); }), "SMTP component not ready");
    ASSERT_TRUE(waitReports(2));
    // One report for the connect and one for the first Helo: the refused calls produced none and
    // did not disturb the running request.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code, 0);
    EXPECT_EQ(server.received(), QStringList{"HELO client.test"});
}

TEST_F(SmtpConnection, ALineBreakInACommandIsRefusedAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // CR LF would split one command into two on the wire. The cases below use a lone LF and a lone
    // CR, which are refused as well.
    client.FromName = "<a@x.example\r\nRCPT TO:victim@y.example>";
    EXPECT_THROW(client.MailFrom(), SmtpException);
    client.HdrTo = "user\nDATA";
    EXPECT_THROW(client.Vrfy(), SmtpException);
    client.SignOn = "host\rname";
    EXPECT_THROW(client.Helo(), SmtpException);
    EXPECT_EQ(client.State(), smtpReady);
    runEventsFor(30);
    EXPECT_TRUE(server.received().isEmpty());
    EXPECT_TRUE(commands.isEmpty());
    // The connection is still usable.
    client.SignOn = kSignOn;
    server.expect("HELO client.test").reply("250 ok");
    EXPECT_EQ(run([&] { client.Helo(); }).code, 0);
}

TEST_F(SmtpConnection, AbortDropsTheConnectionAndReportsTheRunningRequestOnce) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("HELO client.test").stall();
    client.Helo();
    // Waits until the command has reached the server, so that Abort interrupts a request truly
    // awaiting its reply.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.received().size() == 1; }));
    client.Abort();
    // The client is ready as soon as Abort returns, while the interrupted request still gets its
    // report, with 10004 as for a connection closed by the server.
    EXPECT_EQ(client.State(), smtpReady);
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports[0].rq, smtpHelo);
    EXPECT_EQ(reports[0].code, 10004);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.clientClosed(); }));
    EXPECT_FALSE(server.received().contains("QUIT"));
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
}

// Unlike an abort during a command, this one yields no report at all. The lookup may still finish
// later, and its result must then neither open a connection nor complete anything.
TEST_F(SmtpConnection, AbortDuringTheLookupLeavesNoLateCompletion) {
    client.Connect();
    EXPECT_EQ(client.State(), smtpDnsLookup);
    client.Abort();
    EXPECT_EQ(client.State(), smtpReady);
    runEventsFor(200);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(server.connectionCount(), 0);
    // The component is as good as new.
    server.greet(kGreeting);
    const Report r = run([&] { client.Connect(); });
    EXPECT_EQ(r.rq, smtpConnect);
    EXPECT_EQ(r.code, 0);
}

TEST_F(SmtpConnection, AbortOfASequenceBeforeItsConnectionLeavesNoSequenceBehind) {
    client.Open();
    client.Abort();
    runEventsFor(100);
    EXPECT_TRUE(reports.empty());
    server.greet(kGreeting);
    server.expect("HELO client.test").reply("250 hello");
    // The caller issues Helo itself after the connect. Had the aborted Open left its sequence
    // behind, the client would carry on with its own steps instead of reporting smtpConnect here.
    onDone = [&](TSmtpRequest rq, int) {
        if (rq == smtpConnect) client.Helo();
    };
    client.Connect();
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(reports[0].rq, smtpConnect);
    EXPECT_EQ(reports[1].rq, smtpHelo);
}

// With no request running there is nothing for the line to answer: it produces no report and
// leaves the state alone, even though 421 is a failure code.
TEST_F(SmtpConnection, AnUnsolicitedLineIsShownAndIgnored) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.sendRaw("421 going down soon\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !display.isEmpty(); }));
    EXPECT_EQ(display, QStringList{"< 421 going down soon"});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(client.State(), smtpReady);
}

TEST_F(SmtpConnection, StateChangesAreAnnouncedAndTracedInOrder) {
    QStringList states;
    client.OnStateChanged = [&](TCustomSmtpClient* c) { states << toString(c->State()); };
    platform::TTraceLogger logger;
    logger.LogOptions = platform::logBit(platform::loProtSpecDump);
    QStringList trace;
    logger.OnDebugLog = [&](platform::TLogOption, const QString& l) {
        // Other protocol lines may arrive under the same log option; only the state changes are
        // kept for the comparison.
        if (l.startsWith("state ")) trace << l;
    };
    client.SetTraceLogger(&logger);
    server.greet(kGreeting);
    server.expect("HELO client.test").reply("250 ok");
    onDone = [&](TSmtpRequest rq, int) {
        // Starting a request from within a report works only because the client is back in
        // smtpReady before the report is delivered.
        if (rq == smtpConnect) client.Helo();
    };
    client.Connect();
    ASSERT_TRUE(waitReports(2));
    // The initial smtpReady is missing because only changes are announced. The first five entries
    // belong to the connect, the last two to HELO.
    EXPECT_EQ(states,
              (QStringList{"smtpDnsLookup", "smtpConnecting", "smtpWaitingBanner", "smtpConnected",
                           "smtpReady", "smtpWaitingResponse", "smtpReady"}));
    // Each announced change is traced once, from the state it left.
    QStringList expected;
    // A fresh client starts out ready, so the first expected line is "state smtpReady ->
    // smtpDnsLookup"; each later line starts from the state the previous one reached.
    QString from = "smtpReady";
    for (const QString& to : states) {
        expected << "state " + from + " -> " + to;
        from = to;
    }
    EXPECT_EQ(trace, expected);
}

}  // namespace
}  // namespace smtp
