// The scripted server driven by a plain QTcpSocket client, so its own behaviour is pinned
// independently of the project's socket class.
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "support/closed_port.h"
#include "support/test_bytes.h"
#include "support/wait_until.h"

using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

// A minimal client: collects what arrives and counts the reads it took.
class Client {
  public:
    // Both signals are hooked up before connectToHost runs, so the greeting can't arrive unseen.
    // The lambdas capture this, so a Client has to stay at one address for as long as its socket
    // lives.
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            const QByteArray b = socket.readAll();
            in += b;
            // Keeps the boundaries between reads, which the joined bytes in "in" lose. The tests
            // on splitting and merging depend on them.
            reads << b;
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { closed = true; });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    void send(const QByteArray& line) {
        // The CRLF is added here, so callers pass a line without its ending. Text with line breaks
        // inside goes out unchanged as one write.
        socket.write(line + "\r\n");
        socket.flush();
    }
    // Gives up early when the server has closed the connection.
    bool waitFor(const QByteArray& text, int ms = 5000) {
        // The search covers everything received since the connection began, so text that has
        // already arrived ends the wait at once. To wait for a second reply, pass text that the
        // first one doesn't contain.
        waitUntil([&] { return in.contains(text) || closed; }, ms);
        // Looks again instead of returning the wait's result, because the wait also ends on a
        // close. A close without the text must count as false, while text that came just before
        // the close still counts as true.
        return in.contains(text);
    }
    bool waitClosed(int ms = 5000) {
        return waitUntil([&] { return closed; }, ms);
    }

    QTcpSocket socket;
    QByteArray in;
    QList<QByteArray> reads;
    bool closed = false;
};

// A data-side peer: connects to a port or listens for one connection, and collects bytes.
class DataPeer {
  public:
    void connectTo(quint16 port) {
        socket = std::make_unique<QTcpSocket>();
        // Hooked before the connect starts, so early bytes or an early close are recorded too.
        hook();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    quint16 listen() {
        // Port 0 lets the system pick a free port. The caller reads it from the return value and
        // announces it in a PORT command.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket.reset(server.nextPendingConnection());
            // nextPendingConnection returns a socket that is a child of the server. Clearing the
            // parent leaves the unique_ptr as sole owner; otherwise both would delete it.
            socket->setParent(nullptr);
            hook();
        });
        return server.serverPort();
    }
    // The null check matters for a listening peer, which has no socket until newConnection has
    // been handled.
    bool connected() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray in;
    bool closed = false;

  private:
    void hook() {
        // The socket is also the context object, so these connections end with it when the
        // unique_ptr is given another one.
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [this] { in += socket->readAll(); });
        QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(),
                         [this] { closed = true; });
    }
};

}  // namespace

TEST(ScriptedServer, PlaysAConversationAndRecordsItsLines) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reply("331 Need password");
    srv.expect("PASS secret").reply("230 Logged in");
    // closeAfter follows the reply, and the client must still get the full "250 OK" line before it
    // sees the close.
    srv.expect("CWD pub").reply("250 OK").closeAfter();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("USER bob");
    ASSERT_TRUE(c.waitFor("331 Need password\r\n"));
    c.send("PASS secret");
    ASSERT_TRUE(c.waitFor("230 Logged in\r\n"));
    c.send("CWD pub");
    ASSERT_TRUE(c.waitClosed());

    // Comparing the whole transcript, not just searching it, also catches extra or repeated
    // replies.
    EXPECT_EQ(c.in, "220 Ready\r\n331 Need password\r\n230 Logged in\r\n250 OK\r\n");
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS secret", "CWD pub"}));
    EXPECT_TRUE(srv.unexpected().isEmpty());
    // received() holds the lines without their CRLF, while receivedBytes() holds the raw stream
    // with it.
    EXPECT_EQ(srv.receivedBytes(), "USER bob\r\nPASS secret\r\nCWD pub\r\n");
}

