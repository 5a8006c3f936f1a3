// The report phase against a scripted mail server: for each step the server refuses
// (or a connection it drops, or a reply out of place), the error box's text and the
// log line that shows it; and the peers that answer EHLO with a refusal or keep the
// connection open after QUIT.
#include <gtest/gtest.h>

#include <QListWidget>
#include <functional>
#include <memory>

#include "job/report_text.h"
#include "support/report_errors.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"
#include "ui/status_window.h"

namespace {

constexpr const char* kAddress = "ops@example.com";
constexpr const char* kNotSent = "Error: ErrorLog not successfully sent because of error: ";

// What the server does at each step of the exchange; a step holds its expect and reply.
struct Script {
    bool login = false;
    QString ehlo = "250-mail.test|250 AUTH PLAIN";  // lines joined by "|"
    QString auth = "235 2.7.0 welcome";
    QString mailFrom = "250 sender ok";
    QString rcptTo = "250 recipient ok";
    QString data = "354 go ahead";  // a reply other than 354 ends the step there
    bool dropDuringMessage = false;
    QString dot = "250 queued";
    bool keepOpenAfterQuit = false;
};

struct RefusalCase {
    const char* name;
    std::function<void(Script&)> change;
    QStringList commands;  // verbs the server saw, in order
    QString logLine;       // a RequestDone line that must be in the log; empty: none
    QString box;           // what the error box says on standard error; empty: nothing
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportRefusal : public ::testing::TestWithParam<RefusalCase> {
  protected:
    void play(const Script& s) {
        server.greet("220 mail.test ESMTP");
        if (s.login) {
            server.expectPrefix("EHLO ").reply(s.ehlo.split('|'));
            if (s.ehlo.startsWith("250")) {
                server.expectPrefix("AUTH PLAIN ").reply(s.auth);
            } else {
                server.expectPrefix("HELO ").reply("250 mail.test");
            }
        } else {
            server.expectPrefix("HELO ").reply("250 mail.test");
        }
        server.expect(QStringLiteral("MAIL FROM:<%1>").arg(kAddress)).reply(s.mailFrom);
        if (!s.mailFrom.startsWith("250")) return quit(s);
        server.expect(QStringLiteral("RCPT TO:<%1>").arg(kAddress)).reply(s.rcptTo);
        if (!s.rcptTo.startsWith("250")) return quit(s);
        server.expect("DATA").reply(s.data);
        if (!s.data.startsWith("354")) return quit(s);
        if (s.dropDuringMessage) {
            server.close();
            return;
        }
        server.receiveMessage().reply(s.dot);
        quit(s);
    }
    void quit(const Script& s) {
        server.expect("QUIT").reply("221 bye");
        if (s.keepOpenAfterQuit)
            server.awaitClientClose();
        else
            server.close();
    }

    void runReport(bool login) {
        frm = std::make_unique<ui::TfrmRunFTPJob>();
        frm->SetLogEcho(nullptr);
        job::TFtpJob& job = frm->Job();
        job.SetReportTimeLimit(5);
        job.Config().SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(server.port()));
        job.Config().SetSMTPEMailAddress(kAddress);
        job.Config().SetSMTPSubject("Nightly upload ");
        if (login) {
            job.Config().SetSMTPUserName("mailer");
            job.Config().SetSMTPPassword("pw");
        }
        ::testing::internal::CaptureStderr();
        job.RunReportPhase();
        const testsupport::ReportErrors err = testsupport::splitReportErrors(
            QString::fromStdString(::testing::internal::GetCapturedStderr()));
        stderrText = err.box;
        unsentText = err.unsent;
    }

    QStringList logLines() const { return frm->LogLines(); }

    testsupport::ScriptedServer server;
    std::unique_ptr<ui::TfrmRunFTPJob> frm;
    QString stderrText;
    QString unsentText;
};

QStringList verbs(const QStringList& received) {
    QStringList out;
    for (const QString& line : received) out << line.section(' ', 0, 0).section(':', 0, 0);
    return out;
}

TEST_P(ReportRefusal, TellsTheReportsFate) {
    const RefusalCase& c = GetParam();
    Script s;
    c.change(s);
    play(s);
    runReport(s.login);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.finished(); }, 2000)) << server.report();
    EXPECT_EQ(verbs(server.received()), c.commands) << server.report();
    const QStringList log = logLines().filter("RequestDone ");
    if (!c.logLine.isEmpty()) {
        EXPECT_TRUE(log.contains(c.logLine)) << log.join('\n').toStdString();
    }
    EXPECT_EQ(log.last(), "RequestDone Rq=6 Error=0") << log.join('\n').toStdString();
    EXPECT_EQ(stderrText, c.box.isEmpty() ? QString() : kNotSent + c.box + '\n');
    // Whatever kept it from the server, the report that was not sent is read after the box.
    if (c.box.isEmpty()) {
        EXPECT_EQ(unsentText, QString());
    } else {
        EXPECT_TRUE(unsentText.contains("\nTo: ops@example.com\nSubject: Nightly upload "))
            << unsentText.toStdString();
        EXPECT_TRUE(unsentText.contains("\nNot sent: " + c.box + "\n\n"))
            << unsentText.toStdString();
        EXPECT_TRUE(unsentText.contains("\n\nFTP Transfers successfully completed at "))
            << unsentText.toStdString();
        EXPECT_FALSE(unsentText.contains("pw")) << "no password";
    }
    EXPECT_FALSE(frm->Job().Sending());
}

