// The DATA phase: the header lines, the body in each encoding, dot-stuffing and the
// hooks, as the server receives them.
#include <QRegularExpression>
#include <cstring>

#include "platform/host_time.h"
#include "smtp/mail_date.h"
#include "smtp/mime_encoding.h"
#include "smtp_fixture.h"

namespace smtp {
namespace {

using testsupport::runEventsFor;

// Sends messages through DATA and checks the exact lines that reach the server. SmtpMessage
// connects and fills in one address and subject, a test changes a few properties, and send scripts
// the server's side, runs the request and hands back the received lines, which the static helpers
// split into header and body. Several messages may go over one connection, and they are then told
// apart by their index. The parameterised tests at the end add HELO or EHLO and MAIL FROM before
// the message, because the encoding of the body depends on what the server announced.
constexpr const char* kAddress = "report@x.example";

class SmtpMessage : public SmtpClientTest {
  protected:
    // No HELO or MAIL FROM is sent, as the scripted server answers DATA without them. A fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(connectClient());
        client.FromName = kAddress;
        client.HdrFrom = kAddress;
        client.HdrTo = kAddress;
        client.HdrSubject = "Nightly upload 03/05/2024";
    }

    // Sends the message through DATA and returns the lines the server received.
    QStringList send() {
        // The whole exchange is queued before the request: permission to send, the message up to
        // its final ".", and the verdict on it.
        server.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
        const Report r = run([&] { client.Data(); });
        EXPECT_EQ(r.rq, smtpData);
        EXPECT_EQ(r.code, 0) << r << " " << server.report();
        // This is always the first message of the connection. A test that sends more than one has
        // to read the later ones with receivedMessage and an index.
        return receivedMessage();
    }

    // The body: the lines after the first empty line.
    static QStringList bodyOf(const QStringList& message) {
        // A null string equals an empty one in Qt, so this finds the first line without
        // characters.
        const qsizetype blank = message.indexOf(QString());
        // A message without an empty line gives the same empty result as one with an empty body. A
        // test that cares has to look at the lines themselves.
        return blank < 0 ? QStringList{} : message.mid(blank + 1);
    }
    static QStringList headerOf(const QStringList& message) {
        const qsizetype blank = message.indexOf(QString());
        // Without an empty line the whole message counts as header.
        return message.mid(0, blank < 0 ? message.size() : blank);
    }
    static qsizetype indexStarting(const QStringList& lines, const QString& prefix) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix)) return i;
        return -1;
    }
    // The Content-Transfer-Encoding line of a message; empty when it has none.
    static QString transferEncodingOf(const QStringList& message) {
        const QStringList header = headerOf(message);
        // Only the header is searched, so a body line with the same words cannot match. When
        // nothing is found, the index is -1 and value returns an empty string.
        return header.value(indexStarting(header, "Content-Transfer-Encoding:"));
    }
};

// Quoted-printable body lines decoded back into the text they carry.
QByteArray decodeQuotedPrintableLines(const QStringList& lines) {
    QByteArray joined;
    for (const QString& wireLine : lines) {
        QByteArray l = wireLine.toLatin1();
        if (l.startsWith("..")) l.remove(0, 1);  // the transparency dot of the wire
        // A final "=" is a soft break: it is dropped and the next line follows directly. Other
        // lines get their CR LF back.
        joined += l.endsWith('=') ? l.chopped(1) : l + "\r\n";
    }
    QByteArray out;
    for (qsizetype i = 0; i < joined.size(); ++i) {
        // The bound makes sure that two more characters exist. For "=E9" the digits give the byte
        // 0xE9, and adding 2 here and 1 in the loop steps over all three characters.
        if (joined[i] == '=' && i + 2 < joined.size()) {
            out += static_cast<char>(joined.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += joined[i];
        }
    }
    return out;
}

// The report of a batch, with the job's settings (the defaults) and its three
// addresses all the configured one: exactly these lines go out.
TEST_F(SmtpMessage, TheJobsMessageLineByLine) {
    // The blanks at both ends are there to be trimmed; the subject line below has none.
    client.HdrSubject = "  Nightly upload 03/05/2024  ";
    client.MailMessage = QStringList{"FTP Transfers successfully completed at 14:03:07", "",
                                     "Local Files successfully deleted."};
    const QStringList lines = send();
    // The count is checked fatally because the lines are read by index from here on.
    ASSERT_EQ(lines.size(), 13) << lines.join('|');
    EXPECT_EQ(lines[0], "From: report@x.example");
    EXPECT_EQ(lines[1], "To: report@x.example");
    EXPECT_EQ(lines[2], "Subject: Nightly upload 03/05/2024");
    // HdrSender is not set, so the value comes from HdrFrom.
    EXPECT_EQ(lines[3], "Sender: report@x.example");
    EXPECT_EQ(lines[4], "Mime-Version: 1.0");
    EXPECT_EQ(lines[5], "Content-Type: text/plain; charset=\"iso-8859-1\"");
    const QString zone = ZoneOffsetText(platform::timeZoneBiasMinutes());
    // The day has no leading zero: "5 Mar" matches and "05 Mar" does not.
    EXPECT_TRUE(QRegularExpression("^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9]\\d? "
                                   "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                   "\\d{4} [0-2]\\d:[0-5]\\d:[0-5]\\d [+-]\\d{4}$")
                    .match(lines[6])
                    .hasMatch())
        << lines[6];
    EXPECT_TRUE(lines[6].endsWith(" " + zone)) << lines[6];
    // The identifier is 17 digits, a full stop, 16 hexadecimal digits and the host name. The name
    // is escaped because a full stop in it would otherwise match any character.
    const QRegularExpression id("^Message-ID: <(\\d{17}\\.[0-9A-F]{16}@" +
                                QRegularExpression::escape(platform::localHostName()) + ")>$");
    const auto idMatch = id.match(lines[7]);
    EXPECT_TRUE(idMatch.hasMatch()) << lines[7];
    // The client keeps the identifier without the angle brackets, so a caller can store it and
    // find the message again.
    EXPECT_EQ(idMatch.captured(1), client.GeneratedMessageId());
    EXPECT_EQ(lines[8], "X-Mailer: Quillon SMTP Component V2.50");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "FTP Transfers successfully completed at 14:03:07");
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "Local Files successfully deleted.");
    // Header and body lines are trace lines, not commands; the final "." is a command.
    EXPECT_EQ(commands, (QStringList{"DATA", "."}));
    EXPECT_TRUE(display.contains("> From: report@x.example"));
    EXPECT_TRUE(display.contains("> ."));
}