TEST(ScriptedServer, ByteWiseReplyArrivesInSeveralReads) {
    ScriptedServer srv;
    srv.replySplit({"220-Hello", "220 Ready"}, 1, 20);

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    EXPECT_EQ(c.in, "220-Hello\r\n220 Ready\r\n");
    // The two lines make 22 bytes, but TCP may join neighbouring writes, so the exact number of
    // reads can't be fixed. Two or more is enough to show that the reply was split.
    EXPECT_GE(c.reads.size(), 2);
    EXPECT_TRUE(srv.finished());
}

TEST(ScriptedServer, ChunksAreWrittenAsGiven) {
    ScriptedServer srv;
    // The pieces cut across the reply code and the text: "22" + "0 Rea" + "dy\r\n" gives "220
    // Ready\r\n". The line ending is part of the last piece, since the chunks go out as given.
    srv.sendChunks({"22", "0 Rea", "dy\r\n"}, 50);

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    EXPECT_EQ(c.in, "220 Ready\r\n");
    EXPECT_GE(c.reads.size(), 2);
    // A first read of exactly "22" shows that the first chunk travelled alone and wasn't held back
    // to be joined with the next.
    EXPECT_EQ(c.reads.first(), "22");
}

TEST(ScriptedServer, MergedRepliesGoOutInOneWrite) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("STOR a").reply({"150 Opening", "226 Done"});

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    // Drops the greeting's read so that the count below covers the reply to STOR alone. The bytes
    // in "in" stay.
    c.reads.clear();
    c.send("STOR a");
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));
    // Two reply lines in a single read show they were written together. A client must be able to
    // find the second reply in a buffer it has already read.
    ASSERT_EQ(c.reads.size(), 1);
    EXPECT_EQ(c.reads.first(), "150 Opening\r\n226 Done\r\n");
}

TEST(ScriptedServer, UnsolicitedRawBytesArriveUnchanged) {
    // The length is given because a plain literal would end at the first NUL. The visible text is
    // 19 bytes, and 20 takes in the literal's own closing NUL as well, so that is the last byte
    // sent.
    const QByteArray raw("220 a\n220 b\r\r\n\0\0x\r\n", 20);
    const QByteArray longLine = QByteArray(5000, 'x') + "\r\n";
    ScriptedServer srv;
    srv.sendRaw(raw).sendRaw(longLine);

    Client c(srv.port());
    // Waits for a byte count, 20 + 5002 = 5022, since the raw bytes have no reply line that would
    // mark their end.
    ASSERT_TRUE(waitUntil([&] { return c.in.size() == raw.size() + longLine.size(); }));
    EXPECT_EQ(c.in, raw + longLine);
}

TEST(ScriptedServer, PausedReplyComesOnlyAfterThePause) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("NOOP").pause(400).reply("200 Ok");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("NOOP");
    // 100 ms lies well inside the 400 ms pause, so a reply seen now would have come too early. The
    // script must also count as unfinished while the pause and the reply are still ahead.
    testsupport::runEventsFor(100);
    EXPECT_FALSE(c.in.contains("200"));
    EXPECT_FALSE(srv.finished());
    ASSERT_TRUE(c.waitFor("200 Ok\r\n"));
    EXPECT_TRUE(srv.finished());
}

TEST(ScriptedServer, StallReadsAndRecordsButNeverAnswers) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").stall();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("USER bob");
    c.send("PASS secret");
    // The stalled server gives no reply to wait for, so the test watches the server's own record
    // until both lines are in.
    ASSERT_TRUE(waitUntil([&] { return srv.received().size() == 2; }));
    // Leaves time for a wrong answer to show up before the test checks that there is none.
    testsupport::runEventsFor(100);
    EXPECT_EQ(c.in, "220 Ready\r\n");
    EXPECT_TRUE(srv.finished());
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS secret"}));
    // The script has no step for "PASS secret", yet a line that comes during a stall is recorded
    // without counting as unexpected. A stall as the last step also leaves the script finished.
    EXPECT_TRUE(srv.unexpected().isEmpty());
    EXPECT_FALSE(c.closed);
}

TEST(ScriptedServer, CloseInsteadOfAReply) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").close();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("USER bob");
    ASSERT_TRUE(c.waitClosed());
    EXPECT_EQ(c.in, "220 Ready\r\n");
    // An orderly close from the other side shows up as RemoteHostClosedError. clientClosed() stays
    // false because the server was the one to end the connection.
    EXPECT_EQ(c.socket.error(), QAbstractSocket::RemoteHostClosedError);
    EXPECT_TRUE(srv.finished());
    EXPECT_FALSE(srv.clientClosed());
}

