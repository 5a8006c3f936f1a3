// Files attached to a message: the multipart frame and each file's part line by line as
// the server receives them, the events and their actions, and a file that cannot be
// read failing the message instead of cutting it short.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "smtp/mime_encoding.h"
#include "smtp/mime_parts.h"
#include "smtp_fixture.h"

namespace smtp {
namespace {

using testsupport::runEventsFor;

// The text's own header lines, which move from the message header into the first part once there
// are files.
const QStringList kTextPartHeader{"Content-Type: text/plain; charset=\"iso-8859-1\"",
                                  "Content-Transfer-Encoding: 7bit"};

// A file's bytes: 0, 1, 2, ... wrapping at 256.
QByteArray counting(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char(i & 0xFF);
    return bytes;
}

// Sends messages with files through the client to the scripted server. A test sets the files,
// calls send and gives the result to split, which fills header, body and boundary. The expected
// lines from textPart, part and closing are built with that boundary, so they are of use only
// after split has returned true.
class SmtpAttachment : public SmtpClientTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A fatal failure inside connectClient returns just from that function; the macro makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(connectClient());
        client.FromName = client.HdrFrom = client.HdrTo = "report@x.example";
        client.HdrSubject = "Files";
        client.MailMessage = QStringList{"See the files."};
    }

    // The name may contain directories, which are created first. An existing file is overwritten,
    // and f is closed on return, so the caller gets the path of a complete file.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << path;
        return path;
    }

    QStringList send() {
        server.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
        const Report r = run([&] { client.Data(); });
        EXPECT_EQ(r.code, 0) << r << " " << server.report();
        // Takes the newest message, because a test may send several over one connection.
        return receivedMessage(int(server.messages().size()) - 1);
    }

    // Sends a message that must fail: DATA is answered, then the client must drop the
    // connection without ever sending the final ".".
    Report sendFailing() {
        server.expect("DATA").reply("354 go ahead").awaitClientClose();
        const Report r = run([&] { client.Data(); });
        // The server may notice the closed connection later than the client reports its failure,
        // so the received bytes are read after the script has had up to five seconds to finish.
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.finished(); }, 5000))
            << server.report();
        EXPECT_FALSE(server.receivedBytes().endsWith("\r\n.\r\n")) << server.report();
        // The check before this one looks at what reached the server, this one at what the client
        // recorded as sent.
        EXPECT_FALSE(commands.contains("."));
        return r;
    }

    // Splits a received message at its boundary; false when the frame is missing.
    bool split(const QStringList& message) {
        // The first empty line separates the header from the body, and it belongs to neither list.
        const qsizetype blank = message.indexOf(QString());
        header = message.mid(0, blank);
        body = message.mid(blank + 1);
        const qsizetype type = header.indexOf("Content-Type: multipart/mixed;");
        if (type < 0) return false;
        // The boundary must stand on the continuation line right after the type. If there is no
        // such line, value gives an empty string and the match fails.
        const auto m =
            QRegularExpression("^\tboundary=\"(= Multipart Boundary \\d{10}\\.[0-9A-F]{16})\"$")
                .match(header.value(type + 1));
        boundary = m.captured(1);
        return m.hasMatch();
    }

    // The body up to the first file's part: preamble, text part, the empty line.
    QStringList textPart(const QStringList& text = {"See the files."}) const {
        // Ends with the empty line before the next delimiter. The result of part has none, so the
        // tests put one between two files, and closing brings its own.
        return QStringList{"This is a multipart MIME message.", "", "--" + boundary} +
               kTextPartHeader + QStringList{""} + text + QStringList{""};
    }

    QStringList part(const QString& type, const QString& name, const QStringList& base64) const {
        return QStringList{"--" + boundary,
                           "Content-Type: " + type + ";",
                           "\tname=\"" + name + "\"",
                           "Content-Transfer-Encoding: base64",
                           "Content-Disposition: attachment;",
                           "\tfilename=\"" + name + "\"",
                           ""} +
               base64;
    }

    QStringList closing() const { return {"", "--" + boundary + "--"}; }

    // A line holds 54 bytes, which make 72 characters. A size that is a multiple of 54, zero
    // included, ends with one more line that is empty: 60 bytes give lines of 72 and 8 characters,
    // 54 bytes give one full line and an empty one.
    static QStringList base64Lines(const QByteArray& bytes) {
        QStringList lines;
        for (int i = 0; i < bytes.size(); i += 54)
            lines << QString::fromLatin1(Base64EncodeText(bytes.mid(i, 54)));
        if (bytes.size() % 54 == 0) lines << "";
        return lines;
    }

    // Deletes the directory and its files when the fixture is destroyed, so each test starts with
    // an empty one.
    QTemporaryDir dir;
    QStringList header, body;
    QString boundary;
};

