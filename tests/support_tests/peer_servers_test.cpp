// The real test peers, started as processes and spoken to with a plain QTcpSocket.
#include "support/peer_servers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>

#include "support/wait_until.h"

using testsupport::FtpPeer;
using testsupport::SmtpPeer;
using testsupport::waitUntil;

namespace {

// A line-oriented client: send a command, wait for the reply whose last line starts
// with a code and a space.
class LineClient {
  public:
    // Only starts the connection. Bytes are collected by the readyRead handler, so `in` grows only
    // while something runs the event loop or waits on the socket.
    explicit LineClient(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { in += socket.readAll(); });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    // The next complete reply (all its lines), or empty on time-out.
    QByteArray reply(int ms = 5000) {
        // takeReply both tests and consumes: the call that returns true fills r and removes that
        // reply from `in`, which ends the wait.
        QByteArray r;
        waitUntil([&] { return takeReply(r); }, ms);
        return r;
    }
    // Takes exactly one reply for each command. Where a server sends two, as for STOR, the test
    // must fetch the second with reply(), or the next command would receive it.
    QByteArray command(const QByteArray& line) {
        socket.write(line + "\r\n");
        socket.flush();
        return reply();
    }
    // Adds no line end and waits for nothing, for peers that are not expected to answer.
    void sendRaw(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }

    QTcpSocket socket;
    // Received bytes that no reply has taken yet.
    QByteArray in;

  private:
    // In a multi-line reply the code is followed by '-' on every line but the last, where a space
    // follows. For "250-AUTH LOGIN PLAIN\r\n250 HELP\r\n" the first line has '-' at index 3, so
    // pos moves to 22; the second has a space there, and both lines are returned together.
    bool takeReply(QByteArray& r) {
        qsizetype pos = 0;
        while (true) {
            const qsizetype end = in.indexOf("\r\n", pos);
            // An incomplete reply leaves `in` untouched, so the next call scans it again from the
            // start with more bytes.
            if (end < 0) return false;
            const QByteArray line = in.mid(pos, end - pos);
            pos = end + 2;
            // The size test comes first because a shorter line has no index 3 to read.
            if (line.size() >= 4 && line[3] == ' ') {
                r = in.left(pos);
                in.remove(0, pos);
                return true;
            }
        }
    }
};

}  // namespace

TEST(FtpPeer, GreetsAndLogsInTheConfiguredUser) {
    FtpPeer ftp;
    ASSERT_NE(ftp.port(), 0);
    LineClient c(ftp.port());
    EXPECT_TRUE(c.reply().startsWith("220 "));
    EXPECT_TRUE(c.command("USER bob").startsWith("331 "));
    EXPECT_TRUE(c.command("PASS secret").startsWith("230 "));
    // The comparison includes CR LF because takeReply keeps the line ends.
    EXPECT_EQ(c.command("PWD"), "257 \"/\" is the current directory.\r\n");
    EXPECT_TRUE(c.command("QUIT").startsWith("221 "));
}

