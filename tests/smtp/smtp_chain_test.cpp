// The report chain as the batch drives it: each completion starts the next request,
// whatever its code. The same script runs whole, with every reply split at every byte,
// and with the connection dropped at each command in turn: every run ends cleanly with
// one report per request.
#include "smtp_fixture.h"

namespace smtp {
namespace {

using testsupport::runEventsFor;

struct ChainCase {
    bool login;  // EHLO and AUTH LOGIN instead of HELO
    int dropAt;  // the command at which the server drops the connection; 0: never
    bool split;  // every reply written one byte at a time
};

std::string caseName(const ::testing::TestParamInfo<ChainCase>& info) {
    return std::string(info.param.login ? "Login" : "Plain") + "DropAt" +
           std::to_string(info.param.dropAt) + (info.param.split ? "Split" : "Whole");
}

class SmtpChain : public SmtpClientTest, public ::testing::WithParamInterface<ChainCase> {
  protected:
    void SetUp() override {
        client.FromName = client.HdrFrom = client.HdrTo = "report@x.example";
        client.RcptName = QStringList{"report@x.example"};
        client.HdrSubject = "Nightly upload 03/05/2024";
        client.MailMessage = QStringList{"FTP Transfers failed.  Error Log follows.",
                                         "File a.txt not transferred successfully.", ""};
        if (GetParam().login) {
            client.AuthType = smtpAuthAutoSelect;
            client.Username = "bob";
            client.Password = "secret";
        }
        onDone = [this](TSmtpRequest rq, int code) {
            try {
                if (startNextReportRequest(client, rq, code)) finished = true;
            } catch (const SmtpException& e) {
                failure = e.what();
                finished = true;
            }
        };
    }

    void script() {
        if (GetParam().split) server.setReplyChunking(1, 0);
        server.setCloseOnCommand(GetParam().dropAt);
        server.greet(kGreeting);
        if (GetParam().login) {
            server.expect("EHLO client.test").reply(QStringList{"250-mail.test", "250 AUTH LOGIN"});
            server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
            server.expect("Ym9i").reply("334 UGFzc3dvcmQ6");
            server.expect("c2VjcmV0").reply("235 welcome");
        } else {
            server.expect("HELO client.test").reply("250 mail.test");
        }
        server.expect("MAIL FROM:<report@x.example>").reply("250 sender ok");
        server.expect("RCPT TO:<report@x.example>").reply("250 recipient ok");
        server.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
        server.expect("QUIT").reply("221 bye").close();
    }

    // The request each command belongs to, from the first command on.
    std::vector<TSmtpRequest> requestOfCommand() const {
        if (GetParam().login)
            return {smtpEhlo,     smtpAuth,   smtpAuth, smtpAuth,
                    smtpMailFrom, smtpRcptTo, smtpData, smtpQuit};
        return {smtpHelo, smtpMailFrom, smtpRcptTo, smtpData, smtpQuit};
    }

    bool finished = false;
    std::string failure;
};

TEST_P(SmtpChain, EndsWithOneReportPerRequest) {
    script();
    client.Connect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished; })) << server.report();
    runEventsFor(30);

    // What the reports must be: a request whose last command was answered succeeded;
    // the one whose command was dropped ended with the close.
    std::vector<std::pair<TSmtpRequest, int>> expected{{smtpConnect, 0}};
    const std::vector<TSmtpRequest> commands = requestOfCommand();
    TSmtpRequest dropped = smtpCustom;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (GetParam().dropAt == int(i) + 1) {
            dropped = commands[i];
            break;
        }
        if (i + 1 == commands.size() || commands[i + 1] != commands[i])
            expected.emplace_back(commands[i], 0);
    }
    std::string expectedFailure;
    if (dropped != smtpCustom) {
        expected.emplace_back(dropped, dropped == smtpQuit ? 0 : 10004);
        // The batch goes on: after the sender, the recipient or the message QUIT
        // follows, which completes at once without a connection; after the greeting or
        // the login the next request is refused as a usage error.
        if (dropped == smtpMailFrom || dropped == smtpRcptTo || dropped == smtpData)
            expected.emplace_back(smtpQuit, 0);
        else if (dropped != smtpQuit)
            expectedFailure = "SMTP component not connected";
    }

    std::vector<std::pair<TSmtpRequest, int>> seen;
    for (const Report& r : reports) seen.emplace_back(r.rq, r.code);
    EXPECT_EQ(seen, expected) << server.report();
    EXPECT_EQ(failure, expectedFailure);
    EXPECT_EQ(client.State(), smtpReady);
    if (GetParam().dropAt == 0) {
        EXPECT_TRUE(server.finished()) << server.report();
        EXPECT_EQ(receivedMessage().mid(receivedMessage().indexOf(QString()) + 1),
                  (QStringList{"FTP Transfers failed.  Error Log follows.",
                               "File a.txt not transferred successfully.", ""}));
    } else {
        // The close is announced before the request it cut off is reported.
        const QString cutOff = QStringLiteral("done %1 %2")
                                   .arg(toString(dropped))
                                   .arg(dropped == smtpQuit ? 0 : 10004);
        EXPECT_GE(events.indexOf("closed 0"), 0) << events.join('|');
        EXPECT_LT(events.indexOf("closed 0"), events.indexOf(cutOff)) << events.join('|');
    }
}

std::vector<ChainCase> allCases() {
    std::vector<ChainCase> cases;
    for (bool split : {false, true}) {
        for (int n = 0; n <= 5; ++n) cases.push_back({false, n, split});
        for (int n = 0; n <= 8; ++n) cases.push_back({true, n, split});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Batch, SmtpChain, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace smtp
