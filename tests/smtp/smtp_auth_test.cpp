// AUTH: the choice of mechanism, each exchange, the fallbacks, and what the traces show.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "smtp/mime_encoding.h"
#include "smtp_fixture.h"

namespace smtp {
namespace {

using testsupport::runEventsFor;

// These two texts are also spelled out in the 16-byte PLAIN literals below, so a change here must
// be made there too, along with the length. A name or password starting with an octal digit would
// merge with the \0 before it.
constexpr const char* kUser = "bob";
constexpr const char* kPassword = "s3cr3t-pass";

// Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
QString b64(const QByteArray& text) {
    return QString::fromLatin1(Base64EncodeText(text));
}

// The library's own HMAC, as an independent check of the CRAM responses.
QByteArray libraryHmacHex(const EVP_MD* md, const QByteArray& key, const QByteArray& data) {
    // Sized for the largest digest; HMAC() sets length to what it really wrote, 16 bytes for MD5
    // and 20 for SHA-1.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(md, key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), out, &length);
    // The digest is binary and may contain zero bytes, so the length is passed explicitly. toHex()
    // writes lower-case digits, doubling 16 bytes to 32 characters and 20 to 40.
    return QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex();
}

// Starts from known credentials and automatic selection; a test that needs a fixed mechanism
// overwrites AuthType before it calls Auth().
class SmtpAuth : public SmtpClientTest {
  protected:
    void SetUp() override {
        client.Username = kUser;
        client.Password = kPassword;
        client.FromName = "bob@x.example";
        client.AuthType = smtpAuthAutoSelect;
    }
    // The given line closes the multi-line reply, so it must start with "250 " and a space, where
    // the lines before it have a hyphen. Callers wrap the call in ASSERT_NO_FATAL_FAILURE because
    // a fatal assertion in a helper leaves just the helper, not the test.
    void ehloAnnouncing(const QString& authLine) {
        ehloWith(QStringList{"250-mail.test greets you", "250-SIZE 1000000", authLine});
    }
    // The second command line the server received after EHLO, decoded.
    QByteArray decodedCommand(int index) const {
        // The index counts received lines from 0, with EHLO at 0 and the AUTH command at 1.
        // value() gives an empty string past the end, so a missing command fails a comparison
        // instead of crashing.
        return Base64DecodeText(server.received().value(index).toLatin1());
    }
};

// ---- Choosing the mechanism ----------------------------------------------------------------

struct SelectCase {
    const char* announced;
    const char* firstCommand;
};

class SmtpAuthSelect : public SmtpAuth, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SmtpAuthSelect, TheStrongestAnnouncedMechanismIsTried) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing(GetParam().announced));
    // The refusal is 535 because a 504 would start the fallback to the next mechanism.
    server.expectPrefix("AUTH ").reply("535 denied");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.rq, smtpAuth);
    EXPECT_EQ(r.code, 535);
    EXPECT_TRUE(server.received().value(1).startsWith(GetParam().firstCommand))
        << server.received().value(1);
}

// The order of preference is CRAM-SHA1, CRAM-MD5, LOGIN, PLAIN, wherever the name stands in the
// line: CRAM-MD5 wins although it is announced last. The form with "AUTH=" counts as well, and a
// reply without an AUTH line makes the client try CRAM-MD5.
INSTANTIATE_TEST_SUITE_P(
    Announced, SmtpAuthSelect,
    ::testing::Values(SelectCase{"250 AUTH PLAIN", "AUTH PLAIN "},
                      SelectCase{"250 AUTH LOGIN PLAIN", "AUTH LOGIN"},
                      SelectCase{"250 AUTH LOGIN PLAIN CRAM-MD5", "AUTH CRAM-MD5"},
                      SelectCase{"250 AUTH=CRAM-SHA1 CRAM-MD5", "AUTH CRAM-SHA1"},
                      SelectCase{"250 8BITMIME", "AUTH CRAM-MD5"}));

TEST_F(SmtpAuth, AuthWithoutASuccessfulEhloSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // HELO succeeds but leaves the client without ESMTP, so the 500 below comes from the client
    // itself and not from the server.
    server.expect("HELO client.test").reply("250 hello");
    run([&] { client.Helo(); });
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.rq, smtpAuth);
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(client.LastResponse(), "500 ESMTP not supported.");
    EXPECT_EQ(r.errorMessage, "500 ESMTP not supported.");
    // Gives a command sent by mistake time to arrive before the received lines are compared.
    runEventsFor(30);
    EXPECT_EQ(server.received(), QStringList{"HELO client.test"});
}

