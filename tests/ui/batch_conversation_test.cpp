// The batch's whole FTP exchange against the scripted server, run whole, with every
// reply split at every byte, and with the control connection dropped at each command in
// turn. Every run must end with the report the exchange earned, mailed, and no local
// file may be deleted unless the server holds it whole.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <functional>
#include <memory>

#include "batch_fixture.h"
#include "job/report_text.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"
#include "ui/status_window.h"

namespace batchtest {
namespace {

using testsupport::ScriptedServer;

const QString kSuccessLine = "FTP Transfers successfully completed at 14:03:07";
const QString kFailureLine = "FTP Transfers failed.  Error Log follows.";
const QString kNotDeleted = "Local Files not Deleted as files not transferred.";

struct LocalFile {
    const char* name;
    QByteArray bytes;
};

// Two files: a short text and one of several upload blocks.
const QList<LocalFile>& localFiles() {
    static const QList<LocalFile> files{{"a.txt", "alpha\r\n"},
                                        {"b.bin", QByteArray(150 * 1024, '\x5a')}};
    return files;
}

// The commands of the exchange, from 1: USER, PASS, TYPE, CWD, then PASV and STOR for
// each file, then the last look at the server (FEAT, which offers no MLSD, and SIZE for
// each file), then QUIT.
constexpr int kType = 3;
constexpr int kCwd = 4;
constexpr int kFirstPasv = 5;
constexpr int kCommandsPerFile = 2;
constexpr int kFirstSize = 10;
constexpr int kQuit = 12;

struct ConversationCase {
    int dropAt;  // the command at which the server drops the connection; 0: never
    bool split;  // every reply written one byte at a time
};

void PrintTo(const ConversationCase& c, std::ostream* os) {
    *os << "drop at " << c.dropAt << (c.split ? ", split" : ", whole");
}

std::string caseName(const ::testing::TestParamInfo<ConversationCase>& info) {
    return "DropAt" + std::to_string(info.param.dropAt) + (info.param.split ? "Split" : "Whole");
}

// The server's answer to the SIZE of file i: the size it holds, or another reply; an
// empty text: no SIZE is expected for that file.
using SizeReply = std::function<QString(int i, const LocalFile& f)>;

QString truthfulSize(int, const LocalFile& f) {
    return QStringLiteral("213 %1").arg(f.bytes.size());
}

class BatchExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        qputenv("XDG_CONFIG_HOME", work.filePath("xdg").toLocal8Bit());
        savedCwd = QDir::currentPath();
        localDir = work.filePath("outbox");
        ASSERT_TRUE(QDir().mkpath(localDir));
        for (const LocalFile& f : localFiles()) {
            QFile file(QDir(localDir).filePath(f.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(f.bytes);
        }
        cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(ftp.port()));
        cfg.SetFTPRemoteDirectory("upload");
        cfg.SetFTPUserName("bob");
        cfg.SetFTPPassword("secret");
        cfg.SetPassiveMode(true);
        cfg.SetLocalDirectory(localDir);
        cfg.SetDeleteLocalFiles(true);
        cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(mail.port()));
        cfg.SetSMTPEMailAddress("ops@example.com");
        cfg.SetSMTPSubject("Nightly upload ");
        cfg.SetSMTPUserName("");
        cfg.FileName = work.filePath("Nightly");
        ASSERT_TRUE(cfg.Save());
    }

    void TearDown() override {
        frm.reset();
        QDir::setCurrent(savedCwd);
    }

    // A batch's exchange with a multi-line greeting and login reply, one of whose text
    // lines begins with digits, as servers send them.
    // Without `lastLook` the exchange has no FEAT and no SIZE, as without deletion.
    void scriptFtp(bool split, int dropAt, const SizeReply& sizeReply = truthfulSize,
                   bool lastLook = true) {
        if (split) ftp.setReplyChunking(1, 0);
        ftp.setCloseOnCommand(dropAt);
        ftp.greet(QStringList{"220-Welcome to the archive", "220 Ready"});
        ftp.expect("USER bob").reply("331 Password required");
        ftp.expect("PASS secret")
            .reply(QStringList{"230-Welcome", "2024 maintenance on Sunday", "230 Logged in"});
        ftp.expect("TYPE I").reply("200 Type set to I");
        ftp.expect("CWD upload/").reply("250 Directory changed");
        for (int i = 0; i < localFiles().size(); ++i) {
            const LocalFile& f = localFiles()[i];
            ftp.expect("PASV").pasv();
            ftp.expect(QStringLiteral("STOR ") + f.name)
                .reply("150 Opening data connection")
                .acceptData()
                .awaitDataClose();
            ftp.reply("226 Transfer complete");
        }
        if (lastLook)
            ftp.expect("FEAT").reply(
                QStringList{"211-Features:", " SIZE", " REST STREAM", "211 End"});
        for (int i = 0; i < localFiles().size(); ++i) {
            const LocalFile& f = localFiles()[i];
            if (const QString size = sizeReply(i, f); !size.isEmpty())
                ftp.expect(QStringLiteral("SIZE ") + f.name).reply(size);
        }
        ftp.expect("QUIT").reply("221 Bye").close();
    }