TEST(ScriptedServer, ResetAbortsTheConnection) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reset();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("USER bob");
    // The test asks just for the disconnect and a finished script, not for a particular socket
    // error.
    ASSERT_TRUE(c.waitClosed());
    EXPECT_TRUE(srv.finished());
}

TEST(ScriptedServer, UnexpectedCommandIsRecordedAnsweredAndTheScriptWaitsOn) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("TYPE I").reply("200 Type set");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("TYPE A");
    // A line that doesn't match gets the default "500 unexpected" and leaves the script at the
    // same step, so the correct "TYPE I" is still accepted afterwards.
    ASSERT_TRUE(c.waitFor("500 unexpected\r\n"));
    EXPECT_FALSE(srv.finished());
    c.send("TYPE I");
    ASSERT_TRUE(c.waitFor("200 Type set\r\n"));
    EXPECT_TRUE(srv.finished());
    EXPECT_EQ(srv.received(), (QStringList{"TYPE A", "TYPE I"}));
    EXPECT_EQ(srv.unexpected(), QStringList{"TYPE A"});
    // The mismatch is also listed as a problem that quotes the line, while received() keeps both
    // lines in the order they came.
    ASSERT_EQ(srv.problems().size(), 1);
    EXPECT_TRUE(srv.problems().first().contains("TYPE A"));
}

TEST(ScriptedServer, UnexpectedCommandCanGoUnanswered) {
    ScriptedServer srv;
    // A null reply turns the "500 unexpected" answer off. It is set before the client connects, so
    // it applies from the first line on.
    srv.setUnexpectedReply(QString());
    srv.greet("220 Ready");
    srv.expect("QUIT").reply("221 Bye");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("NOOP");
    // Sent without a wait in between, because NOOP gets no answer. The exact transcript below
    // shows that nothing was sent for it.
    c.send("QUIT");
    ASSERT_TRUE(c.waitFor("221 Bye\r\n"));
    EXPECT_EQ(c.in, "220 Ready\r\n221 Bye\r\n");
    EXPECT_EQ(srv.unexpected(), QStringList{"NOOP"});
}

TEST(ScriptedServer, LinesAfterTheEndOfTheScriptAreUnexpected) {
    ScriptedServer srv;
    srv.greet("220 Ready");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    // The greeting is the whole script, so there is no step left that could match this line.
    c.send("QUIT");
    ASSERT_TRUE(c.waitFor("500 unexpected\r\n"));
    EXPECT_EQ(srv.unexpected(), QStringList{"QUIT"});
}

TEST(ScriptedServer, OnlyCrLfEndsACommandLine) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reply("331 Need password");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    // A bare LF must not split the line. The server sees one command, "USER bob\nPASS x", which
    // differs from "USER bob" and so fails the exact match.
    c.send("USER bob\nPASS x");
    ASSERT_TRUE(c.waitFor("500 unexpected\r\n"));
    EXPECT_EQ(srv.unexpected(), QStringList{"USER bob\nPASS x"});
    EXPECT_FALSE(srv.finished());
}