TEST_F(SmtpAuth, NoMechanismChosenIsAFailureOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH PLAIN"));
    client.AuthType = smtpAuthNone;
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(client.LastResponse(), "500 No Authentication Type Selected.");
    runEventsFor(30);
    // The one line is EHLO; the failure is decided before anything is sent.
    EXPECT_EQ(server.received().size(), 1);
}

// ---- PLAIN -------------------------------------------------------------------------------

TEST_F(SmtpAuth, PlainSendsTheStandardMessageWithTheLoginName) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH PLAIN"));
    server.expectPrefix("AUTH PLAIN ").reply("235 welcome");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.rq, smtpAuth);
    EXPECT_EQ(r.code, 0);
    const QString command = server.received().value(1);
    // mid(11) cuts off "AUTH PLAIN " with its trailing space. The message is an empty
    // authorization identity, a NUL, the name, a NUL and the password: 1 + 3 + 1 + 11 = 16 bytes.
    // Without the explicit length the literal would end at its first NUL.
    EXPECT_EQ(Base64DecodeText(command.mid(11).toLatin1()), QByteArray("\0bob\0s3cr3t-pass", 16));
    EXPECT_EQ(display.value(0), "> AUTH PLAIN ***");
    EXPECT_EQ(commands, QStringList{"AUTH PLAIN ***"});
}

TEST_F(SmtpAuth, PlainRefusedWith504EndsWith504AndKeepsTheRefusal) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH PLAIN"));
    server.expectPrefix("AUTH PLAIN ").reply("504 not here");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 504);
    // PLAIN is the end of the fallback chain, so its 504 is final and the server's text is kept.
    EXPECT_EQ(r.errorMessage, "504 not here");
}

// ---- LOGIN -------------------------------------------------------------------------------

TEST_F(SmtpAuth, LoginSendsNameThenPasswordWhateverThePromptsSay) {
    client.AuthType = smtpAuthLogin;
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH LOGIN"));
    // The prompts come in reverse order; the client must go by the step it is at, not by the
    // prompt's text, or it would send the password as the name.
    server.expect("AUTH LOGIN").reply("334 UGFzc3dvcmQ6");  // "Password:" first
    server.expect(b64(kUser)).reply("334 VXNlcm5hbWU6");    // then "Username:"
    server.expect(b64(kPassword)).reply("235 welcome");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 0) << server.report();
    // The name appears in the trace as it was sent, while the password line is masked as a whole.
    EXPECT_EQ(display, (QStringList{"> AUTH LOGIN", "< 334 UGFzc3dvcmQ6", "> " + b64(kUser),
                                    "< 334 VXNlcm5hbWU6", "> ***", "< 235 welcome"}));
}

TEST_F(SmtpAuth, AWrongPasswordEndsWithTheRefusalAndNoFallback) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH LOGIN PLAIN"));
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
    server.expect(b64(kUser)).reply("334 UGFzc3dvcmQ6");
    // The refusal comes after LOGIN itself was accepted, so the server's text is kept even under
    // automatic selection and PLAIN is not tried, though announced.
    server.expect(b64(kPassword)).reply("535 bad credentials");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 535);
    EXPECT_EQ(r.errorMessage, "535 bad credentials");
    runEventsFor(30);
    // EHLO, AUTH LOGIN, the name and the password; a fifth line would be a fallback.
    EXPECT_EQ(server.received().size(), 4);
}

// ---- CRAM --------------------------------------------------------------------------------

TEST_F(SmtpAuth, CramMd5AnswersTheExampleOfItsDefinition) {
    client.AuthType = smtpAuthCramMD5;
    client.Username = "tim";
    client.Password = "tanstaaftanstaaf";
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-MD5"));
    server.expect("AUTH CRAM-MD5")
        .reply("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+");
    // A fixed answer for fixed credentials, so this check depends on neither b64() nor the
    // library's HMAC.
    server.expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw").reply("235 ok");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 0) << server.report();
}

