// The request engine under both protocol clients, driven by a fake protocol: commands
// with accepted codes, replies fed by hand, failures, sequences, and the report that
// is posted once and never inside the call that ended the request.
#include "platform/request_engine.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "support/wait_until.h"

using testsupport::runEventsFor;
using testsupport::waitUntil;

namespace {

enum FakeStep { fakeNone, fakeLogin, fakeSend, fakeQuit, kFakeStepCount };

constexpr std::array<FakeStep, 3> kFakeOrder = {fakeLogin, fakeSend, fakeQuit};

// A protocol with three commands. ContinueAfterFailure picks the sequence rule: off as
// in FTP (a failed step ends the sequence with its report), on as in SMTP (the
// sequence continuation sees the failure and runs only the QUIT left).
template <bool ContinueAfterFailure>
class FakeClient : public platform::TRequestEngine<FakeClient<ContinueAfterFailure>, FakeStep,
                                                   kFakeStepCount, fakeNone> {
    using Engine = platform::TRequestEngine<FakeClient, FakeStep, kFakeStepCount, fakeNone>;
    friend Engine;

  public:
    using Engine::FailRequest;
    using Engine::FReplyCode;
    using Engine::FResultCode;

    QStringList sent;          // commands, in order
    QStringList trace;         // step-ready and end-of-request calls, in order
    std::vector<int> reports;  // codes delivered through the window
    QString replyLine;
    QString errorMessage;  // first failure text of the request

    void Command(const char* text, std::initializer_list<int> accept,
                 typename Engine::TProc continuation = nullptr) {
        this->ArmCommand(accept, continuation);
        sent << QString::fromLatin1(text);
    }
    // The server's final reply to the command in progress.
    void Reply(int code) {
        FReplyCode = code;
        replyLine = QString::number(code) + QStringLiteral(" reply");
        (this->*(this->FNext))();
    }
    void Sequence(std::initializer_list<FakeStep> steps) {
        errorMessage.clear();
        this->StartSequence(steps);
        NextStep();
    }
    int delivered() const { return static_cast<int>(reports.size()); }

  private:
    static constexpr bool kContinueAfterFailedStep = ContinueAfterFailure;
    void SetReplyLine(const QString& text) { replyLine = text; }
    void KeepErrorMessage() {
        if (errorMessage.isEmpty()) errorMessage = replyLine;
    }
    void HandleReply() {
        this->ClassifyReply();
        this->ContinueOrReport();
    }
    void ReportRequestDone(int code) { this->FinishRequest(code); }
    void EnterStepReady() { trace << QStringLiteral("step ready"); }
    void EndRequest(int code) { trace << QStringLiteral("end %1").arg(code); }
    platform::TMessageWindow* RequestDoneWindow() { return &window_; }
    void RunStep(FakeStep step) {
        switch (step) {
            case fakeLogin:
                return Command("USER", {230});
            case fakeSend:
                return Command("STOR", {226, 250});
            case fakeQuit:
                return Command("QUIT", {221});
            default:
                return;
        }
    }
    void NextStep() {
        this->FSequenceContinuation = &FakeClient::NextStep;
        if (FResultCode != 0) this->KeepOnlyQuitAfterFailure(fakeQuit);
        if (const FakeStep step = this->FirstPendingStep(kFakeOrder); step != fakeNone)
            return this->RunPendingStep(step);
        this->EndSequence();
    }

    platform::TMessageWindow window_{[this](unsigned msg, std::intptr_t param) {
        if (msg == platform::kRequestDoneMessage) reports.push_back(static_cast<int>(param));
    }};
};

using FtpLike = FakeClient<false>;
using SmtpLike = FakeClient<true>;

}  // namespace

TEST(RequestEngine, AReplyIsClassifiedAgainstTheCommandsAcceptedCodes) {
    const struct {
        const char* name;
        std::initializer_list<int> accept;
        int reply;
        int result;
    } cases[] = {
        {"listed", {250, 251}, 251, 0},
        {"not listed", {250, 251}, 550, 550},
        {"a success code not listed", {221}, 250, 250},
        {"empty list: below 500", {}, 450, 0},
        {"empty list: 500 and up", {}, 500, 500},
        {"the single code 0 is the empty list", {0}, 331, 0},
        {"at most 15 codes are taken",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 250},
         250,
         250},
        {"codes are kept as 16-bit values", {65536 + 250}, 250, 0},
    };
    for (const auto& c : cases) {
        FtpLike cli;
        cli.Command("CMD", c.accept);
        cli.Reply(c.reply);
        EXPECT_EQ(cli.FResultCode, c.result) << c.name;
        EXPECT_EQ(cli.errorMessage.isEmpty(), c.result == 0) << c.name;
        ASSERT_TRUE(waitUntil([&] { return cli.delivered() == 1; })) << c.name;
        EXPECT_EQ(cli.reports[0], c.result) << c.name;
    }
}