TEST(ScriptedServer, PrefixAndRegexExpectations) {
    struct Case {
        const char* name;
        // Stored as a function because each case gets a fresh server, and the expectation has to
        // be added between the greeting and the reply.
        std::function<void(ScriptedServer&)> expectation;
        QByteArray line;
        bool accepted;
    };
    const Case cases[] = {
        {"prefix matches", [](ScriptedServer& s) { s.expectPrefix("EHLO "); }, "EHLO host.example",
         true},
        {"prefix differs", [](ScriptedServer& s) { s.expectPrefix("EHLO "); }, "HELO host", false},
        {"regex matches whole line", [](ScriptedServer& s) { s.expectMatch("PORT [0-9,]+"); },
         "PORT 127,0,0,1,4,1", true},
        {"regex does not match a part", [](ScriptedServer& s) { s.expectMatch("PORT"); },
         "PORT 127,0,0,1,4,1", false},
        {"exact needs the whole line", [](ScriptedServer& s) { s.expect("CWD pub"); }, "CWD pub/",
         false},
        {"PORT form", [](ScriptedServer& s) { s.expectPort(); }, "PORT 10,0,0,5,4,1", true},
        {"PORT with five numbers", [](ScriptedServer& s) { s.expectPort(); }, "PORT 10,0,0,5,4",
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedServer srv;
        srv.greet("220 Ready");
        k.expectation(srv);
        // Belongs to the expectation just added. It is sent if the line matches; otherwise the
        // client gets the 500.
        srv.reply("200 Yes");

        Client c(srv.port());
        ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
        c.send(k.line);
        // Waits for either answer, so a case that should be refused ends as quickly as one that
        // should be accepted.
        ASSERT_TRUE(waitUntil([&] { return c.in.contains("200 Yes") || c.in.contains("500"); }));
        EXPECT_EQ(c.in.contains("200 Yes"), k.accepted);
        EXPECT_EQ(srv.finished(), k.accepted);
        // The line is recorded whether or not it was accepted.
        EXPECT_EQ(srv.received(), QStringList{QString::fromUtf8(k.line)});
    }
}

TEST(ScriptedServer, ReportTellsWhereTheScriptWaits) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reply("331 Need password");
    srv.expect("PASS secret").reply("230 Logged in");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("USER bob");
    ASSERT_TRUE(c.waitFor("331 Need password\r\n"));
    EXPECT_FALSE(srv.finished());
    const std::string report = srv.report();
    // The report names the step the script is waiting at and also quotes a line already received,
    // which is what makes a failed test elsewhere readable.
    EXPECT_NE(report.find("expect \"PASS secret\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"USER bob\""), std::string::npos) << report;
}

TEST(ScriptedServer, AwaitsTheClientsClose) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("QUIT").reply("221 Bye").awaitClientClose();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("QUIT");
    ASSERT_TRUE(c.waitFor("221 Bye\r\n"));
    // The server has sent its reply but must stay unfinished until the client hangs up. The short
    // wait would expose a script that ends too soon.
    testsupport::runEventsFor(50);
    EXPECT_FALSE(srv.finished());
    c.socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return srv.finished(); }));
    EXPECT_TRUE(srv.clientClosed());
}

TEST(ScriptedServer, ServesOneConnectionAfterAnother) {
    ScriptedServer srv;
    srv.greet("220 First").close();
    // Steps added after nextConnection() belong to the second client, including the expect on the
    // next line.
    srv.nextConnection().greet("220 Second");
    srv.expect("USER bob").reply("331 Need password");

    Client first(srv.port());
    ASSERT_TRUE(first.waitClosed());
    EXPECT_EQ(first.in, "220 First\r\n");
    // Connects after the first client has seen its close, so the two connections don't overlap.
    Client second(srv.port());
    ASSERT_TRUE(second.waitFor("220 Second\r\n"));
    second.send("USER bob");
    ASSERT_TRUE(second.waitFor("331 Need password\r\n"));
    EXPECT_TRUE(srv.finished());
    EXPECT_EQ(srv.connectionCount(), 2);
}

TEST(ScriptedServer, SecondConnectionWaitsUntilTheScriptTakesIt) {
    ScriptedServer srv;
    srv.greet("220 Ready");

    Client first(srv.port());
    ASSERT_TRUE(first.waitFor("220 Ready\r\n"));
    Client second(srv.port());
    testsupport::runEventsFor(100);
    // The first client is still connected and the script has no nextConnection() step. The second
    // gets no greeting, and connectionCount() leaves it out.
    EXPECT_TRUE(second.in.isEmpty());
    EXPECT_EQ(srv.connectionCount(), 1);
}

// ---- data side

namespace {

// "227 ... (h1,h2,h3,h4,p1,p2)" -> p1 * 256 + p2
quint16 portFrom227(const QByteArray& reply) {
    // For "227 ... (127,0,0,1,4,1)" the text between the brackets splits into six parts, and the
    // port is 4 * 256 + 1 = 1025. With a different number of parts the result is 0.
    const qsizetype open = reply.indexOf('(');
    const qsizetype close = reply.indexOf(')', open);
    const QList<QByteArray> parts = reply.mid(open + 1, close - open - 1).split(',');
    if (parts.size() != 6) return 0;
    return static_cast<quint16>(parts[4].toInt() * 256 + parts[5].toInt());
}

}  // namespace