// "-0000" would say the zone is unknown; a host in UTC knows it.
TEST_F(SmtpMessage, TheDateOfAHostInUtcEndsInPlusZero) {
    const QByteArray savedTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "UTC");
    const QStringList lines = send();
    // The zone is put back before the first fatal check, which could leave the test early and let
    // UTC leak into later tests. An unset variable is restored as unset, since an empty TZ means
    // something else.
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
    const qsizetype date = indexStarting(lines, "Date: ");
    ASSERT_GE(date, 0) << lines.join('|');
    EXPECT_TRUE(lines[date].endsWith(" +0000")) << lines[date];
}

TEST_F(SmtpMessage, EveryMessageGetsItsOwnMessageId) {
    // Read before anything is sent, so the test also shows that a message does not go out under
    // the value the client held before.
    const QString first = client.GeneratedMessageId();
    send();
    const QString second = client.GeneratedMessageId();
    send();
    EXPECT_NE(first, second);
    EXPECT_NE(second, client.GeneratedMessageId());
}

TEST_F(SmtpMessage, AnEmptyBodyIsTheHeaderTheEmptyLineAndTheEnd) {
    const QStringList lines = send();
    ASSERT_FALSE(lines.isEmpty());
    // The empty line that ends the header is the last one received. messageLines has already
    // dropped the empty piece behind the final CR LF.
    EXPECT_EQ(lines.last(), "");
    EXPECT_TRUE(bodyOf(lines).isEmpty());
}

TEST_F(SmtpMessage, OneEmptyItemIsOneEmptyBodyLine) {
    client.MailMessage = QStringList{""};
    // An empty list adds no body line, but a list holding one empty string adds one.
    EXPECT_EQ(bodyOf(send()), QStringList{""});
}

TEST_F(SmtpMessage, LinesBeginningWithAFullStopAreStuffedOnTheWire) {
    client.MailMessage = QStringList{".hidden", ".", "a.b", "..two"};
    send();
    const QByteArray wire = server.messages().value(0);
    // Only a full stop in first place is doubled: "." becomes "..", "..two" becomes "...two", and
    // "a.b" stays. The raw bytes are compared, and they show that the server keeps the added dots.
    EXPECT_TRUE(wire.endsWith("\r\n\r\n..hidden\r\n..\r\na.b\r\n...two\r\n")) << wire;
}

TEST_F(SmtpMessage, SevenBitLinesAreTrimmed) {
    client.MailMessage = QStringList{"   indented", "trailing   \t", "\t both \t"};
    // Tabs are trimmed like spaces, at both ends. Indentation does not survive in this mode.
    EXPECT_EQ(bodyOf(send()), (QStringList{"indented", "trailing", "both"}));
}

TEST_F(SmtpMessage, ABareLineBreakInsideAnItemIsALineBreakOnTheWire) {
    // Sent bare, a lone LF could let a server end the message at the ".".
    client.MailMessage = QStringList{"file a\n.\nQUIT", "cr\ralone"};
    send();
    const QByteArray wire = server.messages().value(0);
    // The first item becomes three wire lines, and its middle one is stuffed because stuffing
    // works on the lines after the split. A lone CR breaks a line as well.
    EXPECT_TRUE(wire.endsWith("\r\n\r\nfile a\r\n..\r\nQUIT\r\ncr\r\nalone\r\n")) << wire;
    // Had the message ended at the inner ".", the server would have taken the next line as a
    // command.
    EXPECT_FALSE(server.received().contains("QUIT"));
}

TEST_F(SmtpMessage, WrappedTextIsCutAfterBreakCharacters) {
    client.WrapMessageText = true;
    // 40 times 5 characters less the last blank make 199, so at least three lines of up to 80 are
    // needed.
    client.MailMessage = QStringList{QString("word ").repeated(40).trimmed()};
    const QStringList body = bodyOf(send());
    ASSERT_GT(body.size(), 1);
    for (const QString& line : body) EXPECT_LE(line.size(), 80) << line;
    // The cut comes after a blank, which trimming then removes from the end of the line. Joining
    // with one blank therefore restores the text.
    EXPECT_EQ(body.join(' '), QString("word ").repeated(40).trimmed());
}

