// HELO, EHLO, MAIL FROM, RCPT TO, VRFY, RSET, and the sequences Open and Mail.
#include "smtp_fixture.h"

namespace smtp {
namespace {

using testsupport::runEventsFor;

// Scripts the server's replies, starts a request or a whole sequence on the client, and checks the
// commands sent, the code reported and the number of reports. A single request reports under its
// own name, while Open and Mail run several requests and report once under theirs. Further down,
// one fixture adds a handler that decides what happens after a refused recipient. The script must
// be in place before the request that uses it, because replies are taken in order.
class SmtpRequests : public SmtpClientTest {};

TEST_F(SmtpRequests, HeloAnnouncesTheSignOnWithSpacesReplaced) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // A space would split the HELO argument in two, so "my client host" has to go out as
    // "my_client_host".
    client.SignOn = "my client host";
    server.expect("HELO my_client_host").reply("250 hello");
    const Report r = run([&] { client.Helo(); });
    EXPECT_EQ(r.rq, smtpHelo);
    EXPECT_EQ(r.code, 0);
}

// LOGIN is named in both the "AUTH " and the "AUTH=" line but is kept once, at its first place.
// The bare "250-AUTH" adds nothing, not even an empty entry, which leaves LOGIN, PLAIN, CRAM-MD5.
TEST_F(SmtpRequests, EhloCollectsTheAuthMechanismsOfBothFormsOnce) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("EHLO client.test")
        .reply(QStringList{"250-mail.test greets client.test", "250-AUTH LOGIN PLAIN",
                           "250-AUTH=LOGIN CRAM-MD5", "250-AUTH", "250 SIZE 1000000"});
    const Report r = run([&] { client.Ehlo(); });
    EXPECT_EQ(r.rq, smtpEhlo);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(client.ServerAuthMechanisms(), (QStringList{"LOGIN", "PLAIN", "CRAM-MD5"}));
}

TEST_F(SmtpRequests, EachEhloStartsTheMechanismListAfresh) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("EHLO client.test").reply(QStringList{"250-x", "250 AUTH PLAIN"});
    server.expect("EHLO client.test").reply(QStringList{"250-x", "250 AUTH LOGIN"});
    run([&] { client.Ehlo(); });
    run([&] { client.Ehlo(); });
    // Had the second EHLO added to the list, PLAIN from the first would still be in it.
    EXPECT_EQ(client.ServerAuthMechanisms(), QStringList{"LOGIN"});
}

TEST_F(SmtpRequests, MailFromAndRcptToSendTheBareAddress) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.FromName = "Nightly Job <job@x.example>";
    // The comma stands inside the quoted display name, so it must not be taken for a separator
    // between two recipients.
    client.RcptName = QStringList{"\"Ops, Team\" <ops@y.example>"};
    server.expect("MAIL FROM:<job@x.example>").reply("250 ok");
    server.expect("RCPT TO:<ops@y.example>").reply("251 will forward");
    EXPECT_EQ(run([&] { client.MailFrom(); }).code, 0);
    const Report r = run([&] { client.RcptTo(); });
    EXPECT_EQ(r.rq, smtpRcptTo);
    EXPECT_EQ(r.code, 0) << "251 counts as success";
}

TEST_F(SmtpRequests, VrfyAndRset) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.HdrTo = "postmaster";
    server.expect("VRFY postmaster").reply("252 cannot verify");
    server.expect("RSET").reply("250 reset");
    const Report vrfy = run([&] { client.Vrfy(); });
    EXPECT_EQ(vrfy.rq, smtpVrfy);
    // VRFY passes 252 on as its code, unlike RCPT TO, where 251 is turned into 0. The name asked
    // about comes from HdrTo, not from RcptName.
    EXPECT_EQ(vrfy.code, 252);
    const Report rset = run([&] { client.Rset(); });
    EXPECT_EQ(rset.rq, smtpRset);
    EXPECT_EQ(rset.code, 0);
}

// The same command goes out twice on one connection, with no new connect between: 451 the first
// time, 0 the second.
TEST_F(SmtpRequests, ARefusalLeavesTheConnectionUsable) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.FromName = "a@x.example";
    server.expect("MAIL FROM:<a@x.example>").reply("451 try later");
    server.expect("MAIL FROM:<a@x.example>").reply("250 ok");
    EXPECT_EQ(run([&] { client.MailFrom(); }).code, 451);
    EXPECT_EQ(run([&] { client.MailFrom(); }).code, 0);
}

// ---- The recipient loop ----------------------------------------------------------------

class SmtpRecipients : public SmtpClientTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(connectClient());
        client.RcptName = QStringList{"one@x.example", "two@x.example", "three@x.example"};
        // Each call is noted as "index code" with the index counted from zero, so "1 553" means
        // the second recipient was refused with 553.
        client.OnRcptToError = [this](TCustomSmtpClient*, std::uint16_t code, std::int32_t idx,
                                      TSmtpRcptToErrorAction& action) {
            refusals << QStringLiteral("%1 %2").arg(idx).arg(code);
            // Answers are used up in order and an empty list means abort, so a test that queues
            // one srteRetry would abort at a second refusal.
            action = actions.isEmpty() ? srteAbort : actions.takeFirst();
        };
    }
    QStringList refusals;
    QList<TSmtpRcptToErrorAction> actions;
};

