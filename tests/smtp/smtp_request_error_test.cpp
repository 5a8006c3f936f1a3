// Each report carries its own request's failure: the reply that refused it, or the
// socket failure that ended it, and not the first failure since the connect.
#include "smtp_fixture.h"

namespace smtp {
namespace {

// Gives each test a client that already holds one sender, one recipient and a short message. SetUp
// does not connect, so a test can still change the port, the login or the server's greeting before
// it opens the connection itself.
class SmtpRequestError : public SmtpClientTest {
  protected:
    void SetUp() override {
        client.FromName = client.HdrFrom = client.HdrTo = "report@x.example";
        client.RcptName = QStringList{"report@x.example"};
        client.MailMessage = QStringList{"FTP Transfers successfully completed at 14:03:07", ""};
    }
};

TEST_F(SmtpRequestError, EveryRequestReportsItsOwnReplyAndSuccessReportsNone) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("EHLO client.test").reply("502 5.5.1 EHLO not implemented");
    server.expect("HELO client.test").reply("250 mail.test");
    server.expect("MAIL FROM:<report@x.example>").reply("451 4.3.0 try later");
    server.expect("RCPT TO:<report@x.example>").reply("554 5.7.1 relay denied");
    server.expect("DATA").reply("250 where 354 was due");

    // The rows follow the order of the scripted replies above. The HELO row sits between two
    // refusals on purpose: its 0 and empty text show that a success clears the 502 before it. The
    // DATA row shows that a 250 is a failure too where 354 is needed.
    const struct {
        std::function<void()> request;
        TSmtpRequest rq;
        int code;
        const char* own;
    } steps[] = {
        {[&] { client.Ehlo(); }, smtpEhlo, 502, "502 5.5.1 EHLO not implemented"},
        {[&] { client.Helo(); }, smtpHelo, 0, ""},
        {[&] { client.MailFrom(); }, smtpMailFrom, 451, "451 4.3.0 try later"},
        {[&] { client.RcptTo(); }, smtpRcptTo, 554, "554 5.7.1 relay denied"},
        {[&] { client.Data(); }, smtpData, 250, "250 where 354 was due"},
    };
    for (const auto& step : steps) {
        const Report r = run(step.request);
        EXPECT_EQ(r.rq, step.rq);
        EXPECT_EQ(r.code, step.code) << r;
        EXPECT_EQ(r.requestError, step.own) << toString(step.rq);
        // ErrorMessage keeps the first failure since the connect, whatever follows it.
        EXPECT_EQ(r.errorMessage, "502 5.5.1 EHLO not implemented");
    }
    EXPECT_TRUE(server.finished()) << server.report();
}

TEST_F(SmtpRequestError, ARefusedConnectGivesTheSocketErrorsNumberAndText) {
    client.Port = QString::number(testsupport::closedPort());
    const Report r = run([&] { client.Connect(); });
    // The number is Winsock's for a refused connection, not Linux's errno 111, and the request's
    // text repeats it in front of the words.
    EXPECT_EQ(r.code, 10061) << r;
    EXPECT_EQ(r.requestError, "10061 Connection refused");
}

TEST_F(SmtpRequestError, AConnectionClosedDuringTheMessageGivesTenThousandFour) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.MailMessage.clear();
    for (int i = 0; i < 2000; ++i) client.MailMessage << QStringLiteral("line %1").arg(i);
    server.expect("DATA").reply("354 go ahead").close();
    const Report r = run([&] { client.Data(); });
    EXPECT_EQ(r.rq, smtpData);
    EXPECT_EQ(r.code, 10004) << r;
    EXPECT_EQ(r.requestError, "10004 Connection closed");
}

TEST_F(SmtpRequestError, ARefusedGreetingIsTheConnectsOwnFailure) {
    server.greet("554 5.3.2 no service for you");
    const Report r = run([&] { client.Connect(); });
    // Here number and text come from different places: the code is the closed connection's, while
    // the text is the line the server refused with.
    EXPECT_EQ(r.code, 10004) << r;
    EXPECT_EQ(r.requestError, "554 5.3.2 no service for you");
}

// A wrong password with only PLAIN offered: the server's own answer, not a guess about
// the mechanism.
TEST_F(SmtpRequestError, AWrongPasswordWithOnlyPlainOfferedShowsTheServersLine) {
    client.AuthType = smtpAuthAutoSelect;
    client.Username = "bob";
    client.Password = "wrong";
    ASSERT_NO_FATAL_FAILURE(ehloWith(QStringList{"250-mail.test", "250 AUTH PLAIN"}));
    // Only the prefix is matched, because the rest of the command carries the encoded credentials.
    server.expectPrefix("AUTH PLAIN ").reply("535 5.7.8 Authentication credentials invalid");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.rq, smtpAuth);
    EXPECT_EQ(r.code, 535);
    EXPECT_EQ(r.requestError, "535 5.7.8 Authentication credentials invalid");
}

// After the fallback from CRAM-MD5 to LOGIN, the login's refusal is the request's.
TEST_F(SmtpRequestError, AFallbackReportsTheLastRefusalOfItsRequest) {
    client.AuthType = smtpAuthAutoSelect;
    client.Username = "bob";
    client.Password = "wrong";
    ASSERT_NO_FATAL_FAILURE(ehloWith(QStringList{"250-mail.test", "250 AUTH LOGIN CRAM-MD5"}));
    // This 504 is the request's first refusal but not its end: the client goes on to LOGIN within
    // the same Auth call, so the 535 must replace it in the report.
    server.expect("AUTH CRAM-MD5").reply("504 5.5.4 not here");
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
    server.expect("Ym9i").reply("334 UGFzc3dvcmQ6");
    server.expect("d3Jvbmc=").reply("535 5.7.8 no");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 535) << r;
    EXPECT_EQ(r.requestError, "535 5.7.8 no");
}

}  // namespace
}  // namespace smtp