TEST(RequestEngine, TheReportIsPostedOnceAndNeverInsideTheCallThatEndedTheRequest) {
    FtpLike cli;
    cli.Command("STOR", {226});
    cli.Reply(550);
    EXPECT_EQ(cli.delivered(), 0) << "reported inside the reply handler";
    // A second path ending the same request (the connection closing after the refusal)
    // reports nothing more.
    cli.FailRequest(500, QStringLiteral("500 Control connection closed."));
    cli.Reply(550);
    ASSERT_TRUE(waitUntil([&] { return cli.delivered() >= 1; }));
    runEventsFor(50);
    EXPECT_EQ(cli.reports, std::vector<int>{550});
    EXPECT_EQ(cli.trace, QStringList{QStringLiteral("end 550")});

    // The next command is a new request with a report of its own.
    cli.Command("NOOP", {200});
    cli.Reply(200);
    ASSERT_TRUE(waitUntil([&] { return cli.delivered() == 2; }));
    EXPECT_EQ(cli.reports[1], 0);
}

TEST(RequestEngine, FailRequestSetsTheLineAndCodesKeepsTheFirstFailureAndReports) {
    FtpLike cli;
    cli.errorMessage = QStringLiteral("550 earlier failure");
    cli.Command("USER", {230});
    cli.FailRequest(500, QStringLiteral("500 Reply line too long"));
    EXPECT_EQ(cli.replyLine, QStringLiteral("500 Reply line too long"));
    EXPECT_EQ(cli.FReplyCode, 500);
    EXPECT_EQ(cli.FResultCode, 500);
    EXPECT_EQ(cli.errorMessage, QStringLiteral("550 earlier failure"));

    // The report may carry another code than the reply, such as the socket error behind
    // a 500; it goes as a 16-bit word.
    FtpLike lookup;
    lookup.Command("OPEN", {220});
    lookup.FailRequest(500, QStringLiteral("500 Host not found"), 11001);
    EXPECT_EQ(lookup.errorMessage, QStringLiteral("500 Host not found"));
    EXPECT_EQ(lookup.FResultCode, 500);
    ASSERT_TRUE(waitUntil([&] { return cli.delivered() == 1 && lookup.delivered() == 1; }));
    EXPECT_EQ(cli.reports[0], 500);
    EXPECT_EQ(lookup.reports[0], 11001);
}

TEST(RequestEngine, ASequenceRunsItsStepsInOrderAndReportsOnce) {
    FtpLike cli;
    cli.Sequence({fakeQuit, fakeSend, fakeLogin});
    cli.Reply(230);
    cli.Reply(226);
    cli.Reply(221);
    EXPECT_EQ(cli.sent, (QStringList{"USER", "STOR", "QUIT"}));
    EXPECT_EQ(cli.trace, (QStringList{"step ready", "step ready", "step ready", "end 0"}));
    ASSERT_TRUE(waitUntil([&] { return cli.delivered() == 1; }));
    runEventsFor(50);
    EXPECT_EQ(cli.reports, std::vector<int>{0});
}

TEST(RequestEngine, AStepThatFailsMidSequenceEndsItWithThatStepsCode) {
    // FTP's rule: the failed step's report ends the sequence at once, QUIT included.
    FtpLike ftpLike;
    ftpLike.Sequence({fakeLogin, fakeSend, fakeQuit});
    ftpLike.Reply(230);
    ftpLike.Reply(552);
    EXPECT_EQ(ftpLike.sent, (QStringList{"USER", "STOR"}));
    EXPECT_EQ(ftpLike.trace, (QStringList{"step ready", "end 552"}));

    // SMTP's rule: the sequence sees the failure, still sends the QUIT it holds, and
    // reports the failed step's code, not QUIT's success.
    SmtpLike smtpLike;
    smtpLike.Sequence({fakeLogin, fakeSend, fakeQuit});
    smtpLike.Reply(230);
    smtpLike.Reply(552);
    smtpLike.Reply(221);
    EXPECT_EQ(smtpLike.sent, (QStringList{"USER", "STOR", "QUIT"}));
    EXPECT_EQ(smtpLike.errorMessage, QStringLiteral("552 reply"));

    ASSERT_TRUE(waitUntil([&] { return ftpLike.delivered() == 1 && smtpLike.delivered() == 1; }));
    runEventsFor(50);
    EXPECT_EQ(ftpLike.reports, std::vector<int>{552});
    EXPECT_EQ(smtpLike.reports, std::vector<int>{552});
}