// A server refuses a line longer than 998 characters ("500 Line too long"), and a
// line cut in two would change the report: quoted-printable keeps it whole for the
// reader and short on the wire.
TEST_F(SmtpMessage, ALineTooLongForTheTransportGoesQuotedPrintableAndComesBackWhole) {
    // 999 is the first length past the limit of 998.
    const int lengths[] = {999, 1023, 1500};
    for (int i = 0; i < int(std::size(lengths)); ++i) {
        SCOPED_TRACE(lengths[i]);
        // The differing last character shows that the end of the line arrived and was not cut off.
        const QString longLine = QString(lengths[i] - 1, 'a') + "b";
        client.MailMessage = QStringList{"  short  ", longLine, ".last"};
        send();
        const QStringList message = receivedMessage(i);
        EXPECT_EQ(transferEncodingOf(message), "Content-Transfer-Encoding: quoted-printable");
        const QStringList body = bodyOf(message);
        // 76 is the longest line that quoted-printable allows, the soft break included.
        for (const QString& line : body) EXPECT_LE(line.size(), 76) << line;
        // The lines are the ones plain text would have given: trimmed, in order.
        EXPECT_EQ(decodeQuotedPrintableLines(body),
                  "short\r\n" + longLine.toLatin1() + "\r\n.last\r\n");
    }
}

TEST_F(SmtpMessage, AnOverlongLineFromGetDataGoesInPiecesOfTheLongestLineAllowed) {
    // 998 + 5 = 1003 characters, which still fit the buffer offered to the hook but not one line
    // of the transport.
    const QByteArray given = QByteArray(998, 'x') + ".rest";
    client.OnGetData = [&](TCustomSmtpClient*, std::int32_t n, char* line, std::int32_t maxLen,
                           bool& more) {
        // The limit passed in leaves out the terminator, so the size given to snprintf is one
        // larger. The second call clears the flag and ends the source.
        if (n == 1)
            std::snprintf(line, size_t(maxLen) + 1, "%s", given.constData());
        else
            more = false;
    };
    send();
    // A line from the hook is cut and not turned into quoted-printable, unlike an overlong item of
    // MailMessage.
    EXPECT_EQ(bodyOf(receivedMessage()), (QStringList{QString(998, 'x'), "..rest"}))
        << server.messages().value(0).right(60).constData();
    // The second piece began with "." and was stuffed like any line.
    EXPECT_TRUE(server.messages().value(0).endsWith("\r\n..rest\r\n")) << server.report();
}

TEST_F(SmtpMessage, EightBitTextWithoutPermissionGoesQuotedPrintable) {
    client.Allow8bitChars = false;
    client.MailMessage = QStringList{"caf\u00e9 au lait", "second line"};
    const QStringList lines = send();
    const qsizetype type = indexStarting(lines, "Content-Type:");
    ASSERT_GE(type, 0);
    EXPECT_EQ(lines[type], "Content-Type: text/plain; charset=\"iso-8859-1\"");
    // The encoding line stands directly behind the content type. The character set is still named,
    // because the decoded bytes are Latin-1.
    EXPECT_EQ(lines[type + 1], "Content-Transfer-Encoding: quoted-printable");
    // Line breaks of the text are line breaks of the encoding, not "=0D=0A".
    EXPECT_EQ(bodyOf(lines), (QStringList{"caf=E9 au lait", "second line"}));
}

TEST_F(SmtpMessage, QuotedPrintableLinesEndInSoftBreaks) {
    client.DefaultEncoding = smtpEncQuotedPrintable;
    client.MailMessage = QStringList{QString(200, 'q'), "  kept as given "};
    const QStringList body = bodyOf(send());
    // 200 characters split into 75 + 75 + 50, and the "=" brings the full lines to 76. When this
    // encoding is asked for, the text is not trimmed: leading blanks stay, and the last one
    // becomes "=20" so that transport cannot strip it.
    EXPECT_EQ(body, (QStringList{QString(75, 'q') + "=", QString(75, 'q') + "=", QString(50, 'q'),
                                 "  kept as given=20"}));
}

TEST_F(SmtpMessage, ABase64BodyOfAHundredCharactersIsLinesOf76And60) {
    client.DefaultEncoding = smtpEncBase64;
    client.MailMessage = QStringList{QString(100, 'z')};
    const QStringList lines = send();
    EXPECT_EQ(lines.value(indexStarting(lines, "Content-Type:") + 1),
              "Content-Transfer-Encoding: base64");
    const QStringList body = bodyOf(lines);
    // The text and its CR LF are 102 bytes, or 34 groups of three. They become 136 characters
    // without padding, split as 76 + 60.
    ASSERT_EQ(body.size(), 2);
    EXPECT_EQ(body[0].size(), 76);
    EXPECT_EQ(body[1].size(), 60);
    // The line break is encoded with the text, so it comes back when decoding.
    EXPECT_EQ(Base64DecodeText((body[0] + body[1]).toLatin1()), QByteArray(100, 'z') + "\r\n");
}