TEST_F(SmtpRecipients, AllAcceptedIsOneReport) {
    server.expect("RCPT TO:<one@x.example>").reply("250 ok");
    server.expect("RCPT TO:<two@x.example>").reply("250 ok");
    server.expect("RCPT TO:<three@x.example>").reply("250 ok");
    const Report r = run([&] { client.RcptTo(); });
    EXPECT_EQ(r.rq, smtpRcptTo);
    EXPECT_EQ(r.code, 0);
    // Gives a surplus report time to arrive, as the count would otherwise be taken right after the
    // first.
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(refusals.isEmpty());
}

TEST_F(SmtpRecipients, IgnoreGoesOnWithTheNextAndReportsTheLastOutcome) {
    client.RcptName = QStringList{"one@x.example", "two@x.example"};
    actions = {srteIgnore};
    server.expect("RCPT TO:<one@x.example>").reply("550 no such user");
    server.expect("RCPT TO:<two@x.example>").reply("250 ok");
    const Report r = run([&] { client.RcptTo(); });
    // The code is that of the last recipient, so an ignored refusal does not show in it. Only the
    // handler's record and errorMessage still tell of the 550.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(refusals, QStringList{"0 550"});
    EXPECT_EQ(r.errorMessage, "550 no such user");
}

// Three recipients take four commands here. The index does not move on a retry, so the handler
// sees 0 and is asked just once.
TEST_F(SmtpRecipients, RetrySendsTheSameRecipientAgain) {
    actions = {srteRetry};
    server.expect("RCPT TO:<one@x.example>").reply("451 busy");
    server.expect("RCPT TO:<one@x.example>").reply("250 ok");
    server.expect("RCPT TO:<two@x.example>").reply("250 ok");
    server.expect("RCPT TO:<three@x.example>").reply("250 ok");
    EXPECT_EQ(run([&] { client.RcptTo(); }).code, 0);
    EXPECT_EQ(refusals, QStringList{"0 451"});
}

TEST_F(SmtpRecipients, AbortEndsTheRequestWithTheRefusal) {
    actions = {srteAbort};
    server.expect("RCPT TO:<one@x.example>").reply("250 ok");
    server.expect("RCPT TO:<two@x.example>").reply("553 bad mailbox");
    const Report r = run([&] { client.RcptTo(); });
    EXPECT_EQ(r.code, 553);
    EXPECT_EQ(refusals, QStringList{"1 553"});
    runEventsFor(30);
    // The wait before this gives a wrongly sent third recipient time to reach the server.
    EXPECT_FALSE(server.received().contains("RCPT TO:<three@x.example>"));
}

// The handler decides whether to go on to further recipients. After the last one there are none,
// so the refusal becomes the result of the request and the handler is not called.
TEST_F(SmtpRecipients, TheLastRecipientsRefusalIsReportedWithoutTheHandler) {
    server.expect("RCPT TO:<one@x.example>").reply("250 ok");
    server.expect("RCPT TO:<two@x.example>").reply("250 ok");
    server.expect("RCPT TO:<three@x.example>").reply("550 unknown");
    EXPECT_EQ(run([&] { client.RcptTo(); }).code, 550);
    EXPECT_TRUE(refusals.isEmpty());
}

TEST_F(SmtpRecipients, WithoutAHandlerARefusalEndsTheRequest) {
    // With no handler to ask, a refusal has the same effect as srteAbort: the first 550 is the
    // result and the other two recipients are not tried.
    client.OnRcptToError = nullptr;
    server.expect("RCPT TO:<one@x.example>").reply("550 unknown");
    EXPECT_EQ(run([&] { client.RcptTo(); }).code, 550);
    runEventsFor(30);
    EXPECT_EQ(server.received(), QStringList{"RCPT TO:<one@x.example>"});
}

// ---- Sequences -------------------------------------------------------------------------

class SmtpSequences : public SmtpClientTest {};

// Without a login, Open greets with HELO and sends no EHLO. The connect and the HELO together give
// one report, under smtpOpen.
TEST_F(SmtpSequences, OpenWithoutLoginConnectsAndSaysHelo) {
    server.greet(kGreeting);
    server.expect("HELO client.test").reply("250 hello");
    const Report r = run([&] { client.Open(); });
    EXPECT_EQ(r.rq, smtpOpen);
    EXPECT_EQ(r.code, 0);
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SmtpSequences, OpenWhoseEhloIsRefusedFallsBackToHeloAndSkipsAuth) {
    client.AuthType = smtpAuthAutoSelect;
    client.Username = "bob";
    client.Password = "secret";
    server.greet(kGreeting);
    server.expect("EHLO client.test").reply("500 what is EHLO");
    server.expect("HELO client.test").reply("250 hello");
    const Report r = run([&] { client.Open(); });
    EXPECT_EQ(r.rq, smtpOpen);
    // A code of 0 does not mean logged in: the credentials were set, yet with EHLO refused the
    // login is left out and Open still succeeds.
    EXPECT_EQ(r.code, 0);
    runEventsFor(30);
    EXPECT_EQ(server.received(), (QStringList{"EHLO client.test", "HELO client.test"}));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SmtpSequences, OpenWithLoginRunsEhloAndAuth) {
    client.AuthType = smtpAuthLogin;
    client.Username = "bob";
    client.Password = "secret";
    server.greet(kGreeting);
    // EHLO has to come first, as its reply names the mechanisms. The 235 that ends the login then
    // ends Open, reported as smtpOpen and not as smtpAuth.
    server.expect("EHLO client.test").reply(QStringList{"250-x", "250 AUTH LOGIN"});
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
    server.expect("Ym9i").reply("334 UGFzc3dvcmQ6");
    server.expect("c2VjcmV0").reply("235 ok");
    const Report r = run([&] { client.Open(); });
    EXPECT_EQ(r.rq, smtpOpen);
    EXPECT_EQ(r.code, 0);
}