TEST_F(SmtpAttachment, OneFileLineByLine) {
    const QByteArray bytes = counting(100);
    client.SetEmailFiles({writeFile("data.bin", bytes)});
    ASSERT_TRUE(split(send())) << header.join('|');
    // The frame's type replaces the text's; the text's encoding moves into its part.
    EXPECT_EQ(header.filter("Content-Transfer-Encoding").size(), 0) << header.join('|');
    EXPECT_EQ(header.filter("Content-Type").size(), 1);
    // Written out and not computed, because base64Lines relies on Base64EncodeText, which the
    // client may share. The 100 bytes split into 54 and 46, which gives 72 and 64 characters.
    const QStringList b64{
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1",
        "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw=="};
    EXPECT_EQ(body, textPart() + part("application/octet-stream", "data.bin", b64) + closing());
}

TEST_F(SmtpAttachment, TwoFilesHaveOneClosingDelimiterAfterTheSecond) {
    // The first file ends inside a line and the second has one full line and a short one, so
    // neither adds an empty Base64 line of its own. The empty entries below belong to the frame.
    client.SetEmailFiles({writeFile("a.html", "<p>a</p>"), writeFile("b.jpeg", counting(60))});
    ASSERT_TRUE(split(send()));
    EXPECT_EQ(body, textPart() + part("text/html", "a.html", base64Lines("<p>a</p>")) +
                        QStringList{""} + part("image/jpeg", "b.jpeg", base64Lines(counting(60))) +
                        closing());
}

// One file, each line of its part as it must arrive.
struct PartCase {
    const char* name;
    QString file;  // written in the temporary directory
    QByteArray bytes;
    bool foldHeaders;
    QString contentType;
    QStringList nameLines;  // the parameter's value, quotes included
    QStringList base64;
    QStringList extendedFilename = {};  // the filename* lines after filename=, if any
};

// GoogleTest finds this by its name and argument type and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

class SmtpAttachmentPart : public SmtpAttachment, public ::testing::WithParamInterface<PartCase> {};

TEST_P(SmtpAttachmentPart, ThePartLineByLine) {
    const PartCase& c = GetParam();
    client.FoldHeaders = c.foldHeaders;
    client.SetEmailFiles({writeFile(c.file, c.bytes)});
    ASSERT_TRUE(split(send())) << header.join('|');
    QStringList name = c.nameLines, filename = c.nameLines;
    name[0] = "\tname=" + name[0];
    filename[0] = "\tfilename=" + filename[0];
    for (const QString& line : c.extendedFilename) {
        filename.last() += ';';
        filename << "\t" + line;
    }
    const QStringList expected =
        textPart() + QStringList{"--" + boundary, "Content-Type: " + c.contentType + ";"} + name +
        QStringList{"Content-Transfer-Encoding: base64", "Content-Disposition: attachment;"} +
        filename + QStringList{""} + c.base64 + closing();
    EXPECT_EQ(body, expected);
}

const QString kLongName = QString("long-name-").repeated(7) + "end.bin";  // 77 characters