TEST(ScriptedServer, PassiveUploadIsReceivedUntilTheClientCloses) {
    const QByteArray file = testsupport::patternBytes(1 << 20);
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("PASV").pasv();
    // The data connection is accepted before the 150 goes out, so the client has to connect its
    // data side without waiting for that reply.
    srv.expect("STOR a.bin").acceptData().reply("150 Opening").awaitDataClose().reply("226 Done");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor(")\r\n"));
    EXPECT_TRUE(c.in.contains("227 Entering Passive Mode (127,0,0,1,"));
    // The search starts at "227", so a bracket in an earlier reply couldn't be mistaken for the
    // address.
    const quint16 dataPort = portFrom227(c.in.mid(c.in.indexOf("227")));
    EXPECT_EQ(dataPort, srv.dataPort());

    DataPeer data;
    data.connectTo(dataPort);
    c.send("STOR a.bin");
    ASSERT_TRUE(c.waitFor("150 Opening\r\n"));
    data.socket->write(file);
    // Zero here means that Qt has handed its buffer to the kernel, not that the server has read it
    // all. The file is complete once the server sees the close.
    ASSERT_TRUE(waitUntil([&] { return data.socket->bytesToWrite() == 0; }));
    testsupport::runEventsFor(50);
    EXPECT_FALSE(c.in.contains("226"));  // the 226 waits for the close
    data.socket->disconnectFromHost();
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));

    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_TRUE(srv.dataClosedByClient());
    EXPECT_EQ(srv.dataReceived().size(), file.size());
    EXPECT_EQ(srv.dataReceived(), file);
}

TEST(ScriptedServer, FinalReplyCanComeBeforeTheClientsClose) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("PASV").pasv();
    // The 150 comes before acceptData here, so the client can read it with no data connection
    // open. The script then holds at acceptData until one arrives.
    srv.expect("STOR a").reply("150 Opening").acceptData().reply("226 Done").awaitDataClose();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor(")\r\n"));
    c.send("STOR a");
    ASSERT_TRUE(c.waitFor("150 Opening\r\n"));
    testsupport::runEventsFor(50);
    EXPECT_FALSE(c.in.contains("226"));  // the 226 waits for the data connection

    DataPeer data;
    data.connectTo(srv.dataPort());
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));
    EXPECT_TRUE(data.connected());
    // The 226 is out, but awaitDataClose is still pending while the data connection is open.
    EXPECT_FALSE(srv.finished());
    data.socket->write("abc");
    // disconnectFromHost sends what is still buffered before it closes, so "abc" isn't lost.
    data.socket->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return srv.finished(); }));
    EXPECT_EQ(srv.dataReceived(), "abc");
}

TEST(ScriptedServer, PasvTemplateCarriesAnotherAddress) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    // In the template %1 becomes the port as two numbers, "p1,p2", and %2 becomes the plain port
    // number. The address is just text, so a reply can name a host the server doesn't listen on.
    srv.expect("PASV").pasv("227 Entering Passive Mode (10,0,0,5,%1)");
    srv.expect("EPSV").pasv("229 Entering Extended Passive Mode (|||%2|)");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor(")\r\n"));
    const quint16 p = srv.dataPort();
    // Builds the expected text from the real port. Port 50000, for example, gives 195,80, since
    // 195 * 256 + 80 = 50000.
    EXPECT_TRUE(c.in.contains(QStringLiteral("227 Entering Passive Mode (10,0,0,5,%1,%2)\r\n")
                                  .arg(p >> 8)
                                  .arg(p & 0xff)
                                  .toUtf8()))
        << c.in.toStdString();
    c.send("EPSV");
    // The PASV reply has already put ")\r\n" into the buffer, so this wait needs the bar in front
    // to recognise the EPSV reply.
    ASSERT_TRUE(c.waitFor("|)\r\n"));
    EXPECT_NE(srv.dataPort(), 0);
    EXPECT_TRUE(c.in.contains(QStringLiteral("(|||%1|)\r\n").arg(srv.dataPort()).toUtf8()));
}

