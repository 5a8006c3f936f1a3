// Commands that set up the next transfer: REST (RFC 3659 section 5, the offset a stream
// transfer restarts at), MODE Z or MODE S (compressed or plain stream mode) and OPTS
// MODE Z (RFC 2389 options of the compression).

#include <QFileInfo>
#include <utility>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

// Inside an upload sequence the upload restarts where the caller says (ResumeAt);
// otherwise REST takes where the local file ends, for a download to continue it.
bool isRestartPutRequest(TFtpRequest rq) {
    return rq == ftpRestPutAsync || rq == ftpRestartPutAsync;
}

// The size of the local file, 64 bits wide; 0 when there is no such file.
std::int64_t localFileSize(const QString& name) {
    const QFileInfo info(QFileInfo(name).absoluteFilePath());
    return info.isFile() ? info.size() : 0;
}

}  // namespace

void TCustomFtpCli::RestAsync() {
    if (!BeginStep(stepRest)) return;
    // Until this REST is answered 350 the server may keep the one before.
    FTransfer.DropAcceptedPosition();
    // A single REST looks at no request before it: the one that ran last may have been
    // an upload sequence, and this one still means the local file's end.
    const bool uploadSequence = FInSequence && isRestartPutRequest(FCurrentRequest);
    if (!uploadSequence && !FOptions.contains(ftpNoAutoResumeAt))
        FResumeAt = localFileSize(FLocalFileName);
    if (FResumeAt > 0) {
        StartCommand(stepRest, QStringLiteral("REST ") + QString::number(FResumeAt),
                     &TCustomFtpCli::NoteRestReply, {platform::kAnyBelowPermanentNegative});
        return;
    }
    // Nothing to skip: no command, the request ends at once (inside a sequence the next
    // step follows).
    if (!FInSequence) FCurrentRequest = ftpRestAsync;
    FResultCode = 0;
    FDoneReported = false;
    FNext = &TCustomFtpCli::HandleReply;
    FCommandContinuation = nullptr;
    ReportRequestDone(0);
}

void TCustomFtpCli::NoteRestReply() {
    // Only 350 says the server will restart there; any other reply below 500 leaves the
    // next transfer whole, on both sides.
    // This one replaced any before.
    if (FResultCode == 0 && FReplyCode == reply::kFileActionPending) FTransfer.restart = rsAccepted;
    ReportRequestDone(FResultCode);
}

void TCustomFtpCli::TakeRestartPosition() {
    if (FTransfer.restart != rsAccepted || FResumeAt < 0) FResumeAt = 0;
    // Taken, it is the server's until the transfer's command goes out.
    FTransfer.DropAcceptedPosition();
}

void TCustomFtpCli::DropRestartPosition() {
    if (!FTransfer.DropAcceptedPosition()) return;
    FResumeAt = 0;
}

bool TCustomFtpCli::ClearHeldRestart() {
    if (FTransfer.restart != rsServerHeld) return false;
    // Otherwise the server would send or store from the old position while this
    // transfer reads or sends the whole file.
    FResumeAt = 0;
    // The transfer's own step stays current, so that HeldRestartCleared runs it again.
    StartCommand(FCurrentStep, QStringLiteral("REST 0"), &TCustomFtpCli::HeldRestartCleared,
                 {platform::kAnyBelowPermanentNegative});
    return true;
}

void TCustomFtpCli::HeldRestartCleared() {
    if (FResultCode != 0) {
        ReportRequestDone(FResultCode);
        return;
    }
    FTransfer.ServerPositionTaken();
    RunStep(FCurrentStep);
}

void TCustomFtpCli::ModeZAsync() {
    // The reply handling switches FActiveMode to FRequestedMode on 200.
    StartCommand(stepModeZ,
                 FRequestedMode == tmDeflate ? QStringLiteral("MODE Z") : QStringLiteral("MODE S"),
                 nullptr, {reply::kCommandOkay});
}

void TCustomFtpCli::OptsAsync() {
    StartCommand(stepOpts, QStringLiteral("OPTS ") + FOptsArgument, nullptr, {reply::kCommandOkay});
}

}  // namespace ftp