TEST_F(SmtpMessage, PriorityLinesFollowTheDate) {
    // Highest and high differ only in the X-Priority number, and so do low and lowest. All three
    // lines have to be compared to tell the five levels apart.
    const struct {
        TSmtpPriority priority;
        QStringList lines;
    } cases[] = {
        {smtpPriorityHighest, {"X-Priority: 1", "Priority: urgent", "X-MSMail-Priority: High"}},
        {smtpPriorityHigh, {"X-Priority: 2", "Priority: urgent", "X-MSMail-Priority: High"}},
        {smtpPriorityNormal, {"X-Priority: 3", "Priority: Normal", "X-MSMail-Priority: Normal"}},
        {smtpPriorityLow, {"X-Priority: 4", "Priority: non-urgent", "X-MSMail-Priority: Low"}},
        {smtpPriorityLowest, {"X-Priority: 5", "Priority: non-urgent", "X-MSMail-Priority: Low"}},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        client.HdrPriority = cases[i].priority;
        send();
        // All five messages go over the same connection, so the loop index is also the message
        // index.
        const QStringList lines = receivedMessage(i);
        const qsizetype date = indexStarting(lines, "Date: ");
        ASSERT_GE(date, 0);
        EXPECT_EQ(lines.mid(date + 1, 3), cases[i].lines) << toString(cases[i].priority);
        // The position is checked as well: nothing else may stand between the priority lines and
        // the identifier.
        EXPECT_TRUE(lines.value(date + 4).startsWith("Message-ID: <"));
    }
}

TEST_F(SmtpMessage, NoPriorityNoPriorityLines) {
    const QStringList lines = send();
    EXPECT_EQ(indexStarting(lines, "X-Priority"), -1);
    // The search looks at the start of a line, so "Priority" does not find "X-Priority" and both
    // need a check.
    EXPECT_EQ(indexStarting(lines, "Priority"), -1);
}

TEST_F(SmtpMessage, AReadReceiptIsAskedOfTheSender) {
    client.ConfirmReceipt = true;
    QStringList lines = send();
    const qsizetype id = indexStarting(lines, "Message-ID: ");
    // The receipt goes to the address in HdrFrom and is asked for directly after the identifier.
    EXPECT_EQ(lines.value(id + 1), "Disposition-Notification-To: report@x.example");

    client.HdrFrom.clear();
    send();
    lines = receivedMessage(1);
    // With no address to send a receipt to, the line is left out and not sent empty.
    EXPECT_EQ(indexStarting(lines, "Disposition-Notification-To"), -1);
}

TEST_F(SmtpMessage, SenderComesFromHdrSenderThenHdrFromThenNowhere) {
    client.HdrSender = "  boss@x.example ";
    send();
    // An explicit sender wins over HdrFrom and is trimmed on the way.
    EXPECT_GE(receivedMessage(0).indexOf("Sender: boss@x.example"), 0);
    client.HdrSender.clear();
    client.HdrFrom.clear();
    send();
    // With both values empty, neither header is sent; a header without a value does not go out.
    EXPECT_EQ(indexStarting(receivedMessage(1), "Sender:"), -1);
    EXPECT_EQ(indexStarting(receivedMessage(1), "From:"), -1);
}

TEST_F(SmtpMessage, TheOptionalAddressHeadersComeFirstInTheirOrder) {
    client.HdrReplyTo = "reply@x.example";
    client.HdrReturnPath = "bounce@x.example";
    client.HdrCc = "copy@x.example";
    const QStringList header = headerOf(send());
    // Reply-To and Return-Path come before From, while Cc stands between To and Subject. The first
    // six lines are compared as a block, so a stray line among them would fail the test.
    EXPECT_EQ(header.mid(0, 6),
              (QStringList{"Reply-To: reply@x.example", "Return-Path: bounce@x.example",
                           "From: report@x.example", "To: report@x.example", "Cc: copy@x.example",
                           "Subject: Nightly upload 03/05/2024"}));
}

TEST_F(SmtpMessage, HtmlContentTypeAndAnotherCharacterSet) {
    client.SetContentType(smtpHtml);
    client.CharSet = "utf-8";
    EXPECT_GE(send().indexOf("Content-Type: text/html; charset=\"utf-8\""), 0);
}

TEST_F(SmtpMessage, LineBreaksInHeaderValuesBecomeSpaces) {
    client.HdrSubject = "Report\r\nBcc: everyone@y.example";
    client.HdrTo = "ops@x.example\nX-Injected: yes";
    const QStringList header = headerOf(send());
    // CR and LF are replaced one by one, so CR LF leaves two blanks here and the lone LF below
    // leaves one. Header values are repaired in this way, whereas a line break in a command makes
    // the call throw.
    EXPECT_GE(header.indexOf("Subject: Report  Bcc: everyone@y.example"), 0) << header.join('|');
    EXPECT_GE(header.indexOf("To: ops@x.example X-Injected: yes"), 0) << header.join('|');
    // The text is still there, but inside another header's value, so it does not start a header of
    // its own.
    EXPECT_EQ(indexStarting(header, "Bcc:"), -1);
    EXPECT_EQ(indexStarting(header, "X-Injected:"), -1);
}