TEST_F(SmtpAuth, CramResponsesAreNameSpaceAndLowerCaseHexForLongPasswordsToo) {
    // Both digests work on 64-byte blocks, and HMAC first hashes a longer key. 100 bytes force
    // that path, which the short passwords elsewhere don't reach.
    const QByteArray longPassword = QByteArray(100, 'p');  // longer than the HMAC block
    client.Password = QString::fromLatin1(longPassword);
    const QByteArray challenge = "<12345.67890@mail.test>";
    const struct {
        TSmtpAuthType type;
        const char* command;
        const EVP_MD* md;
        int hexDigits;
    } cases[] = {{smtpAuthCramMD5, "AUTH CRAM-MD5", EVP_md5(), 32},
                 {smtpAuthCramSha1, "AUTH CRAM-SHA1", EVP_sha1(), 40}};
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-MD5 CRAM-SHA1"));
    int index = 1;
    for (const auto& c : cases) {
        client.AuthType = c.type;
        server.expect(c.command).reply("334 " + b64(challenge));
        server.expectPrefix("").reply("235 ok");
        EXPECT_EQ(run([&] { client.Auth(); }).code, 0) << c.command;
        const QByteArray response = decodedCommand(index + 1);
        const QByteArray hex = libraryHmacHex(c.md, longPassword, challenge);
        EXPECT_EQ(hex.size(), c.hexDigits);
        EXPECT_EQ(response, "bob " + hex) << c.command;
        index += 2;
    }
}

TEST_F(SmtpAuth, AMissingChallengeIsMalformed) {
    const struct {
        TSmtpAuthType type;
        const char* command;
        const char* reply;
        const char* text;
    } cases[] = {
        {smtpAuthCramMD5, "AUTH CRAM-MD5", "334", "500 Malformed MD5 Challege: 334"},
        {smtpAuthCramSha1, "AUTH CRAM-SHA1", "334 ", "500 Malformed SHA1 Challege: 334 "},
    };
    // Both cases share one connection: after a malformed challenge the client must accept another
    // Auth(). The expected texts repeat the reply unchanged, down to the trailing space of the
    // second.
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-MD5 CRAM-SHA1"));
    for (const auto& c : cases) {
        client.AuthType = c.type;
        server.expect(c.command).reply(c.reply);
        const Report r = run([&] { client.Auth(); });
        EXPECT_EQ(r.code, 500);
        EXPECT_EQ(client.LastResponse(), c.text);
    }
    // The second failure replaced LastResponse(), but ErrorMessage() still holds the first one.
    EXPECT_EQ(client.ErrorMessage(), "500 Malformed MD5 Challege: 334");
}

TEST_F(SmtpAuth, AnInvalidChallengeIsAnsweredFromItsValidPart) {
    client.AuthType = smtpAuthCramMD5;
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-MD5"));
    const QByteArray challenge = "<1.2@mail.test>";
    // The 15-byte challenge encodes to exactly 20 characters without padding, so the junk follows
    // a complete group. None of its characters belongs to the Base64 alphabet, and the response
    // must be computed over the 15 bytes alone.
    server.expect("AUTH CRAM-MD5").reply("334 " + b64(challenge) + "!!*\x7f~");
    server.expectPrefix("").reply("235 ok");
    EXPECT_EQ(run([&] { client.Auth(); }).code, 0);
    EXPECT_EQ(decodedCommand(2), "bob " + libraryHmacHex(EVP_md5(), kPassword, challenge));
}

// ---- Fallbacks, reported once ------------------------------------------------------------

TEST_F(SmtpAuth, CramMd5RefusedWith504FallsBackToLoginAndReportsOnce) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-MD5 LOGIN"));
    server.expect("AUTH CRAM-MD5").reply("504 not offered");
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
    server.expect(b64(kUser)).reply("334 UGFzc3dvcmQ6");
    server.expect(b64(kPassword)).reply("235 welcome");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.rq, smtpAuth);
    EXPECT_EQ(r.code, 0) << server.report();
    runEventsFor(50);
    // The 504 is swallowed by the fallback; a report for it would make two.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(server.finished());
}

