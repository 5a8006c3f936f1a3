// A real job, with no window, against the scripted FTP and mail servers: what the view
// is told, in order, what the servers hear, and what the error list and the report say.
#include "job/ftp_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "job_fixture.h"
#include "support/closed_port.h"
#include "support/ftp_scripts.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"

namespace {

using jobtest::FtpJobTest;
using jobtest::kAddress;
using jobtest::kFailureLine;
using jobtest::kSuccessLine;
using jobtest::RecordingView;
using testsupport::ScriptedServer;

TEST_F(FtpJobTest, AGoodBatchShowsEachFileItsProgressTheEndAndMailsTheSuccess) {
    const QByteArray big(100 * 1024, '\x5a');  // two of the batch's 64 KiB blocks
    writeLocal("a.txt", "alpha\r\n");
    writeLocal("b.bin", big);
    testsupport::scriptLogin(ftp);
    ftp.expect("TYPE I").reply("200 Type set to I");
    ftp.expect("CWD upload/").reply("250 Directory changed");
    testsupport::scriptPassiveStore(ftp, "a.txt");
    testsupport::scriptPassiveStore(ftp, "b.bin");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();

    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_EQ(ftp.dataReceivedAll(), (QList<QByteArray>{"alpha\r\n", big}));
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();

    // The window comes up first, the range is set once the files are listed, and each
    // file is named, its count cleared and the bar stepped before its bytes go.
    ASSERT_FALSE(view.calls.isEmpty());
    EXPECT_EQ(view.calls.first(), "status");
    QStringList shown;
    for (const QString& call : view.calls)
        if (!call.startsWith("log ") && !call.startsWith("progress ")) shown << call;
    EXPECT_EQ(shown, (QStringList{"status", "range 2", "file a.txt", "bytes ", "step", "file b.bin",
                                  "bytes ", "step", "bytes ", "file Completed Job: Sending Log"}));
    // Each file's progress comes after its name and rises to its size, block by block;
    // the client's conversation reaches the log list.
    QMap<QString, QList<std::int64_t>> progressOf;
    QString current;
    for (const QString& call : view.calls) {
        if (call.startsWith("file ")) current = call.mid(5);
        if (call.startsWith("progress ")) progressOf[current] << call.mid(9).toLongLong();
    }
    EXPECT_EQ(progressOf.keys(), (QStringList{"a.txt", "b.bin"}));
    for (const QList<std::int64_t>& counts : progressOf)
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(progressOf["a.txt"].value(progressOf["a.txt"].size() - 1), 7);
    EXPECT_EQ(progressOf["b.bin"].value(progressOf["b.bin"].size() - 1), big.size());
    EXPECT_TRUE(progressOf["b.bin"].contains(64 * 1024));
    EXPECT_TRUE(view.of("log").contains("> STOR b.bin")) << view.calls.join('\n').toStdString();

    // The report: every request of the chain logged as it ended, none failed, and the
    // success line mailed.
    EXPECT_EQ(view.of("log").filter("RequestDone "),
              (QStringList{"RequestDone Rq=0 Error=0", "RequestDone Rq=1 Error=0",
                           "RequestDone Rq=2 Error=0", "RequestDone Rq=4 Error=0",
                           "RequestDone Rq=5 Error=0", "RequestDone Rq=6 Error=0"}));
    EXPECT_TRUE(view.of("error").isEmpty());
    EXPECT_FALSE(job.Sending());
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_EQ(mailedBody(), (QStringList{kSuccessLine, ""}));
}

// A login the client could not finish itself (no password to send after the 331) is
// named as a login that failed, with the client's reason, before the failed uploads.
TEST_F(FtpJobTest, ALoginWithoutItsPasswordIsNamedAsAFailedLogin) {
    writeLocal("a.txt", "alpha\r\n");
    cfg.SetFTPPassword("");
    ftp.greet("220 Ready").expect("USER bob").reply("331 Password required");
    ftp.setUnexpectedReply("530 Please login with USER and PASS.");
    scriptPlainMail();

    run();

    const QString refused =
        QStringLiteral("Could not log in to 127.0.0.1:%1 as bob: Password empty").arg(ftp.port());
    EXPECT_EQ(job.ErrorLog().filter("Could not log in"), QStringList{refused})
        << job.ErrorLog().join('\n').toStdString();
    EXPECT_TRUE(job.ErrorLog().contains("File a.txt not transferred successfully."))
        << job.ErrorLog().join('\n').toStdString();
    EXPECT_TRUE(ftp.dataReceivedAll().isEmpty());
}

// The refusal is named once, first, and every file then fails; the report carries
// both, and nothing reaches ShowError since the report arrived.
TEST_F(FtpJobTest, ARefusedLoginGoesToTheErrorListAndTheMailedReport) {
    writeLocal("a.txt", "alpha\r\n");
    ftp.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password required")
        .expect("PASS pw")
        .reply("530 Login incorrect.");
    // Without a session the server refuses whatever else comes.
    ftp.setUnexpectedReply("530 Please login with USER and PASS.");
    scriptPlainMail();

    run();

    const QStringList expected{
        QStringLiteral("Could not log in to 127.0.0.1:%1 as bob: 530 Login incorrect.")
            .arg(ftp.port()),
        "File a.txt not transferred successfully."};
    ASSERT_FALSE(job.ErrorLog().isEmpty());
    EXPECT_EQ(job.ErrorLog().first(), expected.first());
    EXPECT_EQ(job.ErrorLog().filter("Could not log in").size(), 1);
    EXPECT_TRUE(job.ErrorLog().contains(expected.last()))
        << job.ErrorLog().join('\n').toStdString();
    EXPECT_TRUE(ftp.dataReceivedAll().isEmpty());
    EXPECT_TRUE(view.of("error").isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_EQ(mailedBody(), QStringList{kFailureLine} + job.ErrorLog() + QStringList{""});
}

// What keeps a run from its report reaches the view once, as ShowError.
TEST_F(FtpJobTest, ARunWithoutAReportSaysWhyThroughShowError) {
    const quint16 closed = testsupport::closedPort();
    const QString unreadable = work.filePath("Unreadable");
    ASSERT_EQ(::mkfifo(QFile::encodeName(unreadable).constData(), 0600), 0);
    const struct {
        const char* what;
        QString configuration;
        QString error;
    } cases[] = {
        {"the configuration is no regular file", unreadable,
         "Configuration " + unreadable + " could not be read: it is not a regular file"},
        {"the mail server cannot be reached", work.filePath("Nightly"),
         QStringLiteral("Mail server 127.0.0.1:%1: Connection refused\n"
                        "ErrorLog not successfully sent because of error: SMTP component not "
                        "connected")
             .arg(closed)},
    };
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(closed));
    cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(closed));
    cfg.FileName = work.filePath("Nightly");
    ASSERT_TRUE(cfg.Save());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingView seen;
        job::TFtpJob run(seen);
        run.SetReportTimeLimit(5);
        run.RunFtpPhase(c.configuration);
        if (run.ConfigurationRead()) run.RunReportPhase();
        EXPECT_EQ(seen.of("error"), QStringList{c.error});
    }
}