TEST(ScriptedServer, PassiveDownloadSendsDataThenCloses) {
    const QByteArray listing("-rw-r--r-- 1 bob bob 3 Jan 1 00:00 a\r\n");
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("PASV").pasv();
    srv.expect("LIST").acceptData().reply("150 Here it comes");
    // These steps go on from the LIST expectation above: the listing, then the close of the data
    // connection, then the 226.
    srv.sendData(listing).closeData().reply("226 Done");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor(")\r\n"));
    DataPeer data;
    data.connectTo(srv.dataPort());
    c.send("LIST");
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));
    // The 226 and the data use separate connections with no fixed order between them. The listing
    // is complete only once the data side has closed.
    ASSERT_TRUE(waitUntil([&] { return data.closed; }));
    EXPECT_EQ(data.in, listing);
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_FALSE(srv.dataClosedByClient());
}

TEST(ScriptedServer, NeverAcceptedDataConnectionIsNotRead) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("PASV").pasv();
    srv.expect("STOR a").reply("150 Opening").stall();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor(")\r\n"));
    DataPeer data;
    data.connectTo(srv.dataPort());
    c.send("STOR a");
    ASSERT_TRUE(c.waitFor("150 Opening\r\n"));
    data.socket->write("abc");
    // Time for a server that reads by mistake to pick up the three bytes. The client may connect
    // and write, yet the script has no acceptData step.
    testsupport::runEventsFor(100);
    EXPECT_FALSE(srv.dataAccepted());
    EXPECT_TRUE(srv.dataReceived().isEmpty());
}

TEST(ScriptedServer, ClosedDataListenerRefusesTheConnect) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("PASV").pasv().closeDataListener();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor("227 "));
    // The listener is closed after the 227 has been sent. Without this wait the client could
    // connect while it is still open.
    ASSERT_TRUE(waitUntil([&] { return srv.finished(); }));
    const quint16 p = portFrom227(c.in.mid(c.in.indexOf("227")));
    QTcpSocket data;
    data.connectToHost(QStringLiteral("127.0.0.1"), p);
    // UnknownSocketError is what a new QTcpSocket reports before anything has failed, so a change
    // from it means that the connect has ended in an error.
    ASSERT_TRUE(waitUntil([&] { return data.error() != QAbstractSocket::UnknownSocketError; }));
    EXPECT_EQ(data.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST(ScriptedServer, StalledDataReadingPushesBackOnTheSender) {
    // The kernel buffers take about 4 MiB on loopback before the sender feels the stall.
    const QByteArray file = testsupport::patternBytes(16 << 20);
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("PASV").pasv();
    // stallData comes before acceptData, so the server reads nothing at all from the new
    // connection.
    srv.expect("STOR big").stallData().acceptData().reply("150 Opening");
    srv.expect("NOOP").resumeData().reply("200 Reading again");
    srv.awaitDataClose().reply("226 Done");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("PASV");
    ASSERT_TRUE(c.waitFor(")\r\n"));
    DataPeer data;
    data.connectTo(srv.dataPort());
    c.send("STOR big");
    ASSERT_TRUE(c.waitFor("150 Opening\r\n"));
    data.socket->write(file);
    testsupport::runEventsFor(300);
    // With 16 MiB offered, some of it must still sit in Qt's write buffer. A smaller file could
    // vanish into the kernel buffers and hide the stall.
    EXPECT_GT(data.socket->bytesToWrite(), 0) << data.socket->bytesToWrite();
    EXPECT_TRUE(srv.dataReceived().isEmpty());

    // The control connection has to keep working while the data side is stalled, because this
    // command is what starts the reading again.
    c.send("NOOP");
    ASSERT_TRUE(c.waitFor("200 Reading again\r\n"));
    ASSERT_TRUE(waitUntil([&] { return data.socket->bytesToWrite() == 0; }, 8000))
        << data.socket->bytesToWrite() << " unsent, " << srv.dataReceived().size() << " received";
    data.socket->disconnectFromHost();
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));
    EXPECT_EQ(srv.dataReceived().size(), file.size());
    EXPECT_TRUE(srv.dataReceived() == file);
}

