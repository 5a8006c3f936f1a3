#pragma once
// The life of one request of a command-and-reply client, written once for FTP and SMTP:
// a command starts with its accepted codes and its continuation, each final reply is
// classified against those codes, a failure sets the reply line and codes, keeps the
// first failure text and reports, and the report is made once and posted, so it never
// runs inside the call that started or ended the request. A sequence is a set of steps
// taken in a fixed order; each successful step's report runs the sequence continuation
// instead of reporting, and the sequence reports once at its end.
//
// The engine holds the fields of that life under the names the clients use. The client
// derives from it (naming itself as Owner, and befriending it) and provides:
//   void SetReplyLine(const QString& text)  a failure text of its own becomes the reply line
//   void KeepErrorMessage()                 keeps the reply line as the failure text
//   void HandleReply()                      the reply handler every command start installs
//   void ReportRequestDone(int code)        its public face; calls FinishRequest(code)
//   void EnterStepReady()                   a step ended and the sequence goes on
//   void EndRequest(int code)               the request ends: the state, what it leaves
//   TMessageWindow* RequestDoneWindow()     where the report is posted (none: dropped)
//   void RunStep(Step step)                 the operation of one step of a sequence
//   static constexpr bool kContinueAfterFailedStep
//       whether a step that fails still runs the sequence continuation (which then looks
//       at FResultCode), or ends the sequence with the step's report
// A test can drive the engine with a fake protocol that provides the same members.

#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/enum_set.h"
#include "platform/message_window.h"
#include "platform/reply_lines.h"

namespace platform {

// The message that carries a request's report to the owner's hidden window; its
// parameter is the result code as an unsigned 16-bit word.
constexpr unsigned kRequestDoneMessage = WM_USER + 1;

// Codes a command may list as accepted; the entry after them stays 0.
constexpr std::size_t kMaxAcceptCodes = 15;

// An accepted list of this single entry is the empty list: every reply below the 5yz
// class counts as success.
constexpr int kAnyBelowPermanentNegative = 0;

template <class Owner, class Step, std::size_t StepCount, Step NoStep>
class TRequestEngine {
  public:
    using TProc = void (Owner::*)();
    using TSteps = TEnumSet<Step, StepCount>;

  protected:
    // ---- one command ----

    // A command is about to go out: its accepted codes (at most kMaxAcceptCodes, each
    // as a 16-bit value), the reply handler and the continuation run after the reply.
    void ArmCommand(std::initializer_list<int> acceptCodes, TProc continuation) {
        FAcceptCodes.fill(0);
        std::size_t i = 0;
        for (int code : acceptCodes) {
            if (i >= kMaxAcceptCodes) break;
            FAcceptCodes[i++] = code & 0xFFFF;
        }
        FDoneReported = false;
        FNext = &Owner::HandleReply;
        FCommandContinuation = continuation;
    }

    // Whether code counts as success for the running command.
    bool ReplyAccepted(int code) const {
        // With an empty list every reply below the 5yz class counts as success.
        if (FAcceptCodes[0] == 0) return code < firstCodeOf(rcPermanentNegative);
        return acceptCodeListed(FAcceptCodes, code);
    }

    // The final reply in FReplyCode decides the command's result.
    void ClassifyReply() {
        if (ReplyAccepted(FReplyCode)) {
            FResultCode = 0;
            return;
        }
        FResultCode = FReplyCode;
        owner().KeepErrorMessage();
    }

    // After the reply: the command's continuation, or the report of its result.
    void ContinueOrReport() {
        if (FCommandContinuation)
            (owner().*FCommandContinuation)();
        else
            owner().ReportRequestDone(FResultCode);
    }

    // ---- failures ----

    // Records a failure without reporting it (a close that follows will): text becomes
    // the reply line, code the reply and result code, and the failure text is kept.
    void NoteFailure(int code, const QString& text) {
        owner().SetReplyLine(text);
        FReplyCode = code;
        FResultCode = code;
        owner().KeepErrorMessage();
    }

    // Ends the running request with a failure: as NoteFailure, then the report with
    // reportCode (the code itself unless the report must carry another, such as the
    // socket error behind a 500).
    void FailRequest(int code, const QString& text) { FailRequest(code, text, code); }
    void FailRequest(int code, const QString& text, int reportCode) {
        NoteFailure(code, text);
        owner().ReportRequestDone(reportCode);
    }

    // ---- the report ----

    // Reports the running request once: later calls for the same request do nothing. A
    // step of a sequence hands over to the sequence continuation instead.
    void FinishRequest(int code) {
        if (FDoneReported) return;
        FDoneReported = true;
        if (FSequenceContinuation && (code == 0 || Owner::kContinueAfterFailedStep)) {
            owner().EnterStepReady();
            (owner().*FSequenceContinuation)();
            return;
        }
        owner().EndRequest(code);
        FInSequence = false;
        FSequenceContinuation = nullptr;
        if (TMessageWindow* window = owner().RequestDoneWindow())
            window->post(kRequestDoneMessage, static_cast<std::intptr_t>(code & 0xFFFF));
    }

    // ---- sequences ----

    void StartSequence(TSteps steps) {
        FResultCode = 0;
        FPendingSteps = steps;
        FCurrentStep = NoStep;
        FSequenceResult = 0;
        FInSequence = true;
        FSequenceContinuation = nullptr;
    }

    // The first step of order still pending, or NoStep.
    template <std::size_t N>
    Step FirstPendingStep(const std::array<Step, N>& order) const {
        for (Step step : order)
            if (FPendingSteps.contains(step)) return step;
        return NoStep;
    }

    // Makes step the current one, takes it off the pending set and runs it.
    void RunPendingStep(Step step) {
        FCurrentStep = step;
        FPendingSteps.erase(step);
        owner().RunStep(step);
    }

    // The step just run failed: the sequence keeps its code, and of the pending steps
    // only quit is still worth running (unless it was the step that failed).
    void KeepOnlyQuitAfterFailure(Step quit) {
        FSequenceResult = FResultCode;
        const bool quitLeft = FCurrentStep != quit && FPendingSteps.contains(quit);
        FPendingSteps.clear();
        if (quitLeft) FPendingSteps.insert(quit);
    }

    // No step is left: the sequence reports its result.
    void EndSequence() {
        FPendingSteps.clear();
        FSequenceContinuation = nullptr;
        FDoneReported = false;
        owner().ReportRequestDone(FSequenceResult);
    }

    // ---- the fields, under the names both clients use ----
    std::int32_t FReplyCode = 0;
    std::int32_t FResultCode = 0;
    AcceptCodes FAcceptCodes{};
    TProc FNext = nullptr;
    TProc FCommandContinuation = nullptr;
    TProc FSequenceContinuation = nullptr;
    bool FDoneReported = false;
    bool FInSequence = false;
    TSteps FPendingSteps;
    Step FCurrentStep = NoStep;
    std::int32_t FSequenceResult = 0;

  private:
    Owner& owner() { return static_cast<Owner&>(*this); }
};

}  // namespace platform