struct ChainCase {
    const char* name;
    bool login;
    std::function<void(ScriptedServer&)> script;
    QStringList done;  // the RequestDone lines, in order
    QString error;     // what ShowError was told, or nothing
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpJobReportChain : public FtpJobTest, public ::testing::WithParamInterface<ChainCase> {};

// The report phase alone: the chain's requests follow each other in the order of the
// rule, and each completion is logged before the next request starts.
TEST_P(FtpJobReportChain, RunsItsRequestsInOrder) {
    const ChainCase& c = GetParam();
    mail.greet("220 mail.test ESMTP");
    c.script(mail);
    job.Config().SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(mail.port()));
    job.Config().SetSMTPEMailAddress(kAddress);
    job.Config().SetSMTPSubject("Nightly upload ");
    if (c.login) {
        job.Config().SetSMTPUserName("mailer");
        job.Config().SetSMTPPassword("pw");
    }

    job.RunReportPhase();

    EXPECT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_TRUE(mail.unexpected().isEmpty()) << mail.report();
    EXPECT_EQ(view.of("log").filter("RequestDone "), c.done);
    EXPECT_EQ(view.of("error"), c.error.isEmpty() ? QStringList{} : QStringList{c.error});
    EXPECT_FALSE(job.Sending());
}

const QString kNotSent = "ErrorLog not successfully sent because of error: ";

INSTANTIATE_TEST_SUITE_P(
    Report, FtpJobReportChain,
    ::testing::Values(
        ChainCase{
            "Login",
            true,
            [](ScriptedServer& s) {
                s.expectPrefix("EHLO ").reply(QStringList{"250-mail.test", "250 AUTH LOGIN"});
                s.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
                s.expect("bWFpbGVy").reply("334 UGFzc3dvcmQ6");
                s.expect("cHc=").reply("235 welcome");
                s.expect("MAIL FROM:<ops@example.com>").reply("250 sender ok");
                s.expect("RCPT TO:<ops@example.com>").reply("250 recipient ok");
                s.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
                s.expect("QUIT").reply("221 bye").close();
            },
            {"RequestDone Rq=0 Error=0", "RequestDone Rq=10 Error=0", "RequestDone Rq=11 Error=0",
             "RequestDone Rq=2 Error=0", "RequestDone Rq=4 Error=0", "RequestDone Rq=5 Error=0",
             "RequestDone Rq=6 Error=0"},
            {}},
        // A server that knows no EHLO still gets the report, without a login.
        ChainCase{
            "EhloRefused",
            true,
            [](ScriptedServer& s) {
                s.expectPrefix("EHLO ").reply("502 command not implemented");
                s.expectPrefix("HELO ").reply("250 mail.test");
                s.expect("MAIL FROM:<ops@example.com>").reply("250 sender ok");
                s.expect("RCPT TO:<ops@example.com>").reply("250 recipient ok");
                s.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
                s.expect("QUIT").reply("221 bye").close();
            },
            {"RequestDone Rq=0 Error=0", "RequestDone Rq=10 Error=502 command not implemented",
             "RequestDone Rq=1 Error=0", "RequestDone Rq=2 Error=0", "RequestDone Rq=4 Error=0",
             "RequestDone Rq=5 Error=0", "RequestDone Rq=6 Error=0"},
            {}},
        // A refused recipient ends the session at once and says the report is lost.
        ChainCase{
            "RecipientRefused",
            false,
            [](ScriptedServer& s) {
                s.expectPrefix("HELO ").reply("250 mail.test");
                s.expect("MAIL FROM:<ops@example.com>").reply("250 sender ok");
                s.expect("RCPT TO:<ops@example.com>").reply("550 no such user");
                s.expect("QUIT").reply("221 bye").close();
            },
            {"RequestDone Rq=0 Error=0", "RequestDone Rq=1 Error=0", "RequestDone Rq=2 Error=0",
             "RequestDone Rq=4 Error=550 no such user", "RequestDone Rq=6 Error=0"},
            kNotSent + "550 no such user"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