TEST(ScriptedServer, ActiveModeConnectsOutToTheAnnouncedPort) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expectPort().reply("200 PORT ok");
    // connectData uses the address from the PORT command before it, so the expectPort step must
    // come first.
    srv.expect("RETR f").connectData().reply("150 Opening");
    srv.sendData("hello").closeData().reply("226 Done");

    DataPeer data;
    // Listening starts before the PORT command is sent, since the server connects out to this port
    // on RETR.
    const quint16 listenPort = data.listen();
    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send(QStringLiteral("PORT 127,0,0,1,%1,%2")
               .arg(listenPort >> 8)
               .arg(listenPort & 0xff)
               .toUtf8());
    ASSERT_TRUE(c.waitFor("200 PORT ok\r\n"));
    // The server takes both values from the command: four numbers for the address, then high and
    // low byte for the port.
    EXPECT_EQ(srv.portAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(srv.portPort(), listenPort);
    c.send("RETR f");
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));
    ASSERT_TRUE(waitUntil([&] { return data.closed; }));
    EXPECT_EQ(data.in, "hello");
    EXPECT_TRUE(srv.finished()) << srv.report();
}

TEST(ScriptedServer, ActiveModeUploadIsReceived) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expectPort().reply("200 PORT ok");
    srv.expect("STOR f").connectData().reply("150 Opening").awaitDataClose().reply("226 Done");

    DataPeer data;
    const quint16 listenPort = data.listen();
    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send(QStringLiteral("PORT 127,0,0,1,%1,%2")
               .arg(listenPort >> 8)
               .arg(listenPort & 0xff)
               .toUtf8());
    ASSERT_TRUE(c.waitFor("200 PORT ok\r\n"));
    c.send("STOR f");
    ASSERT_TRUE(c.waitFor("150 Opening\r\n"));
    // The peer's socket is null until the server has connected, so this check also guards the two
    // lines that use it.
    ASSERT_TRUE(data.connected());
    data.socket->write("line 1\r\nline 2\r\n");
    data.socket->disconnectFromHost();
    ASSERT_TRUE(c.waitFor("226 Done\r\n"));
    EXPECT_EQ(srv.dataReceived(), "line 1\r\nline 2\r\n");
}

TEST(ScriptedServer, FailedConnectOutIsAProblemAndTheScriptStops) {
    const quint16 closedPort = testsupport::closedPort();
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expectPort().reply("200 PORT ok");
    srv.expect("RETR f").connectData().reply("150 Opening");

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send(QStringLiteral("PORT 127,0,0,1,%1,%2")
               .arg(closedPort >> 8)
               .arg(closedPort & 0xff)
               .toUtf8());
    // Sent without waiting for the reply to PORT. The server has to take the two lines in order
    // and know the port before it handles RETR.
    c.send("RETR f");
    ASSERT_TRUE(waitUntil([&] { return !srv.problems().isEmpty(); }));
    EXPECT_TRUE(srv.problems().first().contains("data connect")) << srv.report();
    EXPECT_FALSE(srv.finished());
    // The 150 stands behind the failed connect in the script, so it must not be sent.
    EXPECT_FALSE(c.in.contains("150"));
}

// ---- SMTP

