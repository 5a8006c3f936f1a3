// A real SMTP server (aiosmtpd) on loopback receives the batch's report with a login,
// headers and body intact; Python's email package reads a report outside ASCII and with
// an overlong line back as it was written.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <stdexcept>

#include "qt_print.h"
#include "smtp/smtp_client.h"
#include "smtp_fixture.h"
#include "support/peer_servers.h"
#include "support/test_bytes.h"
#include "support/wait_until.h"

namespace smtp {
namespace {

// Sends a mail through the client to a running peer server, then compares what that server took in
// with what the test wrote. A test first sets the login, subject, body or files, since the fixture
// starts the chain with what is in place by then. From there each finished request starts the next
// one from its own callback, until the chain reports its end or throws. The outcome is read from
// the log of request codes, from the server's envelope and raw message, and from the JSON a Python
// script prints after parsing that message.
constexpr const char* kAddress = "report@x.example";

// One fixture carries one conversation: nothing sets done back to false, so a second sendReport in
// the same test would not wait for its own chain.
class SmtpPeerTest : public ::testing::Test {
  protected:
    // Runs the chain the batch runs and waits for the QUIT report.
    void sendReport(testsupport::SmtpPeer& peer) {
        client.Host = peer.host();
        client.Port = QString::number(peer.port());
        client.SignOn = "client.test";
        client.FromName = client.HdrFrom = client.HdrTo = kAddress;
        client.RcptName = QStringList{kAddress};
        client.HdrSubject = subject;
        client.MailMessage = body;
        client.OnDisplay = [this](TCustomSmtpClient*, const QString& m) { display << m; };
        // Drives the chain: Connect below starts the first request, and each report logs itself
        // and starts the request that follows it. An exception from starting a request is logged
        // and ends the wait, so it neither escapes into the client that made the call nor leaves
        // the test waiting for the timeout.
        client.OnRequestDone = [this](TCustomSmtpClient*, TSmtpRequest rq, std::uint16_t code) {
            log << QStringLiteral("%1 %2").arg(toString(rq)).arg(code);
            try {
                if (startNextReportRequest(client, rq, code)) done = true;
            } catch (const SmtpException& e) {
                log << QString::fromStdString(e.what());
                done = true;
            }
        };
        client.Connect();
        // A fatal assertion leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well. The streamed log shows which request
        // was the last to report.
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }, 8000))
            << log.join('|').toStdString() << "\n"
            << peer.log().toStdString();
    }

    // The report goes out logged in as bob, by this mechanism.
    void logIn(TSmtpAuthType type, const QString& password = "secret") {
        // Must be set before sendReport: the step after each report is chosen by whether AuthType
        // differs from smtpAuthNone.
        client.AuthType = type;
        client.Username = "bob";
        client.Password = password;
    }

    // Fits only a mail sent with the fixture's default subject and body and a login as bob,
    // because the expected text is written out here.
    void expectDelivered(testsupport::SmtpPeer& peer) {
        ASSERT_TRUE(peer.waitForMessages(1)) << peer.log().toStdString();
        const QJsonObject envelope = peer.envelope(1);
        EXPECT_EQ(envelope["mail_from"].toString(), kAddress);
        EXPECT_EQ(envelope["rcpt_tos"].toArray().first().toString(), kAddress);
        EXPECT_EQ(envelope["auth_login"].toString(), "bob");

        // Latin-1 turns each byte into one character, so no byte is lost or merged before the
        // comparison.
        const QString text = QString::fromLatin1(peer.message(1));
        // The first empty line ends the header. The text to its left has no final CR LF, and
        // skipping four characters lands on the first character of the body.
        const qsizetype split = text.indexOf("\r\n\r\n");
        ASSERT_GT(split, 0) << text.toStdString();
        const QStringList header = text.left(split).split("\r\n");
        const QString body = text.mid(split + 4);
        EXPECT_EQ(
            header.mid(0, 6),
            (QStringList{"From: report@x.example", "To: report@x.example",
                         "Subject: Nightly upload 03/05/2024", "Sender: report@x.example",
                         "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"iso-8859-1\""}));
        // The date changes from run to run, so only its prefix is compared. value() gives an empty
        // string when the header is too short, which fails the check instead of reading past the
        // end.
        EXPECT_TRUE(header.value(6).startsWith("Date: ")) << header.value(6);
        EXPECT_EQ(header.value(7), "Message-ID: <" + client.GeneratedMessageId() + ">");
        EXPECT_EQ(header.value(8), "X-Mailer: Quillon SMTP Component V2.50");
        // The server has removed the transparency dot again.
        EXPECT_EQ(body,
                  "FTP Transfers failed.  Error Log follows.\r\n"
                  ".profile - not transferred\r\n\r\nlast line\r\n");
        // Comparing the whole list also proves the order, and that no request was repeated or left
        // out.
        EXPECT_EQ(log, (QStringList{"smtpConnect 0", "smtpEhlo 0", "smtpAuth 0", "smtpMailFrom 0",
                                    "smtpRcptTo 0", "smtpData 0", "smtpQuit 0"}));
        for (const QString& line : display) EXPECT_FALSE(line.contains("secret")) << line;
    }

    TSmtpCli client;
    // Tests may replace subject and body, but only before sendReport, which copies them into the
    // client.
    QString subject = QStringLiteral("Nightly upload 03/05/2024");
    // Holds the awkward lines: one with a leading dot, which SMTP needs doubled in transit, an
    // empty one, and one with outer spaces, which is expected to arrive trimmed.
    QStringList body{"FTP Transfers failed.  Error Log follows.", ".profile - not transferred", "",
                     "  last line  "};
    // The log gets one "request code" entry per report, so with a login index 0 is the connect, 1
    // the EHLO and 2 the AUTH.
    QStringList log, display;
    bool done = false;
};