    void scriptMail() {
        mail.greet("220 mail.test ESMTP");
        mail.expectPrefix("HELO ").reply("250 mail.test");
        mail.expect("MAIL FROM:<ops@example.com>").reply("250 sender ok");
        mail.expect("RCPT TO:<ops@example.com>").reply("250 recipient ok");
        mail.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
        mail.expect("QUIT").reply("221 bye").close();
    }

    void run() {
        frm = std::make_unique<ui::TfrmRunFTPJob>();
        frm->SetLogEcho(nullptr);
        frm->Job().SetClock(fixedNow);
        frm->Job().SetReportTimeLimit(5);
        frm->Job().FtpMain().SetTimeout(5);
        // One session: what a reconnect does is tested on its own.
        frm->Job().SetReconnectWaits({});
        frm->Job().RunFtpPhase(cfg.FileName);
        ::testing::internal::CaptureStderr();  // the error box of a failed mail, if any
        frm->Job().RunReportPhase();
        stderrText = QString::fromStdString(::testing::internal::GetCapturedStderr());
    }

    QStringList body() const { return frm->Job().SmtpMain().MailMessage; }
    QStringList errors() const { return frm->Job().ErrorLog(); }
    bool stillHere(const LocalFile& f) const {
        return QFileInfo::exists(QDir(localDir).filePath(f.name));
    }

    QTemporaryDir work;
    QString localDir;
    QString savedCwd;
    config::TConfigClass cfg;
    ScriptedServer ftp;
    ScriptedServer mail;
    std::unique_ptr<ui::TfrmRunFTPJob> frm;
    QString stderrText;
};

class BatchConversation : public BatchExchange,
                          public ::testing::WithParamInterface<ConversationCase> {};

TEST_P(BatchConversation, EndsWithTheEarnedReportAndDeletesOnlyWhatArrivedWhole) {
    const int dropAt = GetParam().dropAt;
    scriptFtp(GetParam().split, dropAt);
    scriptMail();
    run();

    // What the server holds whole: each file whose STOR was answered 226, with all its
    // bytes.
    const QList<QByteArray> stored = ftp.dataReceivedAll();
    QList<bool> heldWhole;
    for (int i = 0; i < localFiles().size(); ++i) {
        const bool answered = dropAt == 0 || dropAt > kFirstPasv + 1 + kCommandsPerFile * i;
        heldWhole << (answered && i < stored.size() && stored[i] == localFiles()[i].bytes);
        EXPECT_EQ(heldWhole[i], answered) << localFiles()[i].name << "\n" << ftp.report();
    }

    // A drop before QUIT cut a request short: the run failed and nothing is deleted. A
    // drop at TYPE or CWD ends the phase with that step's line; any other drop fails
    // every file that the server does not hold whole, each named.
    const bool clean = dropAt == 0 || dropAt == kQuit;
    if (clean) {
        EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
        EXPECT_EQ(body(), QStringList({kSuccessLine, "", "Local Files successfully deleted."}));
    } else {
        ASSERT_FALSE(errors().isEmpty());
        EXPECT_EQ(body(), QStringList({kFailureLine}) + errors() + QStringList({"", kNotDeleted}));
        if (dropAt == kType || dropAt == kCwd) {
            const QString line = dropAt == kType
                                     ? "Binary transfer type could not be set, nothing was "
                                       "uploaded: 500 Control connection closed."
                                     : "Remote directory upload/ could not be entered: 500 "
                                       "Control connection closed.";
            EXPECT_EQ(errors(), QStringList{line});
        } else {
            QStringList notTransferred;
            for (int i = 0; i < localFiles().size(); ++i)
                if (!heldWhole[i])
                    notTransferred << QStringLiteral("File %1 not transferred successfully.")
                                          .arg(localFiles()[i].name);
            EXPECT_EQ(errors().filter("not transferred successfully."), notTransferred);
            // A drop at a SIZE leaves that file unverified, which is said.
            const int sizeOf = dropAt - kFirstSize;
            if (sizeOf >= 0 && sizeOf < localFiles().size()) {
                EXPECT_TRUE(errors().contains(
                    QStringLiteral("File %1 could not be verified on the server: 500 Control "
                                   "connection closed.")
                        .arg(localFiles()[sizeOf].name)))
                    << errors().join('\n').toStdString();
            }
        }
    }
    for (int i = 0; i < localFiles().size(); ++i) {
        EXPECT_EQ(stillHere(localFiles()[i]), !clean) << localFiles()[i].name;
        if (!stillHere(localFiles()[i])) {
            EXPECT_TRUE(heldWhole[i]) << localFiles()[i].name;
        }
    }
    EXPECT_EQ(frm->Job().FtpMain().State(), ftp::fssReady);
    EXPECT_FALSE(frm->Job().FtpMain().Connected());

    // The report arrives as it was written, whatever happened to the FTP exchange.
    EXPECT_TRUE(stderrText.isEmpty()) << stderrText.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    ASSERT_EQ(mail.messages().size(), 1);
    const QString message = QString::fromLatin1(mail.messages().first());
    EXPECT_TRUE(message.contains("\r\n\r\n" + body().join("\r\n"))) << message.toStdString();
}