INSTANTIATE_TEST_SUITE_P(
    Files, SmtpAttachmentPart,
    ::testing::Values(
        // 54 bytes fill one line; the line after it, empty, ends the file.
        PartCase{"FiftyFourBytes",
                 "d.bin",
                 counting(54),
                 false,
                 "application/octet-stream",
                 {"\"d.bin\""},
                 {QString::fromLatin1(Base64EncodeText(counting(54))), ""}},
        PartCase{"EmptyFile", "e.bin", {}, false, "application/octet-stream", {"\"e.bin\""}, {""}},
        PartCase{
            "UpperCaseTxt", "NOTES.TXT", "hi", false, "text/plain", {"\"NOTES.TXT\""}, {"aGk="}},
        PartCase{"NameWithDirectory",
                 "sub/dir/pic.gif",
                 "GIF",
                 false,
                 "image/gif",
                 {"\"pic.gif\""},
                 {"R0lG"}},
        PartCase{"NoExtension",
                 "README",
                 "x",
                 false,
                 "application/octet-stream",
                 {"\"README\""},
                 {"eA=="}},
        PartCase{"NameOutsideAscii",
                 QString::fromUtf8("caf\u00e9 menu.bmp"),
                 "x",
                 false,
                 "image/bmp",
                 {"\"=?iso-8859-1?Q?caf=E9_menu=2Ebmp?=\""},
                 {"eA=="},
                 {"filename*=iso-8859-1''caf%E9%20menu.bmp"}},
        // Outside Latin-1: UTF-8 in both forms, as the body and the headers would go.
        PartCase{"NameOutsideLatin1",
                 QString::fromUtf8("\u017c\u00f3\u0142w.txt"),
                 "x",
                 false,
                 "text/plain",
                 {"\"=?utf-8?Q?=C5=BC=C3=B3=C5=82w=2Etxt?=\""},
                 {"eA=="},
                 {"filename*=utf-8''%C5%BC%C3%B3%C5%82w.txt"}},
        PartCase{"QuoteInName",
                 "say \"hi\".txt",
                 "x",
                 false,
                 "text/plain",
                 {"\"say \\\"hi\\\".txt\""},
                 {"eA=="}},
        // Too long for a line with folded headers: short encoded words, one per line,
        // since a break inside the quoted name would put a blank into the name.
        PartCase{"LongNameFolded",
                 kLongName,
                 "x",
                 true,
                 "application/octet-stream",
                 {"\"=?iso-8859-1?Q?long-name-long-name-long-name-long-name-long-?=",
                  "\t=?iso-8859-1?Q?name-long-name-long-name-end=2Ebin?=\""},
                 {"eA=="}},
        PartCase{"LongNameUnfolded",
                 kLongName,
                 "x",
                 false,
                 "application/octet-stream",
                 {"\"" + kLongName + "\""},
                 {"eA=="}}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

// A long name outside Latin-1 read back as a reader would: the encoded words of name=
// and filename= joined and decoded, and the filename*N* segments joined and
// percent-decoded, both give the name; no line grows past 76 characters, and no segment
// begins inside a character.
TEST_F(SmtpAttachment, ALongNameOutsideLatin1ReadsBackFromBothForms) {
    client.FoldHeaders = true;
    client.DefaultEncoding = smtpEncBase64;  // the names as B words
    const QString name = QString::fromUtf8("\u017c\u00f3\u0142w-").repeated(9) + "end.txt";
    client.SetEmailFiles({writeFile(name, "x")});
    ASSERT_TRUE(split(send())) << header.join('|');
    const qsizetype start = body.indexOf("Content-Disposition: attachment;");
    ASSERT_GE(start, 0);
    const QStringList part = body.mid(body.indexOf("Content-Type: text/plain;"));
    const auto valueOf = [&](const QString& key) {
        // The quoted value: from key=" to the line ending in a quote.
        QString words;
        qsizetype i = part.indexOf(QRegularExpression("^\t" + key + "=\".*"));
        if (i < 0) return QString();
        words = part[i].mid(key.size() + 3);
        while (!words.endsWith('"') && !words.endsWith("\";") && ++i < part.size())
            words += part[i].trimmed();
        words.remove(QRegularExpression("\";?$"));
        QByteArray decoded;
        const QRegularExpression word("=\\?utf-8\\?B\\?([^?]*)\\?=");
        for (auto m = word.globalMatch(words); m.hasNext();)
            decoded += Base64DecodeText(m.next().captured(1).toLatin1());
        return QString::fromUtf8(decoded);
    };
    EXPECT_EQ(valueOf("name"), name);
    EXPECT_EQ(valueOf("filename"), name);

    QByteArray extended;
    int segments = 0;
    for (const QString& line : part) {
        EXPECT_LE(line.size(), 76) << line.toStdString();
        const auto m = QRegularExpression("^\tfilename\\*(\\d+)\\*=([^;]*);?$").match(line);
        if (!m.hasMatch()) continue;
        EXPECT_EQ(m.captured(1).toInt(), segments++);
        QString value = m.captured(2);
        if (segments == 1) {
            EXPECT_TRUE(value.startsWith("utf-8''")) << value.toStdString();
            value.remove(0, 7);
        }
        EXPECT_FALSE(QRegularExpression("^%[89AB]").match(value).hasMatch()) << value.toStdString();
        extended += value.toLatin1();
    }
    EXPECT_GT(segments, 1);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(extended)), name);
}