TEST_F(SmtpMessage, FoldedToHeaderGoesOutAsContinuationLines) {
    client.FoldHeaders = true;
    // Both commas and semicolons separate addresses, but the comma inside the quotes does not.
    // Unquoted names gain quotes on output.
    client.HdrTo =
        "Alpha One <alpha@one.example>, Bravo Two <bravo@two.example>; "
        "\"Charlie, Three\" <charlie@three.example>, delta@four.example";
    const QStringList header = headerOf(send());
    const qsizetype to = indexStarting(header, "To: ");
    ASSERT_GE(to, 0);
    // The items are joined by bare commas; the fold comes after the last break character
    // within 76 columns, here the comma inside a quoted name (folding white space is
    // allowed there).
    EXPECT_EQ(header[to],
              "To: \"Alpha One\" <alpha@one.example>,\"Bravo Two\" <bravo@two.example>,"
              "\"Charlie,");
    // The continuation starts with a tab, which marks it as part of the header above. The check
    // after it makes sure that there is no third piece.
    EXPECT_EQ(header.value(to + 1), "\tThree\" <charlie@three.example>,delta@four.example");
    EXPECT_TRUE(header.value(to + 2).startsWith("Subject: "));
}

// A header carries ASCII only, whether 8-bit characters are allowed in the body or not.
TEST_F(SmtpMessage, NamesAndSubjectsNeedingEncodingBecomeEncodedWords) {
    // The value serves as both flag and index: allowed (1) is message 0 and not allowed (0) is
    // message 1.
    for (const int allow8bit : {1, 0}) {
        SCOPED_TRACE(allow8bit);
        client.Allow8bitChars = allow8bit;
        client.HdrFrom = "Ren\u00e9 <rene@x.example>";
        client.HdrSubject = " R\u00e9sum\u00e9 ";
        send();
        const QStringList header = headerOf(receivedMessage(1 - allow8bit));
        // Only the name is encoded. The address has to stay readable for mail servers, so it
        // stands outside the encoded word.
        EXPECT_GE(header.indexOf("From: =?iso-8859-1?Q?Ren=E9?= <rene@x.example>"), 0)
            << header.join('|');
        // The subject is trimmed before it is encoded; otherwise the blanks would end up inside
        // the encoded word.
        EXPECT_GE(header.indexOf("Subject: =?iso-8859-1?Q?R=E9sum=E9?="), 0) << header.join('|');
        EXPECT_GE(header.indexOf("Sender: =?iso-8859-1?Q?Ren=E9?= <rene@x.example>"), 0)
            << header.join('|');
    }
}