// What the server's SIZE answers decide once every upload got its 226.
struct SizeCase {
    const char* name;
    SizeReply sizeReply;
    QStringList errors;  // %1: the size of b.bin
    bool deleted;
    bool sizeUnknownSaid;  // the log says once that SIZE is unknown
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchSizeCheck : public BatchExchange, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BatchSizeCheck, DeletesOnlyWhatTheServerHoldsAtItsFullSize) {
    const SizeCase& c = GetParam();
    scriptFtp(false, 0, c.sizeReply);
    scriptMail();
    run();

    QStringList expected;
    for (const QString& line : c.errors) expected << line.arg(localFiles()[1].bytes.size());
    EXPECT_EQ(errors(), expected);
    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    for (const LocalFile& f : localFiles()) EXPECT_EQ(stillHere(f), !c.deleted) << f.name;
    EXPECT_EQ(frm->LogLines().count(job::kSizeUnknown), c.sizeUnknownSaid ? 1 : 0);
    if (!c.deleted) {
        EXPECT_EQ(body().last(), kNotDeleted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchSizeCheck,
    ::testing::Values(
        SizeCase{"AllWhole", truthfulSize, {}, true, false},
        SizeCase{
            "SecondShort",
            [](int i, const LocalFile& f) {
                return QStringLiteral("213 %1").arg(f.bytes.size() - (i == 1 ? 4096 : 0));
            },
            {"File b.bin arrived with " + QString::number(150 * 1024 - 4096) + " of %1 bytes."},
            false,
            false},
        // Not asked again after the first file: the 226 is the proof for each.
        SizeCase{"Unknown502",
                 [](int i, const LocalFile&) {
                     return i == 0 ? QStringLiteral("502 Command not implemented") : QString();
                 },
                 {},
                 true,
                 true},
        SizeCase{"Unknown500",
                 [](int i, const LocalFile&) {
                     return i == 0 ? QStringLiteral("500 Unknown command") : QString();
                 },
                 {},
                 true,
                 true},
        SizeCase{"RefusedFor550",
                 [](int i, const LocalFile& f) {
                     return i == 0 ? QStringLiteral("550 Could not get file size.")
                                   : truthfulSize(i, f);
                 },
                 {"File a.txt could not be verified on the server: 550 Could not get file size."},
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is deleted, so there is nothing to verify: no last look at the server.
TEST_F(BatchExchange, WithoutDeletionNoSizeIsAsked) {
    cfg.SetDeleteLocalFiles(false);
    ASSERT_TRUE(cfg.Save());
    scriptFtp(
        false, 0, [](int, const LocalFile&) { return QString(); }, false);
    scriptMail();
    run();
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    EXPECT_TRUE(ftp.received().filter(QRegularExpression("^SIZE")).isEmpty()) << ftp.report();
    for (const LocalFile& f : localFiles()) EXPECT_TRUE(stillHere(f)) << f.name;
}

std::vector<ConversationCase> allCases() {
    std::vector<ConversationCase> cases;
    for (bool split : {false, true})
        for (int n = 0; n <= kQuit; ++n) cases.push_back({n, split});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Batch, BatchConversation, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace batchtest