const QStringList kPlainChain{"HELO", "MAIL", "RCPT", "DATA", "QUIT"};

INSTANTIATE_TEST_SUITE_P(
    Steps, ReportRefusal,
    ::testing::Values(
        RefusalCase{"Delivered", [](Script&) {}, kPlainChain, {}, {}},
        RefusalCase{"MailFromRefused",
                    [](Script& s) { s.mailFrom = "550 5.7.1 sender rejected"; },
                    {"HELO", "MAIL", "QUIT"},
                    "RequestDone Rq=2 Error=550 5.7.1 sender rejected",
                    "550 5.7.1 sender rejected"},
        RefusalCase{"RcptToRefused",
                    [](Script& s) { s.rcptTo = "554 5.7.1 relay denied"; },
                    {"HELO", "MAIL", "RCPT", "QUIT"},
                    "RequestDone Rq=4 Error=554 5.7.1 relay denied",
                    "554 5.7.1 relay denied"},
        RefusalCase{"RcptToDeferred",
                    [](Script& s) { s.rcptTo = "450 4.2.0 greylisted, try later"; },
                    {"HELO", "MAIL", "RCPT", "QUIT"},
                    "RequestDone Rq=4 Error=450 4.2.0 greylisted, try later",
                    "450 4.2.0 greylisted, try later"},
        RefusalCase{"DataRefused", [](Script& s) { s.data = "554 5.5.1 no valid recipients"; },
                    kPlainChain, "RequestDone Rq=5 Error=554 5.5.1 no valid recipients",
                    "554 5.5.1 no valid recipients"},
        RefusalCase{"DataAnsweredWith250", [](Script& s) { s.data = "250 OK"; }, kPlainChain,
                    "RequestDone Rq=5 Error=250 OK", "250 OK"},
        RefusalCase{"MessageRefusedAtTheEnd",
                    [](Script& s) { s.dot = "552 5.3.4 message too big"; }, kPlainChain,
                    "RequestDone Rq=5 Error=552 5.3.4 message too big",
                    "552 5.3.4 message too big"},
        RefusalCase{"ConnectionDroppedDuringTheMessage",
                    [](Script& s) { s.dropDuringMessage = true; },
                    {"HELO", "MAIL", "RCPT", "DATA"},
                    "RequestDone Rq=5 Error=10004 Connection closed",
                    "10004 Connection closed"},
        // Every mechanism refused: the login's own answer, not what the mail got then.
        RefusalCase{"LoginRefused",
                    [](Script& s) {
                        s.login = true;
                        s.auth = "535 5.7.8 Authentication credentials invalid";
                        s.mailFrom = "530 5.7.0 Authentication required";
                    },
                    {"EHLO", "AUTH", "MAIL", "QUIT"},
                    "RequestDone Rq=11 Error=535 5.7.8 Authentication credentials invalid",
                    "535 5.7.8 Authentication credentials invalid"},
        // A server that does not need the login still takes the report.
        RefusalCase{"LoginRefusedButMailTaken",
                    [](Script& s) {
                        s.login = true;
                        s.auth = "535 5.7.8 Authentication credentials invalid";
                    },
                    {"EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"},
                    "RequestDone Rq=11 Error=535 5.7.8 Authentication credentials invalid",
                    {}},
        // A server that refuses EHLO is greeted with HELO; the mail goes without a login.
        RefusalCase{"EhloRefused",
                    [](Script& s) {
                        s.login = true;
                        s.ehlo = "502 5.5.2 EHLO not implemented";
                    },
                    {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"},
                    "RequestDone Rq=10 Error=502 5.5.2 EHLO not implemented",
                    {}},
        // QUIT ends at its reply: the client closes, no time-out is waited for.
        RefusalCase{"ConnectionKeptOpenAfterQuit",
                    [](Script& s) { s.keepOpenAfterQuit = true; },
                    kPlainChain,
                    {},
                    {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