// The character set of each text: text that Latin-1 holds goes as it always did under
// the configured one; a header or body holding a character outside it goes in UTF-8,
// each on its own (the job's settings: 8-bit text allowed, no 8BITMIME server here).
TEST_F(SmtpMessage, TextOutsideLatin1GoesInUtf8AndOtherTextAsBefore) {
    // The first and third letters lie outside Latin-1 and the second does not. One such letter is
    // enough to move the whole text to UTF-8.
    const QString zolw = QStringLiteral("\u017c\u00f3\u0142w.txt");
    // The file extension is left out because its full stop is written differently: "=2E" in an
    // encoded header word, but plain in the body.
    const QString zolwQ = QStringLiteral("=C5=BC=C3=B3=C5=82w");
    // Each case gives three inputs and the four lines expected from them. The last two cases put
    // the foreign letters in only one place, which shows that header and body choose their
    // character set separately.
    const struct {
        const char* name;
        QString from, subject, bodyLine;
        QString fromLine, subjectLine, contentType, wireLine;
    } cases[] = {
        {"Ascii", kAddress, "Nightly upload", "File a.txt not transferred successfully.",
         QStringLiteral("From: %1").arg(kAddress), "Subject: Nightly upload",
         "Content-Type: text/plain; charset=\"iso-8859-1\"",
         "File a.txt not transferred successfully."},
        {"Latin1", "Ren\u00e9 <rene@x.example>", "R\u00e9sum\u00e9", "File caf\u00e9.txt",
         "From: =?iso-8859-1?Q?Ren=E9?= <rene@x.example>", "Subject: =?iso-8859-1?Q?R=E9sum=E9?=",
         "Content-Type: text/plain; charset=\"iso-8859-1\"", "File caf=E9.txt"},
        {"OutsideLatin1", "\u017baneta <z@x.example>", zolw, "File " + zolw + " failed",
         "From: =?utf-8?Q?=C5=BBaneta?= <z@x.example>", "Subject: =?utf-8?Q?" + zolwQ + "=2Etxt?=",
         "Content-Type: text/plain; charset=\"utf-8\"", "File " + zolwQ + ".txt failed"},
        {"OnlyTheBodyOutside", kAddress, "Nightly upload", "File " + zolw + " failed",
         QStringLiteral("From: %1").arg(kAddress), "Subject: Nightly upload",
         "Content-Type: text/plain; charset=\"utf-8\"", "File " + zolwQ + ".txt failed"},
        {"OnlyTheSubjectOutside", kAddress, zolw, "File caf\u00e9.txt",
         QStringLiteral("From: %1").arg(kAddress), "Subject: =?utf-8?Q?" + zolwQ + "=2Etxt?=",
         "Content-Type: text/plain; charset=\"iso-8859-1\"", "File caf=E9.txt"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Header and body values are all set anew in each round, since the client is shared and
        // would otherwise carry over those of the case before.
        client.HdrFrom = c.from;
        client.HdrSubject = c.subject;
        client.MailMessage = QStringList{c.bodyLine};
        send();
        const QStringList message = receivedMessage(index++);
        const QStringList header = headerOf(message);
        EXPECT_GE(header.indexOf(c.fromLine), 0) << header.join('|');
        EXPECT_GE(header.indexOf(c.subjectLine), 0) << header.join('|');
        EXPECT_GE(header.indexOf(c.contentType), 0) << header.join('|');
        EXPECT_EQ(bodyOf(message), QStringList{c.wireLine});
    }
}

TEST_F(SmtpMessage, NoHeaderLineIsLongerThanTheTransportTakes) {
    QStringList recipients;
    // The addresses and the commas between them come to 2049 characters, so they cannot go out as
    // one line.
    for (int i = 0; i < 120; ++i) recipients << QStringLiteral("user%1@x.example").arg(i);
    client.HdrTo = recipients.join(", ");
    // This is plain ASCII; its length alone makes encoding necessary.
    client.HdrSubject = QString(1200, 's');
    send();
    const QList<QByteArray> wire = server.messages().value(0).split('\n');
    // Splitting at LF leaves the CR on each line, so the limit of 998 shows as 999.
    for (const QByteArray& line : wire) EXPECT_LE(line.size(), 999) << line.left(40).constData();

    const QStringList header = headerOf(receivedMessage());
    // The addresses are folded between items; unfolded they are the list again.
    const qsizetype to = indexStarting(header, "To: ");
    ASSERT_GE(to, 0);
    QString unfolded = header[to];
    // This folding, done without FoldHeaders, starts its continuations with a space and not with a
    // tab.
    for (qsizetype i = to + 1; i < header.size() && header[i].startsWith(' '); ++i)
        unfolded += header[i];
    // Makes sure that there was at least one continuation, or the comparison below would prove
    // nothing about folding.
    EXPECT_GT(unfolded.size(), header[to].size());
    // Removing the blanks takes out the fold marks and also the one after "To:", which is why the
    // expected text has none there.
    EXPECT_EQ(unfolded.remove(' '), "To:" + recipients.join(','));
    // A subject too long for one line goes as encoded words, each on a line of its own.
    const qsizetype subject = indexStarting(header, "Subject: ");
    ASSERT_GE(subject, 0);
    EXPECT_TRUE(header[subject].startsWith("Subject: =?iso-8859-1?Q?sss")) << header[subject];
    EXPECT_TRUE(header.value(subject + 1).startsWith("\t=?iso-8859-1?Q?sss"));
}

TEST_F(SmtpMessage, FoldedEncodedWordsUseTheColumn) {
    client.Allow8bitChars = false;
    client.FoldHeaders = true;
    // Each accented letter takes three characters as "=E9", so the twelve words need at least 95
    // and cannot fit one line.
    client.HdrSubject = QString("\u00e9t\u00e9 ").repeated(12);
    const QStringList header = headerOf(send());
    const qsizetype subject = indexStarting(header, "Subject: =?iso-8859-1?Q?");
    ASSERT_GE(subject, 0) << header.join('|');
    EXPECT_TRUE(header.value(subject + 1).startsWith("\t=?iso-8859-1?Q?")) << header.join('|');
    // Walks the subject and its tab continuations and stops at the next header. Every line of the
    // group has to keep to 76 columns, the first one with its "Subject: " included.
    for (qsizetype i = subject; i < header.size() && (i == subject || header[i][0] == '\t'); ++i)
        EXPECT_LE(header[i].size(), 76) << header[i];
}

TEST_F(SmtpMessage, ProcessHeaderMayChangeTheLinesAndHeaderLineMayRewriteOne) {
    // This hook gets the complete list before any line is sent, so it can remove lines as well as
    // add them.
    client.OnProcessHeader = [](TCustomSmtpClient*, QStringList& lines) {
        lines.removeIf([](const QString& l) { return l.startsWith("X-Mailer:"); });
        lines.append("X-Job: Nightly");
    };
    client.OnHeaderLine = [](TCustomSmtpClient*, char* line, std::int32_t size) {
        // This size counts the terminator, so a rewritten line may have up to 1023 characters. The
        // limit given to OnGetData leaves the terminator out.
        EXPECT_EQ(size, 1024);
        if (std::strncmp(line, "To: ", 4) == 0) std::strcpy(line, "To: rewritten@x.example");
    };
    const QStringList header = headerOf(send());
    EXPECT_EQ(header.last(), "X-Job: Nightly");
    EXPECT_EQ(indexStarting(header, "X-Mailer"), -1);
    EXPECT_GE(header.indexOf("To: rewritten@x.example"), 0);
    // The trace shows the rewritten line, so the hook runs before the line is displayed and sent.
    EXPECT_TRUE(display.contains("> To: rewritten@x.example"));
}

TEST_F(SmtpMessage, GetDataAddsLinesAfterTheText) {
    client.MailMessage = QStringList{"from the list"};
    QList<int> asked;
    client.OnGetData = [&](TCustomSmtpClient*, std::int32_t n, char* line, std::int32_t maxLen,
                           bool& more) {
        asked << n;
        EXPECT_EQ(maxLen, 1023);
        // The first two calls deliver a line each. The third clears the flag, and whatever is in
        // its buffer is not sent.
        if (n <= 2)
            std::snprintf(line, size_t(maxLen) + 1, "%s", n == 1 ? ".extra" : "more");
        else
            more = false;
    };
    // Lines from the hook follow those of MailMessage and are stuffed in the same way.
    EXPECT_EQ(bodyOf(send()), (QStringList{"from the list", "..extra", "more"}));
    // The count starts at 1 and there is no further call once the flag has been cleared.
    EXPECT_EQ(asked, (QList<int>{1, 2, 3}));
}

// Ended with ".", the part sent so far would be delivered as if it were the message.
TEST_F(SmtpMessage, AFailingLineSourceFailsTheMessageWithoutEndingIt) {
    client.MailMessage = QStringList{"first"};
    client.OnGetData = [](TCustomSmtpClient*, std::int32_t, char*, std::int32_t, bool&) {
        throw std::runtime_error("source gone");
    };
    // The server only waits for the close and does not read a message to its end, as no end is
    // meant to come.
    server.expect("DATA").reply("354 go ahead").awaitClientClose();
    const Report r = run([&] { client.Data(); });
    EXPECT_EQ(r.rq, smtpData);
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.requestError, "500 The message was not sent: source gone");
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.finished(); }, 5000)) << server.report();
    // The list was already on its way when the hook threw, so the message cannot be taken back,
    // only left without an end.
    EXPECT_TRUE(display.contains("> first"));
    EXPECT_FALSE(server.receivedBytes().endsWith("\r\n.\r\n")) << server.receivedBytes();
    // The final "." is recorded as a command, so its absence here shows that the client did not
    // try to end the message.
    EXPECT_FALSE(commands.contains("."));
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_THROW(client.Rset(), SmtpException);  // the connection is gone
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SmtpMessage, OwnHeadersSendsOnlyTheCallersLines) {
    client.OwnHeaders = true;
    bool processed = false;
    client.OnProcessHeader = [&](TCustomSmtpClient*, QStringList&) { processed = true; };
    client.MailMessage = QStringList{"Subject: mine", "", "body"};
    // The client adds neither headers nor the empty line between header and body; both come from
    // the caller's list.
    EXPECT_EQ(send(), (QStringList{"Subject: mine", "", "body"}));
    EXPECT_FALSE(processed);
}