// Letter case does not matter, and the last extension decides: a.txt.gz is not text. A file called
// txt has no extension at all, so it gets the general type.
TEST_F(SmtpAttachment, ContentTypesByExtension) {
    const struct {
        const char* file;
        const char* type;
    } cases[] = {{"a.htm", "text/html"},
                 {"a.HTML", "text/html"},
                 {"a.gif", "image/gif"},
                 {"a.bmp", "image/bmp"},
                 {"a.jpg", "image/jpeg"},
                 {"a.JPEG", "image/jpeg"},
                 {"a.txt", "text/plain"},
                 {"a.pdf", "application/octet-stream"},
                 {"txt", "application/octet-stream"},
                 {"a.txt.gz", "application/octet-stream"}};
    for (const auto& c : cases) EXPECT_EQ(ContentTypeForFile(c.file), c.type) << c.file;
}

TEST_F(SmtpAttachment, EmailFilesAreTrimmedAndAMissingOneIsRefusedKeepingTheEarlier) {
    const QString a = writeFile("a.txt", "a"), b = writeFile("b.txt", "b");
    client.SetEmailFiles({"  " + a + " ", "", "   ", b});
    EXPECT_EQ(client.EmailFiles(), (QStringList{a, b}));
    try {
        // The paths are taken in order up to the missing one. The list from the call before is
        // gone by then, so b remains and the a after the gap is not added.
        client.SetEmailFiles({b, dir.filePath("missing.txt"), a});
        ADD_FAILURE() << "no exception";
    } catch (const SmtpException& e) {
        EXPECT_EQ(e.message(), "File not found '" + dir.filePath("missing.txt") + "'");
    }
    EXPECT_EQ(client.EmailFiles(), QStringList{b});
    // The path exists, but a directory cannot be attached and is refused like a missing file.
    EXPECT_THROW(client.SetEmailFiles({dir.path()}), SmtpException);  // a directory
    client.SetEmailFiles({});
    EXPECT_TRUE(client.EmailFiles().isEmpty());
}

// Two messages of the same minute, or a text quoting an earlier boundary, must not share
// a boundary with this message.
TEST_F(SmtpAttachment, EveryMessageHasItsOwnBoundary) {
    client.SetEmailFiles({writeFile("a.txt", "a")});
    ASSERT_TRUE(split(send()));
    const QString first = boundary;
    // The second text looks like a delimiter of the first message. With the same boundary a reader
    // would end the text part at this line.
    client.MailMessage = QStringList{"--" + first};
    ASSERT_TRUE(split(send()));
    EXPECT_NE(boundary, first);
    // The three lines are the delimiters before the text and before the file and the closing one.
    // The quoted older boundary does not match.
    EXPECT_EQ(body.filter(boundary).size(), 3) << body.join('|');
}

TEST_F(SmtpAttachment, TheEventsMayRenameRetypeAndAddHeaderLines) {
    client.SetEmailFiles({writeFile("a.dat", "a"), writeFile("b.dat", "b")});
    QStringList seen;
    // Name and type are passed by reference, and what the handler stores there is what goes out.
    // The file number n starts at 0.
    client.OnAttachContentType = [&](TCustomSmtpClient*, std::int32_t n, QString& name,
                                     QString& type) {
        seen << QStringLiteral("type %1 %2 %3").arg(n).arg(name, type);
        if (n == 1) {
            name = "renamed.csv";
            type = "text/csv";
        }
    };
    client.OnAttachHeader = [&](TCustomSmtpClient*, std::int32_t n, const QString& name,
                                QStringList& lines) {
        // The last line is recorded to show that the part's header is complete up to the filename
        // when this event runs. It also shows the new name from the event before, and lines added
        // here come after it.
        seen << QStringLiteral("header %1 %2 %3").arg(n).arg(name, lines.last());
        lines << QStringLiteral("Content-Description: file %1").arg(n);
    };
    ASSERT_TRUE(split(send()));
    EXPECT_EQ(seen, (QStringList{"type 0 a.dat application/octet-stream",
                                 "header 0 a.dat \tfilename=\"a.dat\"",
                                 "type 1 b.dat application/octet-stream",
                                 "header 1 renamed.csv \tfilename=\"renamed.csv\""}));
    QStringList second = part("text/csv", "renamed.csv", {"Yg=="});
    // The lines of part from 0 to 5 are its header and 6 is the empty line, so inserting at 6 puts
    // the new line at the end of the header.
    second.insert(6, "Content-Description: file 1");
    QStringList first = part("application/octet-stream", "a.dat", {"YQ=="});
    first.insert(6, "Content-Description: file 0");
    EXPECT_EQ(body, textPart() + first + QStringList{""} + second + closing());
}