// Both refusals are expected at PASS and on one connection, so the session must survive the first
// failed login. Replies to USER are consumed but not judged.
TEST(FtpPeer, RefusesAWrongPasswordAndAnonymousUnlessEnabled) {
    FtpPeer ftp;
    LineClient c(ftp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    c.command("USER bob");
    EXPECT_TRUE(c.command("PASS wrong").startsWith("530 "));
    c.command("USER anonymous");
    EXPECT_TRUE(c.command("PASS a@b").startsWith("530 "));
}

TEST(FtpPeer, AnonymousCanLogInWhenEnabled) {
    // Names just the option under test; the others keep their defaults.
    FtpPeer ftp({.anonymous = true});
    LineClient c(ftp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    c.command("USER anonymous");
    EXPECT_TRUE(c.command("PASS a@b").startsWith("230 "));
}

// An upload without TYPE I meets the real server's ASCII default: CR LF becomes LF.
TEST(FtpPeer, PassiveUploadLandsInTheHomeDirectoryInAsciiMode) {
    FtpPeer ftp;
    LineClient c(ftp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    c.command("USER bob");
    ASSERT_TRUE(c.command("PASS secret").startsWith("230 "));
    const QByteArray pasv = c.command("PASV");
    ASSERT_TRUE(pasv.startsWith("227 ")) << pasv.toStdString();
    // The 227 reply carries six numbers in parentheses: four for the address, two for the port.
    const QList<QByteArray> parts =
        pasv.mid(pasv.indexOf('(') + 1, pasv.indexOf(')') - pasv.indexOf('(') - 1).split(',');
    ASSERT_EQ(parts.size(), 6);
    QTcpSocket data;
    // The port is sent as high and low byte: 195,80 would mean 195 * 256 + 80 = 50000. The address
    // part is ignored in favour of loopback.
    data.connectToHost(QStringLiteral("127.0.0.1"),
                       static_cast<quint16>(parts[4].toInt() * 256 + parts[5].toInt()));
    ASSERT_TRUE(waitUntil([&] { return data.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray stor = c.command("STOR up.txt");  // 125: the data connection is open
    EXPECT_TRUE(stor.startsWith("125 ") || stor.startsWith("150 ")) << stor.toStdString();
    data.write("one\r\ntwo\r\n");
    // Pending bytes are sent before the socket closes. The close marks the end of the file, so the
    // 226 reply can only follow it.
    data.disconnectFromHost();
    EXPECT_TRUE(c.reply().startsWith("226 "));
    // Read after the 226 reply, when the server has reported the transfer complete.
    EXPECT_EQ(ftp.readFile("up.txt"), "one\ntwo\n");
}

TEST(FtpPeer, ServesAGivenHomeDirectory) {
    // Declared before the peer, so the directory is removed only after the peer has been
    // destroyed.
    QTemporaryDir home;
    QFile f(home.filePath("here.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    FtpPeer ftp({.home = home.path()});
    EXPECT_EQ(ftp.home(), home.path());
    LineClient c(ftp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    c.command("USER bob");
    c.command("PASS secret");
    // SIZE is asked in binary mode, where it is the plain byte count: 1 for the file holding "x".
    EXPECT_TRUE(c.command("TYPE I").startsWith("200 "));
    EXPECT_EQ(c.command("SIZE here.txt"), "213 1\r\n");
}

TEST(FtpPeer, DestructorEndsTheProcess) {
    // Copied out of the inner block because the peer no longer exists when the port is tried
    // again.
    quint16 port = 0;
    {
        FtpPeer ftp;
        port = ftp.port();
        EXPECT_TRUE(ftp.running());
    }
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A fresh socket reports UnknownSocketError, so any other value shows that the attempt has
    // failed. A connection that succeeds would let this wait run out.
    ASSERT_TRUE(waitUntil([&] { return s.error() != QAbstractSocket::UnknownSocketError; }));
    EXPECT_EQ(s.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST(SmtpPeer, AcceptsAMessageAndWritesItWithItsEnvelope) {
    SmtpPeer smtp;
    LineClient c(smtp.port());
    EXPECT_TRUE(c.reply().startsWith("220 "));
    const QByteArray ehlo = c.command("EHLO client.example");
    EXPECT_TRUE(ehlo.startsWith("250-")) << ehlo.toStdString();
    EXPECT_FALSE(ehlo.contains("AUTH"));  // no user configured
    EXPECT_TRUE(c.command("MAIL FROM:<a@example.com>").startsWith("250 "));
    EXPECT_TRUE(c.command("RCPT TO:<b@example.com>").startsWith("250 "));
    EXPECT_TRUE(c.command("RCPT TO:<c@example.com>").startsWith("250 "));
    EXPECT_TRUE(c.command("DATA").startsWith("354 "));
    // command() appends CR LF, which turns the final "." into the line that ends the message. A
    // line starting with a dot is sent with one extra dot, which the receiver removes: "..leading
    // dot" is stored as ".leading dot".
    EXPECT_TRUE(c.command("Subject: hi\r\n\r\n..leading dot\r\nbody\r\n.").startsWith("250 "));
    EXPECT_TRUE(c.command("QUIT").startsWith("221 "));

    ASSERT_TRUE(smtp.waitForMessages(1));
    // Messages are numbered from 1, so the count is also the number of the latest one.
    EXPECT_EQ(smtp.messageCount(), 1);
    EXPECT_EQ(smtp.message(1), "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n");
    const QJsonObject env = smtp.envelope(1);
    EXPECT_EQ(env["mail_from"].toString(), "a@example.com");
    // The recipients must appear in the order of the RCPT commands.
    EXPECT_EQ(env["rcpt_tos"].toArray(), (QJsonArray{"b@example.com", "c@example.com"}));
    EXPECT_TRUE(env["auth_login"].isNull());
}

TEST(SmtpPeer, AuthPlainAcceptsTheRightPasswordOnly) {
    SmtpPeer smtp({.user = "bob", .password = "secret"});
    LineClient c(smtp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    const QByteArray ehlo = c.command("EHLO client.example");
    // The match includes "250-" and CR LF, so AUTH must be a whole line of the reply and not its
    // last one.
    EXPECT_TRUE(ehlo.contains("250-AUTH LOGIN PLAIN\r\n")) << ehlo.toStdString();
    // PLAIN joins an empty authorisation identity, the user and the password with NUL bytes. The
    // length is given because the constructor would otherwise stop at the first NUL: 1 + 3 + 1 + 5
    // = 10 here, and 11 for "secret".
    const QByteArray wrong = QByteArray("\0bob\0wrong", 10).toBase64();
    EXPECT_TRUE(c.command("AUTH PLAIN " + wrong).startsWith("535 "));
    const QByteArray right = QByteArray("\0bob\0secret", 11).toBase64();
    EXPECT_TRUE(c.command("AUTH PLAIN " + right).startsWith("235 "));
    EXPECT_TRUE(c.command("MAIL FROM:<a@example.com>").startsWith("250 "));
    EXPECT_TRUE(c.command("RCPT TO:<b@example.com>").startsWith("250 "));
    EXPECT_TRUE(c.command("DATA").startsWith("354 "));
    EXPECT_TRUE(c.command("x\r\n.").startsWith("250 "));
    ASSERT_TRUE(smtp.waitForMessages(1));
    // The envelope names the user of the successful attempt, although a failed one came before it
    // on this connection.
    EXPECT_EQ(smtp.envelope(1)["auth_login"].toString(), "bob");
}

// LOGIN asks for user and password in turn, each prompt being a 334 reply and each answer a
// separate base64 line.
TEST(SmtpPeer, AuthLoginAcceptsTheRightPassword) {
    SmtpPeer smtp({.user = "bob", .password = "secret"});
    LineClient c(smtp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    c.command("EHLO client.example");
    EXPECT_TRUE(c.command("AUTH LOGIN").startsWith("334 "));
    EXPECT_TRUE(c.command(QByteArray("bob").toBase64()).startsWith("334 "));
    EXPECT_TRUE(c.command(QByteArray("secret").toBase64()).startsWith("235 "));
}

// The same MAIL command is sent before and after the login, so the login alone accounts for the
// different replies.
TEST(SmtpPeer, RequiredAuthRefusesMailBeforeLogin) {
    SmtpPeer smtp({.user = "bob", .password = "secret", .requireAuth = true});
    LineClient c(smtp.port());
    ASSERT_TRUE(c.reply().startsWith("220 "));
    c.command("EHLO client.example");
    EXPECT_TRUE(c.command("MAIL FROM:<a@example.com>").startsWith("530 "));
    const QByteArray right = QByteArray("\0bob\0secret", 11).toBase64();
    EXPECT_TRUE(c.command("AUTH PLAIN " + right).startsWith("235 "));
    EXPECT_TRUE(c.command("MAIL FROM:<a@example.com>").startsWith("250 "));
}

TEST(SmtpPeer, StallingPeerAcceptsButNeverAnswers) {
    SmtpPeer smtp({.stall = true});
    LineClient c(smtp.port());
    ASSERT_TRUE(waitUntil([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }));
    // command() would spend its whole reply time-out here, so the line is sent raw and the silence
    // is watched for 300 ms.
    c.sendRaw("EHLO client.example\r\n");
    testsupport::runEventsFor(300);
    EXPECT_TRUE(c.in.isEmpty());
    // An empty buffer alone could also mean a dropped connection; this shows that the peer still
    // holds it open.
    EXPECT_EQ(c.socket.state(), QAbstractSocket::ConnectedState);
}

namespace {

// Starts the script in its constructor, so a failed start throws out of the declaration and no
// object is left.
class BrokenPeer : public testsupport::PeerProcess {
  public:
    explicit BrokenPeer(const QString& script) { start(script, {}); }
};

}  // namespace

// A peer that cannot start must fail the test with its reason, never skip it.
TEST(PeerProcess, PeerThatCannotStartThrowsWithItsOutput) {
    try {
        BrokenPeer peer(testsupport::peerScript("no_such_peer.py"));
        // Reached only if nothing was thrown. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "a missing script started";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // The first text names the script that failed; the second comes from the failed process's
        // own output and shows that it is carried into the exception.
        EXPECT_NE(what.find("no_such_peer.py did not start"), std::string::npos) << what;
        EXPECT_NE(what.find("No such file"), std::string::npos) << what;
    }
}