TEST_F(SmtpMessage, OwnHeadersWithNothingToSendEndsTheMessageAtOnce) {
    client.OwnHeaders = true;
    // Not even an empty line is sent, so the final "." is all that follows the permission.
    EXPECT_TRUE(send().isEmpty());
}

TEST_F(SmtpMessage, RefusedDataSendsNothingAndKeepsTheConnection) {
    client.MailMessage = QStringList{"never sent"};
    server.expect("DATA").reply("554 no valid recipients");
    const Report r = run([&] { client.Data(); });
    EXPECT_EQ(r.rq, smtpData);
    EXPECT_EQ(r.code, 554);
    // Lines sent in spite of the refusal would arrive during this time, and the server would
    // record them as commands.
    runEventsFor(50);
    EXPECT_EQ(server.received(), QStringList{"DATA"});
    EXPECT_FALSE(server.receivedBytes().contains("never sent"));
    // A further command shows that the connection outlived the refusal.
    server.expect("RSET").reply("250 ok");
    EXPECT_EQ(run([&] { client.Rset(); }).code, 0);
}

TEST_F(SmtpMessage, ARefusedEndOfMessageIsReported) {
    // The permission was given, so the outcome rests on the second reply. A caller may not take
    // the message as delivered before it.
    server.expect("DATA").reply("354 go").receiveMessage().reply("552 too big");
    const Report r = run([&] { client.Data(); });
    EXPECT_EQ(r.code, 552);
    EXPECT_EQ(r.errorMessage, "552 too big");
}

TEST_F(SmtpMessage, ACloseDuringTheMessageReports10004) {
    client.MailMessage = QStringList{};
    for (int i = 0; i < 200; ++i) client.MailMessage << QString("line %1").arg(i);
    // However many lines are out when the connection closes, the final reply has not come, so the
    // message counts as failed.
    server.expect("DATA").reply("354 go").pause(5).close();
    const Report r = run([&] { client.Data(); });
    EXPECT_EQ(r.rq, smtpData);
    EXPECT_EQ(r.code, 10004);
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SmtpMessage, DataWhileAMessageIsRunningIsRefusedAndLeavesItIntact) {
    client.MailMessage = QStringList{"one", "two", "three"};
    // The pause comes before the permission, so the second Data meets a request whose message has
    // not started.
    server.expect("DATA").pause(50).reply("354 go").receiveMessage().reply("250 queued");
    client.Data();
    EXPECT_THROW(client.Data(), SmtpException);
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports[0].code, 0);
    // Each line is there once, so the refused call neither restarted the text nor added to it.
    EXPECT_EQ(bodyOf(receivedMessage()), (QStringList{"one", "two", "three"}));
}

// The body's transfer encoding by what the server announced: 8-bit data only to a
// server that takes it, declared on MAIL FROM; quoted-printable otherwise; ASCII as it is.
struct EightBitCase {
    const char* name;
    QStringList ehlo;  // the EHLO reply; empty: the server is greeted with HELO
    // The encoding the caller asks for. It is a wish only: asking for 8bit does not override a
    // server that does not take it.
    TSmtpDefaultEncoding asked = smtpEnc7bit;
    bool allow8bit = true;
    QStringList text;
    QString mailFrom;          // the MAIL FROM line the server received
    QString transferEncoding;  // the header line; empty: none
    QStringList body;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const EightBitCase& c, std::ostream* os) {
    *os << c.name;
}