// The actions of OnBeforeFileOpen and OnAfterFileOpen on the second of two files.
struct ActionCase {
    const char* name;
    TSmtpBeforeOpenFileAction before;
    // Tells whether OnAfterFileOpen is assigned at all; if not, the action below has to be
    // smtpAfterOpenFileNone.
    bool afterHandler;
    TSmtpAfterOpenFileAction after;  // the first time; the retry then goes on
};

void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the same two files through each action. The first file is left alone, so a test can see
// that what precedes the action is still sent in full.
class SmtpAttachmentAction : public SmtpAttachment,
                             public ::testing::WithParamInterface<ActionCase> {};

TEST_P(SmtpAttachmentAction, OnTheLastFile) {
    const ActionCase& c = GetParam();
    const QString a = writeFile("a.txt", "a"), b = writeFile("b.txt", "b");
    client.SetEmailFiles({a, b});
    QStringList seen;
    client.OnBeforeFileOpen = [&](TCustomSmtpClient*, std::int32_t n, const QString& file,
                                  TSmtpBeforeOpenFileAction& action) {
        // Records whether the path given to the event is that of file n, which keeps temporary
        // paths out of the expected list.
        seen << QStringLiteral("before %1 %2").arg(n).arg(file == (n ? b : a) ? "true" : "false");
        // The action must arrive as none at each call, also after a retry, so an earlier answer
        // does not carry over.
        EXPECT_EQ(action, smtpBeforeOpenFileNone);
        if (n == 1) action = c.before;
    };
    if (c.afterHandler)
        client.OnAfterFileOpen = [&](TCustomSmtpClient*, std::int32_t n, const QString&,
                                     const std::exception* e, TSmtpAfterOpenFileAction& action) {
            seen << QStringLiteral("after %1 %2").arg(n).arg(e == nullptr ? "true" : "false");
            EXPECT_EQ(action, smtpAfterOpenFileNone);
            // Limits the action to the first opening of the second file. Without the count a retry
            // would be asked for again each time and the test would not end.
            if (n == 1 && seen.filter("after 1").size() == 1) action = c.after;
        };
    const bool aborts = c.before == smtpBeforeOpenFileAbort || c.after == smtpAfterOpenFileAbort;
    // An abort can come from either event and has the same effect, so both are checked here and
    // leave before the body is compared.
    if (aborts) {
        const Report r = sendFailing();
        EXPECT_EQ(r.rq, smtpData);
        EXPECT_NE(r.code, 0);
        // What went before the abort, as the client sent it (a reset connection may drop
        // it unread at the server).
        EXPECT_TRUE(display.contains("> \tfilename=\"a.txt\""));
        EXPECT_FALSE(display.contains("> \tfilename=\"b.txt\""));
        return;
    }
    ASSERT_TRUE(split(send()));
    const QStringList first = part("text/plain", "a.txt", {"YQ=="});
    const QStringList second = part("text/plain", "b.txt", {"Yg=="});
    const bool skipped = c.before == smtpBeforeOpenFileNext || c.after == smtpAfterOpenFileNext;
    // A skipped file leaves no trace in the frame, neither a delimiter nor header lines, and the
    // closing delimiter follows the first file.
    if (skipped) {
        // The frame is closed all the same.
        EXPECT_EQ(body, textPart() + first + closing());
    } else {
        // After a retry one more empty line stands before the second part. It falls at the end of
        // the first file's Base64 text, where a decoder skips line breaks.
        EXPECT_EQ(body, textPart() + first + QStringList{""} +
                            (c.after == smtpAfterOpenFileRetry ? QStringList{""} : QStringList{}) +
                            second + closing());
    }
    if (c.after == smtpAfterOpenFileRetry) {
        // A retry starts again with OnBeforeFileOpen, so both events run twice for the second
        // file. The word true after the file number means that the path was right or that there
        // was no exception.
        EXPECT_EQ(seen, (QStringList{"before 0 true", "after 0 true", "before 1 true",
                                     "after 1 true", "before 1 true", "after 1 true"}));
    }
}