TEST_F(SmtpSequences, MailWhoseRecipientIsRefusedSendsNoData) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.FromName = "a@x.example";
    client.RcptName = QStringList{"b@x.example"};
    server.expect("MAIL FROM:<a@x.example>").reply("250 ok");
    server.expect("RCPT TO:<b@x.example>").reply("550 no such user");
    const Report r = run([&] { client.Mail(); });
    EXPECT_EQ(r.rq, smtpMail);
    // The code of the failed step becomes the code of the sequence, so 550 from RCPT TO is
    // reported under smtpMail.
    EXPECT_EQ(r.code, 550);
    EXPECT_EQ(r.errorMessage, "550 no such user");
    runEventsFor(30);
    EXPECT_FALSE(server.received().contains("DATA"));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SmtpSequences, MailSendsTheWholeMessage) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.FromName = "a@x.example";
    client.RcptName = QStringList{"b@x.example"};
    client.MailMessage = QStringList{"hello"};
    server.expect("MAIL FROM:<a@x.example>").reply("250 ok");
    server.expect("RCPT TO:<b@x.example>").reply("250 ok");
    // The final 250 follows only after the message has been received, so Mail cannot succeed on
    // the 354 alone.
    server.expect("DATA").reply("354 go").receiveMessage().reply("250 queued");
    const Report r = run([&] { client.Mail(); });
    EXPECT_EQ(r.rq, smtpMail);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(receivedMessage().last(), "hello");
}

TEST_F(SmtpSequences, MailWithoutRecipientsOrConnectionIsAUsageError) {
    // These errors are thrown from the call itself and give no report, so the text is taken from
    // the exception. The fallback text makes a call that does not throw fail the comparison.
    auto message = [&] {
        try {
            client.Mail();
        } catch (const SmtpException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // Unconnected, the missing connection is named first, with or without recipients.
    client.RcptName.clear();
    EXPECT_EQ(message(), "SMTP component not connected");
    client.RcptName = QStringList{"b@x.example"};
    EXPECT_EQ(message(), "SMTP component not connected");
    // The refused sequence left nothing behind: a single request reports as itself.
    EXPECT_EQ(run([&] { client.Quit(); }).rq, smtpQuit);

    // Busy: not ready, whatever the list holds.
    server.greet(kGreeting);
    // Connect is started without waiting for its report, which keeps the client busy for the next
    // call. Going through run would wait until it was ready again.
    client.Connect();
    client.RcptName.clear();
    EXPECT_EQ(message(), "SMTP component not ready");
    // One report is from Quit and one from this Connect. The Mail calls that threw add none, and
    // the count at the end is still 2.
    ASSERT_TRUE(waitReports(2));

    // Connected and ready, an empty list is refused before anything is sent.
    EXPECT_EQ(message(), "RcptName list is empty");
    runEventsFor(30);
    EXPECT_TRUE(server.received().isEmpty());
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(SmtpSequences, AClosedConnectionEndsTheSequenceWithOneReport) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    client.FromName = "a@x.example";
    client.RcptName = QStringList{"b@x.example"};
    // The server hangs up without a reply, so Mail has only the lost connection to report. The
    // client must be back at smtpReady afterwards.
    server.expect("MAIL FROM:<a@x.example>").close();
    const Report r = run([&] { client.Mail(); });
    EXPECT_EQ(r.rq, smtpMail);
    EXPECT_EQ(r.code, 10004);
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(client.State(), smtpReady);
}

TEST_F(SmtpSequences, AbortEndsARunningSequenceWith426) {
    client.AuthType = smtpAuthLogin;
    server.greet(kGreeting);
    // The EHLO is left unanswered, which keeps Open running until the abort.
    server.expect("EHLO client.test").stall();
    client.Open();
    // Waiting for the EHLO to arrive makes sure the abort hits the sequence after its connect, not
    // during it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.received().size() == 1; }));
    client.Abort();
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports[0].rq, smtpOpen);
    EXPECT_EQ(reports[0].code, 426);
    EXPECT_EQ(client.ErrorMessage(), "426 Operation aborted.");
    runEventsFor(30);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(client.State(), smtpReady);
}

}  // namespace
}  // namespace smtp