// The base class brings the connection and the addresses, so a case starts right after the
// greeting.
class SmtpEightBitMime : public SmtpMessage, public ::testing::WithParamInterface<EightBitCase> {};

TEST_P(SmtpEightBitMime, TheBodyGoesAsTheServerTakesIt) {
    const EightBitCase& c = GetParam();
    if (c.ehlo.isEmpty()) {
        server.expect("HELO client.test").reply("250 mail.test");
        ASSERT_EQ(run([&] { client.Helo(); }).code, 0);
    } else {
        server.expect("EHLO client.test").reply(c.ehlo);
        ASSERT_EQ(run([&] { client.Ehlo(); }).code, 0);
    }
    // Only the start of the command is fixed here, because the declaration behind the address
    // differs by case. The full line is compared below.
    server.expectPrefix("MAIL FROM:").reply("250 sender ok");
    // The text and both settings have to be in place before MailFrom: it already declares the kind
    // of body, and for an ASCII text it declares nothing even to a server that takes 8-bit data.
    client.DefaultEncoding = c.asked;
    client.Allow8bitChars = c.allow8bit;
    client.MailMessage = c.text;
    ASSERT_EQ(run([&] { client.MailFrom(); }).code, 0);
    const QStringList message = send();
    // Entry 0 is the HELO or EHLO, so entry 1 is the MAIL FROM line.
    EXPECT_EQ(server.received().value(1), c.mailFrom);
    EXPECT_EQ(transferEncodingOf(message), c.transferEncoding);
    EXPECT_EQ(bodyOf(message), c.body);
}

// The two replies differ only in the 8BITMIME line, so that line alone accounts for any difference
// in the outcome.
const QStringList kWith8BitMime{"250-mail.test", "250-8BITMIME", "250 SIZE 1000000"};
const QStringList kWithout8BitMime{"250-mail.test", "250 SIZE 1000000"};
const QString kPlainMailFrom = QStringLiteral("MAIL FROM:<%1>").arg(kAddress);
// Built from the constant before it, so the order of the two definitions matters.
const QString kDeclaredMailFrom = kPlainMailFrom + " BODY=8BITMIME";
const QString kQuotedPrintable = QStringLiteral("Content-Transfer-Encoding: quoted-printable");
const QString kEightBit = QStringLiteral("Content-Transfer-Encoding: 8bit");
// The blanks around the second item are trimmed in both encodings, since neither was reached by
// asking for quoted-printable.
const QStringList kLatin1{"caf\u00e9 au lait", "  second  "};
const QStringList kLatin1AsQuotedPrintable{"caf=E9 au lait", "second"};
// The received bytes are read back as Latin-1, so the single byte E9 appears as the letter again.
const QStringList kLatin1As8Bit{"caf\u00e9 au lait", "second"};

// A declared 8-bit body needs three things at once: a server that announced it, permission from
// the caller, and a text that is not plain ASCII. The cases take these away in turn. Without the
// first two the text goes as quoted-printable; without the third there is no encoding line at all.
INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpEightBitMime,
    ::testing::Values(
        EightBitCase{"Helo",
                     {},
                     smtpEnc7bit,
                     true,
                     kLatin1,
                     kPlainMailFrom,
                     kQuotedPrintable,
                     kLatin1AsQuotedPrintable},
        EightBitCase{"EhloWithout8BitMime", kWithout8BitMime, smtpEnc7bit, true, kLatin1,
                     kPlainMailFrom, kQuotedPrintable, kLatin1AsQuotedPrintable},
        EightBitCase{"EhloWith8BitMime", kWith8BitMime, smtpEnc7bit, true, kLatin1,
                     kDeclaredMailFrom, kEightBit, kLatin1As8Bit},
        EightBitCase{"EightBitAskedWith8BitMime", kWith8BitMime, smtpEnc8bit, true, kLatin1,
                     kDeclaredMailFrom, kEightBit, kLatin1As8Bit},
        EightBitCase{"EightBitAskedWithout8BitMime",
                     {},
                     smtpEnc8bit,
                     true,
                     kLatin1,
                     kPlainMailFrom,
                     kQuotedPrintable,
                     kLatin1AsQuotedPrintable},
        EightBitCase{"EightBitNotAllowed", kWith8BitMime, smtpEnc7bit, false, kLatin1,
                     kPlainMailFrom, kQuotedPrintable, kLatin1AsQuotedPrintable},
        // An ASCII report goes byte for byte as it always did.
        EightBitCase{"AsciiWith8BitMime",
                     kWith8BitMime,
                     smtpEnc7bit,
                     true,
                     QStringList{"FTP Transfers failed.  Error Log follows.", "", " a "},
                     kPlainMailFrom,
                     {},
                     QStringList{"FTP Transfers failed.  Error Log follows.", "", "a"}}),
    [](const ::testing::TestParamInfo<EightBitCase>& info) {
        // The name becomes part of the test's name, so it has to be unique and made of letters,
        // digits or underscores.
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace smtp