// The rows for the first event leave out the second handler, so each result comes from one event.
INSTANTIATE_TEST_SUITE_P(
    Actions, SmtpAttachmentAction,
    ::testing::Values(
        ActionCase{"BeforeNone", smtpBeforeOpenFileNone, false, smtpAfterOpenFileNone},
        ActionCase{"BeforeNext", smtpBeforeOpenFileNext, false, smtpAfterOpenFileNone},
        ActionCase{"BeforeAbort", smtpBeforeOpenFileAbort, false, smtpAfterOpenFileNone},
        ActionCase{"AfterNone", smtpBeforeOpenFileNone, true, smtpAfterOpenFileNone},
        ActionCase{"AfterNext", smtpBeforeOpenFileNone, true, smtpAfterOpenFileNext},
        ActionCase{"AfterRetry", smtpBeforeOpenFileNone, true, smtpAfterOpenFileRetry},
        ActionCase{"AfterAbort", smtpBeforeOpenFileNone, true, smtpAfterOpenFileAbort}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// A file gone between EmailFiles and Data, one that opens but cannot be read, and one
// that OnAfterFileOpen sees fail and lets be: the message would go out without them (and
// the sender believe it sent), so the request fails naming the file and the connection is
// dropped before the final ".", which makes the server discard the message.
TEST_F(SmtpAttachment, AFileThatCannotBeReadFailsTheMessage) {
    const QString gone = dir.filePath("gone.bin");
    // On Linux /proc/self/mem can be opened, but reading at offset 0 fails because nothing is
    // mapped there. That gives a read error after a successful opening, which the vanished file
    // cannot show.
    const struct {
        const char* name;
        QString file;
        bool afterHandler;
        QString error;
    } cases[] = {
        {"vanished", gone, false,
         "500 The message was not sent: Cannot open file \"" + gone +
             "\". No such file or directory"},
        {"vanished, seen by OnAfterFileOpen", gone, true,
         "500 The message was not sent: Cannot open file \"" + gone +
             "\". No such file or directory"},
        {"unreadable", "/proc/self/mem", false,
         "500 The message was not sent: Cannot read file \"/proc/self/mem\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has connected for the first row. Each failed message drops the connection, so the
        // later rows need a new one; c is a reference, which makes the comparison of addresses
        // work.
        if (&c != &cases[0]) {
            ASSERT_NO_FATAL_FAILURE(connectClient());
        }
        // SetEmailFiles refuses a missing file, so it must exist during that call and is removed
        // before the message is sent.
        writeFile("gone.bin", "x");
        client.SetEmailFiles({writeFile("first.txt", "ok"), c.file});
        QFile::remove(gone);
        QString seenError;
        // Clears the handler of the row before, which holds a reference to that row's seenError.
        client.OnAfterFileOpen = nullptr;
        if (c.afterHandler)
            client.OnAfterFileOpen = [&](TCustomSmtpClient*, std::int32_t, const QString&,
                                         const std::exception* e, TSmtpAfterOpenFileAction&) {
                // The event also runs for first.txt, which opens without an error, and e is null
                // then.
                if (e) seenError = QString::fromLocal8Bit(e->what());
            };
        const Report r = sendFailing();
        EXPECT_EQ(r.rq, smtpData);
        EXPECT_EQ(r.code, 500);
        EXPECT_EQ(r.requestError, c.error);
        EXPECT_EQ(client.ErrorMessage(), c.error);
        if (c.afterHandler) {
            EXPECT_FALSE(seenError.isEmpty());
            // The text the handler saw is the end of the reported error, so both name the same
            // cause.
            EXPECT_TRUE(c.error.endsWith(seenError)) << seenError;
        }
        // The first file had already gone out when the second one failed, so the failure comes in
        // the middle of the message.
        EXPECT_TRUE(display.contains("> \tfilename=\"first.txt\""));
        // Lets events run a little longer, so that a second report of the same failure would be
        // counted.
        runEventsFor(20);
        EXPECT_EQ(reports.size(), 1u);
        // Empties the records and makes the server ready for another client; otherwise the reports
        // and displayed lines of this row would count in the next.
        clearRecords();
        server.nextConnection();
    }
}

}  // namespace
}  // namespace smtp
