// How long the report waits at each step, on the test clock: the reply to the final "."
// may take RFC 5321's 10 minutes, since a server may check the whole message before it
// answers; every other step keeps the report's 60 s, so a server that never answers still
// ends the run soon; a stop signal ends any wait in seconds. An expiry names its step and
// its limit in the log and in the error box.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "job/ftp_job.h"
#include "support/scripted_server.h"
#include "support/test_clock.h"
#include "support/wait_until.h"

namespace {

using testsupport::ScriptedServer;

const QString kAddress = "ops@example.com";

class ReportView : public job::TJobView {
  public:
    void ShowStatus() override {}
    void SetCurrentFileName(const QString&) override {}
    void SetBytesTransferred(const QString&) override {}
    void SetJobRange(int) override {}
    void StepJobProgress() override {}
    void AddLogLine(const QString& line) override { log << line; }
    void ShowTransferProgress(std::int64_t) override {}
    void ShowError(const QString& text) override { errors << text; }
    void ShowUnsentReport(const QString& text) override { unsent << text; }
    QStringList log;
    QStringList errors;
    QStringList unsent;
};

class ReportTimeLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        job.Config().SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(mail.port()));
        job.Config().SetSMTPEMailAddress(kAddress);
        job.Config().SetSMTPSubject("Nightly ");
        // The time runs only while the client waits for the server.
        ticks.advanceWhile(
            [&] {
                const smtp::TSmtpState s = job.SmtpMain().State();
                return job.Sending() &&
                       (s == smtp::smtpWaitingResponse || s == smtp::smtpWaitingBanner);
            },
            kStepMs);
    }

    // The exchange up to DATA's 354 and the message, each step answered at once.
    void scriptUpToTheMessage() {
        mail.greet("220 mail.test ESMTP").expectPrefix("HELO ").reply("250 mail.test");
        mail.expect("MAIL FROM:<" + kAddress + ">").reply("250 sender ok");
        mail.expect("RCPT TO:<" + kAddress + ">").reply("250 recipient ok");
        mail.expect("DATA").reply("354 go ahead").receiveMessage();
    }

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(mail.port()); }

    static constexpr std::uint32_t kStepMs = 1000;  // test time per pass of the loop
    QTemporaryDir state;
    testsupport::TestClock ticks;
    ScriptedServer mail;
    ReportView view;
    job::TFtpJob job{view};
};

TEST_F(ReportTimeLimit, AFinalReplyAfterNinetySecondsStillDeliversTheReport) {
    std::uint32_t dotAt = 0;
    scriptUpToTheMessage();
    mail.then([&] { dotAt = ticks.now(); })
        .waitFor([&] { return ticks.now() - dotAt >= 90000; })
        .reply("250 queued after a long look")
        .expect("QUIT")
        .reply("221 bye")
        .close();

    job.RunReportPhase();

    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join('\n').toStdString();
    EXPECT_TRUE(view.log.contains("RequestDone Rq=5 Error=0")) << view.log.join('\n').toStdString();
    EXPECT_EQ(view.log.last(), "RequestDone Rq=6 Error=0");
    EXPECT_GE(ticks.now() - dotAt, 90000u);
    EXPECT_EQ(mail.messages().size(), 1);
    EXPECT_EQ(job.Outcome(), job::TRunOutcome::Success);
    EXPECT_TRUE(view.unsent.isEmpty());
}

// For each step a server that never answers it: the wait ends at that step's limit,
// and the log line and the error box say which step and which limit.
TEST_F(ReportTimeLimit, EachStepEndsAtItsOwnLimitAndSaysSo) {
    struct Case {
        const char* what;
        std::function<void(ScriptedServer&)> upToTheSilence;
        int limit;
        QString line;  // %1: the server
    };
    const Case cases[] = {
        {"no greeting", [](ScriptedServer&) {}, 60, "No greeting from mail server %1 within 60 s"},
        {"no reply to MAIL FROM",
         [](ScriptedServer& s) {
             s.greet("220 mail.test").expectPrefix("HELO ").reply("250 mail.test");
             s.expect("MAIL FROM:<" + kAddress + ">");
         },
         60, "No reply to MAIL FROM from mail server %1 within 60 s"},
        {"no reply to DATA",
         [](ScriptedServer& s) {
             s.greet("220 mail.test").expectPrefix("HELO ").reply("250 mail.test");
             s.expect("MAIL FROM:<" + kAddress + ">").reply("250 sender ok");
             s.expect("RCPT TO:<" + kAddress + ">").reply("250 recipient ok");
             s.expect("DATA");
         },
         60, "No reply to DATA from mail server %1 within 60 s"},
        {"no reply to the final dot",
         [](ScriptedServer& s) {
             s.greet("220 mail.test").expectPrefix("HELO ").reply("250 mail.test");
             s.expect("MAIL FROM:<" + kAddress + ">").reply("250 sender ok");
             s.expect("RCPT TO:<" + kAddress + ">").reply("250 recipient ok");
             s.expect("DATA").reply("354 go ahead").receiveMessage();
         },
         600, "No reply to the report's final \".\" from mail server %1 within 600 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer srv;
        ReportView seen;
        job::TFtpJob run(seen);
        run.Config().SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
        run.Config().SetSMTPEMailAddress(kAddress);
        std::uint32_t silentFrom = ticks.now();
        c.upToTheSilence(srv);
        srv.then([&] { silentFrom = ticks.now(); }).stall();
        ticks.advanceWhile(
            [&] {
                const smtp::TSmtpState s = run.SmtpMain().State();
                return run.Sending() &&
                       (s == smtp::smtpWaitingResponse || s == smtp::smtpWaitingBanner);
            },
            kStepMs);

        run.RunReportPhase();

        const std::uint32_t waited = ticks.now() - silentFrom;
        EXPECT_GE(waited, std::uint32_t(c.limit - 1) * 1000) << "not before its limit";
        EXPECT_LE(waited, std::uint32_t(c.limit + 3) * 1000) << "nor long after it";
        const QString line = c.line.arg(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
        EXPECT_TRUE(seen.log.contains(line)) << seen.log.join('\n').toStdString();
        EXPECT_EQ(seen.errors,
                  QStringList{line + "\nErrorLog not successfully sent because of error: Timeout"});
        EXPECT_FALSE(run.Sending());
        EXPECT_EQ(run.Outcome(), job::TRunOutcome::ReportNotSent);
        EXPECT_EQ(seen.unsent.size(), 1);
    }
}

TEST_F(ReportTimeLimit, AStopSignalEndsTheWaitForTheFinalReplyWithinItsOwnSeconds) {
    std::uint32_t stoppedAt = 0;
    scriptUpToTheMessage();
    mail.then([&] {
            stoppedAt = ticks.now();
            job.Interrupt("SIGTERM");
        })
        .stall();

    job.RunReportPhase();

    const std::uint32_t waited = ticks.now() - stoppedAt;
    EXPECT_GE(waited, std::uint32_t(job::kStoppedReportTimeLimit - 1) * 1000);
    EXPECT_LE(waited, std::uint32_t(job::kStoppedReportTimeLimit + 3) * 1000);
    const QString line = "No reply to the report's final \".\" from mail server " + server() +
                         " within 10 s of the stop signal";
    EXPECT_TRUE(view.log.contains(line)) << view.log.join('\n').toStdString();
    EXPECT_EQ(view.errors,
              QStringList{line + "\nErrorLog not successfully sent because of error: Timeout"});
}

}  // namespace