TEST_F(SmtpAuth, TheWholeFallbackChainEndsWithOneReport) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 8BITMIME"));
    server.expect("AUTH CRAM-MD5").reply("504 no CRAM");
    server.expect("AUTH LOGIN").reply("504 no LOGIN");
    server.expectPrefix("AUTH PLAIN ").reply("504 no PLAIN");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 504);
    // Each mechanism is refused with its own text to tell the refusals apart: the message kept is
    // the first, not that of the last attempt.
    EXPECT_EQ(r.errorMessage, "504 no CRAM");
    runEventsFor(50);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SmtpAuth, TheJobStartsMailFromOnlyAfterTheFallbacksOutcome) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH LOGIN"));
    server.expect("AUTH LOGIN").reply("504 no LOGIN");
    server.expectPrefix("AUTH PLAIN ").reply("235 welcome");
    server.expect("MAIL FROM:<bob@x.example>").reply("250 ok");
    // Starts the next request from inside the completion, as a job would. If the 504 to LOGIN were
    // reported too, MAIL FROM would go out before AUTH PLAIN and break the script's order.
    onDone = [&](TSmtpRequest rq, int) {
        if (rq == smtpAuth) client.MailFrom();
    };
    client.Auth();
    ASSERT_TRUE(waitReports(2)) << server.report();
    EXPECT_EQ(events, (QStringList{"done smtpAuth 0", "done smtpMailFrom 0"}));
    EXPECT_TRUE(server.unexpected().isEmpty()) << server.report();
}

TEST_F(SmtpAuth, AnotherRefusalUnderAutoSelectSaysTheTypeCouldNotBeDetermined) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-MD5"));
    server.expect("AUTH CRAM-MD5").reply("454 temporary failure");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 454);
    // The code remains the server's 454, but the message is the client's own. Only the 504
    // refusals in these tests move on to another mechanism.
    EXPECT_EQ(r.errorMessage, "500 Authentication Type could not be determined.");
}

TEST_F(SmtpAuth, CramSha1RefusedHasNoFallbackAndKeepsTheRefusal) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH CRAM-SHA1 LOGIN"));
    server.expect("AUTH CRAM-SHA1").reply("504 not offered");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 504);
    EXPECT_EQ(r.errorMessage, "504 not offered");
    runEventsFor(30);
    // EHLO and the one AUTH command: LOGIN is announced, yet not tried after CRAM-SHA1.
    EXPECT_EQ(server.received().size(), 2);
}

TEST_F(SmtpAuth, AFixedMechanismDoesNotFallBack) {
    client.AuthType = smtpAuthCramMD5;
    // CRAM-MD5 is not announced but is sent all the same, since a fixed type overrides the
    // server's list. The 504 that leads to LOGIN under automatic selection is final here.
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH LOGIN"));
    server.expect("AUTH CRAM-MD5").reply("504 not offered");
    const Report r = run([&] { client.Auth(); });
    EXPECT_EQ(r.code, 504);
    EXPECT_EQ(r.errorMessage, "504 not offered");
    runEventsFor(30);
    EXPECT_EQ(server.received().size(), 2);
}

// ---- The traces never show the password --------------------------------------------------

TEST_F(SmtpAuth, NoTraceLineShowsThePasswordOrItsBase64) {
    ASSERT_NO_FATAL_FAILURE(ehloAnnouncing("250 AUTH LOGIN"));
    // LOGIN, then PLAIN: both commands that carry the password go out.
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
    server.expect(b64(kUser)).reply("334 UGFzc3dvcmQ6");
    server.expect(b64(kPassword)).reply("235 welcome");
    EXPECT_EQ(run([&] { client.Auth(); }).code, 0);
    client.AuthType = smtpAuthPlain;
    server.expectPrefix("AUTH PLAIN ").reply("235 welcome");
    EXPECT_EQ(run([&] { client.Auth(); }).code, 0);

    // The third entry is needed because Base64 depends on byte position: in the PLAIN message the
    // password starts at offset 5, not a multiple of 3, so its own encoding would not appear
    // there.
    const QStringList secrets{kPassword, b64(kPassword), b64(QByteArray("\0bob\0s3cr3t-pass", 16))};
    for (const QStringList* trace : {&display, &commands, &responses})
        for (const QString& line : *trace)
            for (const QString& secret : secrets) EXPECT_FALSE(line.contains(secret)) << line;
    // Without these two checks, empty traces would pass the search above.
    EXPECT_TRUE(display.contains("> ***"));
    EXPECT_TRUE(display.contains("> AUTH PLAIN ***"));
    // What went over the wire is the real thing.
    EXPECT_TRUE(server.received().contains(b64(kPassword)));
}

}  // namespace
}  // namespace smtp
