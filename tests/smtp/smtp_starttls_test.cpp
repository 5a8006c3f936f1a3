// STARTTLS against the scripted server, which speaks no TLS itself: the ways a session
// meant for TLS must stop before anything but EHLO and STARTTLS has gone out in plain
// text, each with its reason, and a handshake that meets a hang-up or garbage.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "smtp_fixture.h"
#include "support/test_certificates.h"

namespace smtp {
namespace {

// Drives a client set for STARTTLS and a login against a scripted server, and checks that the
// session stops before the login whenever TLS cannot be had. Connect starts the chain, and each
// report then starts the next request through onDone until startNextReportRequest says it is over
// or throws. The tests then read the reports, the commands and the raw bytes the server received.
// Tests that make their requests by hand must clear onDone first.
class SmtpStartTlsTest : public SmtpClientTest {
  protected:
    SmtpStartTlsTest() {
        client.Tls = smtpTlsStartTls;
        client.AuthType = smtpAuthPlain;
        client.Username = "bob";
        client.Password = "secret";
        client.FromName = "a@example.com";
        client.RcptName = QStringList{"a@example.com"};
        client.TrustedDirectory = trusted.path();
        onDone = [this](TSmtpRequest rq, int code) {
            try {
                if (startNextReportRequest(client, rq, code)) finished = true;
            } catch (const SmtpException& e) {
                // An exception also ends the chain. Were it not caught here, finished would stay
                // false and runChain would wait until its time limit.
                refusedAtOnce = QString::fromLatin1(e.what());
                finished = true;
            }
        };
    }

    // Runs the report chain until it ends; the record holds every report.
    void runChain() {
        client.Connect();
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished; }, 8000)) << server.report();
    }

    // EHLO and STARTTLS are allowed; a login or a mail command is not. The bytes are searched for
    // the password as typed and in its encoded login, since the one does not show in the other.
    void expectNothingButTheGreeting() {
        for (const QString& c : commands) {
            EXPECT_FALSE(c.startsWith("AUTH")) << c;
            EXPECT_FALSE(c.startsWith("MAIL")) << c;
        }
        EXPECT_FALSE(server.receivedBytes().contains("secret"));
        EXPECT_FALSE(server.receivedBytes().contains("AGJvYgBzZWNyZXQ="));  // PLAIN of bob
    }

    testsupport::ScopedTrustStore trust{testsupport::testCertificates().caFile()};
    // Members are set up before the constructor body runs, so the path exists when it is handed to
    // the client. The directory starts empty, so no certificate is trusted through it.
    QTemporaryDir trusted;
    // Must be set back to false before a second chain in the same test, or runChain would return
    // at once.
    bool finished = false;
    QString refusedAtOnce;
};

const QStringList kEhloWithStartTls = {"250-mail.test", "250-AUTH PLAIN", "250 STARTTLS"};

struct CannotStartCase {
    const char* name;
    QStringList ehloReply;
    const char* startTlsReply;  // null: STARTTLS is never asked
    // The number of the server's refusal, or 500 where the client itself finds STARTTLS missing,
    // as in NotOffered, whose EHLO was accepted.
    int code;
    const char* failure;
};

class SmtpCannotStartTls : public SmtpStartTlsTest,
                           public ::testing::WithParamInterface<CannotStartCase> {};

TEST_P(SmtpCannotStartTls, IsHungUpOnWithItsReasonBeforeTheLogin) {
    const CannotStartCase& c = GetParam();
    server.greet(kGreeting).expect("EHLO client.test").reply(c.ehloReply);
    if (c.startTlsReply) server.expect("STARTTLS").reply(QString::fromLatin1(c.startTlsReply));
    // The script is finished only when the client hangs up, so a client that merely went quiet
    // would fail the wait below.
    server.awaitClientClose();
    ASSERT_NO_FATAL_FAILURE(runChain());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.finished(); })) << server.report();
    // One report for the connect and one for the EHLO. STARTTLS has none of its own: its 454 is
    // reported under smtpEhlo.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].rq, smtpEhlo);
    EXPECT_EQ(reports[1].code, c.code);
    EXPECT_EQ(reports[1].requestError, c.failure);
    EXPECT_TRUE(refusedAtOnce.isEmpty()) << "the chain ends at the refusal, not at a HELO";
    expectNothingButTheGreeting();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpCannotStartTls,
    ::testing::Values(
        CannotStartCase{"NotOffered",
                        {"250-mail.test", "250 AUTH PLAIN"},
                        nullptr,
                        500,
                        "500 The server does not offer STARTTLS"},
        CannotStartCase{
            "EhloRefused", {"502 5.5.2 EHLO not here"}, nullptr, 502, "502 5.5.2 EHLO not here"},
        CannotStartCase{"StartTlsRefused", kEhloWithStartTls, "454 4.7.0 TLS not available", 454,
                        "454 4.7.0 TLS not available"}),
    [](const ::testing::TestParamInfo<CannotStartCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and each must be
        // unique in the suite.
        return std::string(info.param.name);
    });