// What Python's email package reads in a received message (see decode_mail.py).
QJsonObject decodedByPython(const QByteArray& message) {
    QTemporaryFile file;
    // The flush matters because another process opens the file by name and would not see bytes
    // still in this one's buffer.
    if (!file.open() || file.write(message) != message.size() || !file.flush())
        throw std::runtime_error("cannot write the message for the decoder");
    QProcess python;
    python.start(testsupport::kSystemPython,
                 {testsupport::peerScript(QStringLiteral("decode_mail.py")), file.fileName()});
    // waitForFinished is also false when Python could not be started or ran past ten seconds. The
    // exception then fails the test with the script's error output.
    if (!python.waitForFinished(10000) || python.exitCode() != 0)
        throw std::runtime_error("decoder failed: " + python.readAllStandardError().toStdString());
    // Output that is not JSON gives an empty object, so the caller's comparisons fail on missing
    // fields.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// What Python's email package reads in a received multipart message (see
// decode_attachments.py).
QJsonObject attachmentsReadByPython(const QByteArray& message) {
    // Removed when the function returns, which is after the script has ended.
    QTemporaryFile file;
    if (!file.open() || file.write(message) != message.size() || !file.flush())
        throw std::runtime_error("cannot write the message for the decoder");
    QProcess python;
    python.start(
        testsupport::kSystemPython,
        {testsupport::peerScript(QStringLiteral("decode_attachments.py")), file.fileName()});
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        throw std::runtime_error("decoder failed: " + python.readAllStandardError().toStdString());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// A report outside ASCII, maybe with a line longer than a server takes: HELO gives a
// server without 8BITMIME, a login (EHLO) the server's 8BITMIME. A line too long goes
// quoted-printable whatever the server takes.
struct ReadBackCase {
    const char* name;
    bool login;
    bool longLine;
    // The encoding Python is expected to find in the message; it is never passed to the client.
    const char* transferEncoding;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ReadBackCase.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.name;
}

class SmtpPeerReadBack : public SmtpPeerTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(SmtpPeerReadBack, PythonReadsTheReportAsItWasWritten) {
    const ReadBackCase& c = GetParam();
    testsupport::SmtpPeer peer({.user = c.login ? "bob" : "", .password = "secret"});
    if (c.login) logIn(smtpAuthAutoSelect);
    // Both accented letters exist in Latin-1, so the charset is expected to stay iso-8859-1.
    subject = QStringLiteral("Nightly upload \u00e0 la caf\u00e9 03/05/2024");
    QString longLine;
    // Adds "part0 ", "part1 " and so on up to "part201 ", which brings the length from 1498 to
    // 1506. Trimming leaves 1505, and is needed because the client drops outer spaces, so the body
    // would not compare equal.
    for (int i = 0; longLine.size() < 1500; ++i) longLine += QStringLiteral("part%1 ").arg(i);
    longLine = longLine.trimmed();
    body = QStringList{"FTP Transfers failed.  Error Log follows.",
                       "File caf\u00e9.txt not transferred successfully.",
                       ".profile - not transferred"};
    if (c.longLine) body.insert(2, longLine);
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    EXPECT_EQ(log.last(), "smtpQuit 0") << log.join('|').toStdString();
    ASSERT_TRUE(peer.waitForMessages(1)) << log.join('|').toStdString() << peer.log().toStdString();

    const QJsonObject read = decodedByPython(peer.message(1));
    EXPECT_EQ(read["subject"].toString(), subject);
    EXPECT_EQ(read["from"].toString(), kAddress);
    EXPECT_EQ(read["transfer_encoding"].toString(), c.transferEncoding);
    EXPECT_EQ(read["charset"].toString(), "iso-8859-1");
    EXPECT_EQ(read["body"].toString(), body.join('\n') + '\n');
    // Mail lines may hold at most 998 characters before their CR LF, so the line of 1505 passes
    // only if it was broken up for transport.
    EXPECT_LE(read["longest_line"].toInt(), 998);
}

// A file name outside Latin-1, in the subject and in an error line, arrives as it was
// written: the mail's text goes in UTF-8 rather than with "?" in the configured Latin-1.
TEST_P(SmtpPeerReadBack, TextOutsideLatin1ArrivesInUtf8) {
    const ReadBackCase& c = GetParam();
    testsupport::SmtpPeer peer({.user = c.login ? "bob" : "", .password = "secret"});
    if (c.login) logIn(smtpAuthAutoSelect);
    subject = QStringLiteral("Nightly upload \u017c\u00f3\u0142w.txt failed");
    body =
        QStringList{"FTP Transfers failed.  Error Log follows.",
                    QStringLiteral("File \u017c\u00f3\u0142w.txt not transferred successfully.")};
    // Each of the 1200 letters takes two bytes in UTF-8, so the line is 2400 bytes long, well over
    // the limit of 998.
    if (c.longLine) body.insert(1, QString(1200, QChar(0x17C)));
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    EXPECT_EQ(log.last(), "smtpQuit 0") << log.join('|').toStdString();
    ASSERT_TRUE(peer.waitForMessages(1)) << log.join('|').toStdString() << peer.log().toStdString();

    const QJsonObject read = decodedByPython(peer.message(1));
    EXPECT_EQ(read["subject"].toString(), subject);
    EXPECT_EQ(read["transfer_encoding"].toString(), c.transferEncoding);
    EXPECT_EQ(read["charset"].toString(), "utf-8");
    EXPECT_EQ(read["body"].toString(), body.join('\n') + '\n');
    EXPECT_LE(read["longest_line"].toInt(), 998);
}

// The last two cases differ only in the long line, which alone moves the expected encoding from
// 8bit to quoted-printable.
INSTANTIATE_TEST_SUITE_P(Servers, SmtpPeerReadBack,
                         ::testing::Values(ReadBackCase{"Helo", false, true, "quoted-printable"},
                                           ReadBackCase{"EhloWith8BitMime", true, false, "8bit"},
                                           ReadBackCase{"EhloWithALongLine", true, true,
                                                        "quoted-printable"}),
                         [](const ::testing::TestParamInfo<ReadBackCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters and digits.
                             return std::string(info.param.name);
                         });

TEST_F(SmtpPeerTest, AReportArrivesWithAuthPlain) {
    testsupport::SmtpPeer peer({.user = "bob", .password = "secret", .requireAuth = true});
    logIn(smtpAuthPlain);
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    expectDelivered(peer);
    // The mechanism is shown, but the credentials sent with it are replaced by stars.
    EXPECT_TRUE(display.contains("> AUTH PLAIN ***"));
}

TEST_F(SmtpPeerTest, AReportArrivesWithAuthLoginChosenByAutoSelect) {
    testsupport::SmtpPeer peer({.user = "bob", .password = "secret", .requireAuth = true});
    logIn(smtpAuthAutoSelect);
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    // Auto-select can settle on LOGIN only if the server's EHLO reply offered it.
    EXPECT_TRUE(client.ServerAuthMechanisms().contains("LOGIN"));
    EXPECT_TRUE(display.contains("> AUTH LOGIN"));
    EXPECT_TRUE(display.contains("> ***"));
    expectDelivered(peer);
}

TEST_F(SmtpPeerTest, AWrongPasswordIsRefusedAndTheChainStillEnds) {
    testsupport::SmtpPeer peer({.user = "bob", .password = "secret", .requireAuth = true});
    logIn(smtpAuthPlain, "wrong");
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    // Nine characters cover the request's name and the space, so the refusal code itself is left
    // open. The next check only demands that it is not 0.
    EXPECT_EQ(log.value(2).left(9), "smtpAuth ");
    EXPECT_NE(log.value(2), "smtpAuth 0");
    EXPECT_EQ(log.last(), "smtpQuit 0");
    // The QUIT report has already come, so the conversation is over when the messages are counted.
    EXPECT_EQ(peer.messageCount(), 0);
}

// A reader gets the text and every file back byte for byte, a name outside ASCII and
// one folded over several lines included.
TEST_F(SmtpPeerTest, AMessageWithATextAndTwoBinaryFilesArrivesWhole) {
    testsupport::SmtpPeer peer({.user = "bob", .password = "secret"});
    logIn(smtpAuthPlain);
    client.FoldHeaders = true;
    // Must outlive sendReport, since the client still needs the files when it sends the data.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct File {
        QString name;
        QByteArray bytes;
        QString type;
    };
    // Only paths are given to the client, so the types listed here must be worked out by it. The
    // third name has 97 characters, enough to need folding.
    const File files[] = {
        {"notes.txt", "first line\r\n.second line\r\n", "text/plain"},
        {QString::fromUtf8("donn\u00e9es brutes.bin"), testsupport::randomBytes(1000, 1),
         "application/octet-stream"},
        {QString("archive-of-the-nightly-upload-").repeated(3) + "end.jpg",
         testsupport::randomBytes((3 << 19) + 1, 2), "image/jpeg"},  // 1.5 MiB and a byte
        // Outside Latin-1, and long enough to be folded in both of its forms.
        {QString::fromUtf8("\u017c\u00f3\u0142w-").repeated(6) + "end.txt", "turtle", "text/plain"},
    };
    QStringList paths;
    for (const File& f : files) {
        // The file is closed at the end of each pass, which puts its content on disk before the
        // client is told of it.
        QFile out(dir.filePath(f.name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(f.bytes) == f.bytes.size());
        paths << out.fileName();
    }
    client.SetEmailFiles(paths);
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    EXPECT_EQ(log.last(), "smtpQuit 0") << log.join('|').toStdString();
    ASSERT_TRUE(peer.waitForMessages(1)) << log.join('|').toStdString() << peer.log().toStdString();

    const QJsonObject read = attachmentsReadByPython(peer.message(1));
    EXPECT_EQ(read["type"].toString(), "multipart/mixed");
    EXPECT_EQ(read["defects"].toInt(), 0);
    EXPECT_EQ(
        read["text"].toString(),
        "FTP Transfers failed.  Error Log follows.\n.profile - not transferred\n\nlast line\n");
    const QJsonArray attachments = read["attachments"].toArray();
    // Fatal, because the loop below pairs attachments with files by index, and so also checks
    // their order.
    ASSERT_EQ(attachments.size(), std::ssize(files));
    for (int i = 0; i < std::ssize(files); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject a = attachments[i].toObject();
        EXPECT_EQ(a["filename"].toString(), files[i].name);
        EXPECT_EQ(a["content_type"].toString(), files[i].type);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than a megabyte of
        // binary data.
        EXPECT_TRUE(QByteArray::fromBase64(a["data"].toString().toLatin1()) == files[i].bytes);
    }
}

// The server discards a message whose connection was dropped before its final ".".
TEST_F(SmtpPeerTest, AFileThatVanishedBeforeDataFailsTheMessageAndNothingIsDelivered) {
    testsupport::SmtpPeer peer({.user = "bob", .password = "secret"});
    logIn(smtpAuthPlain);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath("kept.bin"), gone = dir.filePath("gone.bin");
    for (const QString& path : {kept, gone}) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) &&
                    out.write(testsupport::randomBytes(200000, 3)) == 200000);
    }
    // The order matters: both files exist when they are listed, and one is removed only
    // afterwards, so the failure comes at DATA and not here.
    client.SetEmailFiles({kept, gone});
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_NO_FATAL_FAILURE(sendReport(peer));
    EXPECT_TRUE(log.contains("smtpData 500")) << log.join('|').toStdString();
    EXPECT_TRUE(client.ErrorMessage().contains(gone)) << client.ErrorMessage();
    // Nothing signals that a mail was not delivered, so events run for another half second to let
    // a late one be counted.
    testsupport::runEventsFor(500);
    EXPECT_EQ(peer.messageCount(), 0);
}

}  // namespace
}  // namespace smtp