TEST(ScriptedServer, SmtpMessageIsReceivedUpToTheDotLine) {
    ScriptedServer srv;
    srv.greet("220 mail.example ESMTP");
    srv.expectPrefix("EHLO ").reply({"250-mail.example", "250 AUTH LOGIN PLAIN"});
    srv.expect("MAIL FROM:<a@example.com>").reply("250 Ok");
    srv.expect("RCPT TO:<b@example.com>").reply("250 Ok");
    srv.expect("DATA").reply("354 End data with <CR><LF>.<CR><LF>");
    srv.receiveMessage().reply("250 Queued");
    srv.expect("QUIT").reply("221 Bye").close();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 mail.example ESMTP\r\n"));
    c.send("EHLO client.example");
    // Waits for the last line of the two-line reply, so the next command doesn't go out halfway
    // through it.
    ASSERT_TRUE(c.waitFor("250 AUTH LOGIN PLAIN\r\n"));
    c.send("MAIL FROM:<a@example.com>");
    c.send("RCPT TO:<b@example.com>");
    // The three commands go out without waiting for replies in between, and the server must match
    // them to its steps one by one.
    c.send("DATA");
    ASSERT_TRUE(c.waitFor("354 "));
    // send() adds the CRLF after the final dot, which completes the line that ends the message.
    c.send("Subject: hi\r\n\r\nbody\r\n..leading dot\r\n.");
    ASSERT_TRUE(c.waitFor("250 Queued\r\n"));
    c.send("QUIT");
    ASSERT_TRUE(c.waitClosed());

    EXPECT_TRUE(srv.finished()) << srv.report();
    ASSERT_EQ(srv.messages().size(), 1);
    // The dot line is left out, but the CRLF before it stays. The doubled dot is kept as sent, so
    // a test can check the client's own dot stuffing.
    EXPECT_EQ(srv.messages().first(), "Subject: hi\r\n\r\nbody\r\n..leading dot\r\n");
    // The lines of the message aren't among the commands; received() goes straight from DATA to
    // QUIT.
    EXPECT_EQ(srv.received(), (QStringList{"EHLO client.example", "MAIL FROM:<a@example.com>",
                                           "RCPT TO:<b@example.com>", "DATA", "QUIT"}));
}

// ---- whole-script variations

namespace {

// The server's half of the exchange that runLogin plays. The commands and replies in the two have
// to agree, or the client waits for text that isn't sent.
void scriptLogin(ScriptedServer& srv) {
    srv.greet({"220-Welcome", "220 Ready"});
    srv.expect("USER bob").reply("331 Need password");
    srv.expect("PASS secret").reply("230 Logged in");
    srv.expect("CWD pub").reply("250 OK");
}

// Sends each command once the reply to the previous one is complete.
void runLogin(Client& c) {
    // Pairs a command with the reply that must come before it, not the one that answers it. "USER
    // bob" thus waits for the last greeting line, and the reply to "CWD pub" is left to the
    // caller.
    const QList<QPair<QByteArray, QByteArray>> steps = {
        {"USER bob", "220 Ready\r\n"},
        {"PASS secret", "331 Need password\r\n"},
        {"CWD pub", "230 Logged in\r\n"},
    };
    for (const auto& [command, after] : steps) {
        // Stops quietly when the reply doesn't come, as happens after a dropped connection. The
        // calling test then checks how far the exchange got.
        if (!c.waitFor(after)) return;
        c.send(command);
    }
}

}  // namespace

TEST(ScriptedServer, ReplyChunkingSplitsEveryWriteOfTheScript) {
    ScriptedServer srv;
    srv.setReplyChunking(1, 3);
    scriptLogin(srv);

    Client c(srv.port());
    runLogin(c);
    ASSERT_TRUE(c.waitFor("250 OK\r\n"));
    EXPECT_EQ(c.in, "220-Welcome\r\n220 Ready\r\n331 Need password\r\n230 Logged in\r\n250 OK\r\n");
    // The script sends five lines in four replies, so more than five reads means that lines were
    // cut apart too.
    EXPECT_GT(c.reads.size(), 5);
    EXPECT_TRUE(srv.finished());
}

TEST(ScriptedServer, CloseOnCommandDropsTheConnectionAtThatCommand) {
    const QByteArray replies[] = {"331 Need password\r\n", "230 Logged in\r\n", "250 OK\r\n"};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ScriptedServer srv;
        // Commands are counted from 1, and the drop replaces the reply to command n.
        srv.setCloseOnCommand(n);
        scriptLogin(srv);

        Client c(srv.port());
        runLogin(c);
        ASSERT_TRUE(c.waitClosed());
        EXPECT_TRUE(srv.dropped());
        EXPECT_FALSE(srv.finished());
        EXPECT_EQ(srv.received().size(), n);
        // With n = 2 the server has received two commands but answered one: i = 0 (331) must be
        // there, while i = 1 and i = 2 must not. With n = 1 none of the three may appear.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.in.contains(replies[i]), i < n - 1) << i;
    }
}