TEST_F(SmtpStartTlsTest, NoCommandButEhloGoesOutBeforeTls) {
    onDone = nullptr;  // each request by hand
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // Each call must throw at once, so no reply is scripted and no report awaited.
    for (const auto& request : std::initializer_list<std::function<void()>>{
             [&] { client.Helo(); }, [&] { client.Rset(); }, [&] { client.MailFrom(); },
             [&] { client.Vrfy(); }}) {
        try {
            request();
            ADD_FAILURE() << "no exception";
        } catch (const SmtpException& e) {
            EXPECT_STREQ(e.what(), "SMTP component has not started TLS");
        }
    }
    EXPECT_TRUE(commands.filter(QRegularExpression("^(HELO|RSET|MAIL|VRFY)")).isEmpty())
        << commands.join('|').toStdString();
    EXPECT_FALSE(server.receivedBytes().contains("MAIL"));
}

// The Open sequence falls back from a refused EHLO to HELO in plain text; a session
// meant for TLS must not.
TEST_F(SmtpStartTlsTest, OpenWithoutStartTlsOnOfferEndsWithoutHelo) {
    onDone = nullptr;
    server.greet(kGreeting).expect("EHLO client.test").reply("250 mail.test").awaitClientClose();
    const Report r = run([&] { client.Open(); });
    // Within Open the failure is reported as smtpOpen, where the single request reports smtpEhlo.
    EXPECT_EQ(r.rq, smtpOpen);
    EXPECT_EQ(r.code, 500) << r;
    EXPECT_EQ(r.requestError, "500 The server does not offer STARTTLS");
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.finished(); })) << server.report();
    EXPECT_EQ(server.received(), QStringList{"EHLO client.test"});
    expectNothingButTheGreeting();
}

// The server says yes to STARTTLS and then does not speak TLS: the handshake fails
// cleanly with why, and the login never goes.
TEST_F(SmtpStartTlsTest, AHandshakeThatMeetsAHangUpOrGarbageFailsCleanly) {
    const struct {
        const char* what;
        QByteArray garbage;  // empty: hang up instead
        const char* failure;
    } cases[] = {
        {"hang-up", {}, "500 TLS: the connection closed during the TLS handshake"},
        {"garbage", "250 this is no TLS\r\n", "500 TLS: TLS handshake failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case uses the connection the script starts with; each later one needs a new
        // one, and comparing addresses tells them apart.
        if (&c != &cases[0]) server.nextConnection();
        server.greet(kGreeting).expect("EHLO client.test").reply(kEhloWithStartTls);
        // The pause keeps the 220 apart from what follows, giving the client time to begin the
        // handshake before the hang-up or the garbage.
        server.expect("STARTTLS").reply("220 2.0.0 Ready to start TLS").pause(100);
        if (c.garbage.isEmpty())
            server.close();
        else
            server.sendRaw(c.garbage).awaitClientClose();
        // Without this the second round would count the first round's reports too and find four
        // instead of two.
        clearRecords();
        finished = false;
        ASSERT_NO_FATAL_FAILURE(runChain());
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].rq, smtpEhlo);
        EXPECT_EQ(reports[1].code, 500);
        // Only the start is compared, because in the garbage case a more detailed reason follows
        // the colon.
        EXPECT_TRUE(reports[1].requestError.startsWith(c.failure))
            << reports[1].requestError.toStdString();
        EXPECT_TRUE(display.contains("! " + reports[1].requestError)) << display.join('|');
        expectNothingButTheGreeting();
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.finished(); })) << server.report();
}

}  // namespace
}  // namespace smtp
