// ABOR while a request runs (RFC 959, section 4.1.3): the request ends as a failure, a
// data connection is reset, and the client reads the server's answers to both the
// command in progress and the ABOR before anything else is sent, so the next command
// is answered by its own reply. For a transfer in progress the server answers 426 (or,
// when it had just finished, 226) and then 226 or 225 for the ABOR itself; a command
// that was not a transfer gets its usual reply, then the ABOR its own.

#include <QTimer>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/reply_lines.h"

namespace ftp {

bool TCustomFtpCli::TransferRunning() const {
    return FInSequence && FSessionState != fssReady &&
           (FCurrentStep == stepPort || FCurrentStep == stepPut || FCurrentStep == stepAppend ||
            ReceiveStepRunning() || FNext == &TCustomFtpCli::HandleAbortReply);
}

bool TCustomFtpCli::CommandAwaitingReply() const {
    return FSessionState == fssAwaitingReply && FNext != nullptr &&
           FCommandSocket->State() == platform::wsConnected;
}

void TCustomFtpCli::AbortRunningTransfer() {
    // An ABOR is on its way already; a second one would owe a reply of its own after the
    // 225 that ends the first.
    if (FNext == &TCustomFtpCli::HandleAbortReply ||
        (FCurrentStep == stepAbortXfer && FSessionState == fssAwaitingReply))
        return;
    // The final reply of the command in progress (PASV or PORT, STOR, RETR, or any other
    // command) is still owed unless it has come; ABOR's own reply always is.
    const bool uploadStep = FCurrentStep == stepPut || FCurrentStep == stepAppend;
    const bool downloadStep = ReceiveStepRunning();
    // During PORT or PASV the step still to come says which way the transfer was to go.
    const bool downloadAhead =
        FCurrentStep == stepPort &&
        (FPendingSteps.contains(stepGet) || FPendingSteps.contains(stepDir) ||
         FPendingSteps.contains(stepLs) || FPendingSteps.contains(stepMlsd));
    FAbortedWork = downloadStep || downloadAhead ? TAbortedWork::Download
                   : TransferRunning()           ? TAbortedWork::Upload
                                                 : TAbortedWork::Command;
    const bool replyOwed = FSessionState == fssAwaitingReply &&
                           !((uploadStep || downloadStep) && FTransfer.finalReplyIn);
    // A STOR sent behind a PASV still unanswered owes its final reply after the 227.
    const bool storeBehindPasvOwed = FTransfer.StoreReplyDue() && FCurrentStep == stepPort &&
                                     FNext == &TCustomFtpCli::HandleReply;
    FAbortRepliesDue = 1 + (replyOwed ? 1 : 0) + (storeBehindPasvOwed ? 1 : 0);
    FTransfer.storeAhead = saNone;
    FPendingSteps.clear();
    FDoneReported = false;

    // From here only ABOR's reply ends the request: nothing the data connection does may.
    platform::TAsyncSocket& data = *FTransferSocket;
    data.OnSessionConnected = nullptr;
    data.OnSessionAvailable = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    data.OnDataSent = nullptr;
    FTransfer.upload = upClosed;  // the reset below ends it; nothing of this upload runs on
    if (FBandwidthTimer) FBandwidthTimer->stop();
    CloseLocalFile();
    // A reset, so the server cannot take the part it got for the whole file.
    data.Abort();

    FCurrentStep = stepAbortXfer;
    if (FCommandSocket->State() != platform::wsConnected) {
        FailAbortedTransfer();
        return;
    }
    FCommandContinuation = nullptr;
    FReplyText.clear();
    FNext = &TCustomFtpCli::HandleAbortReply;
    ChangeState(fssAwaitingReply);
    SendCommand(QStringLiteral("ABOR"));
}

void TCustomFtpCli::HandleAbortReply() {
    ShowReplyLine();
    const QByteArray line = FReplyLine.toLatin1();
    if (line.isEmpty() || line[0] < '0' || line[0] > '9' || !platform::isFinalReplyLine(line))
        return;
    FReplyCode = platform::parseReplyCode(line);
    // A 150 to a STOR that the server read before the ABOR: its final reply follows.
    if (FReplyCode < platform::firstCodeOf(platform::rcPositiveCompletion)) return;
    // 225 answers only an ABOR, and that reply is the last: a server that dropped the
    // command still waiting for its data connection sends nothing for that command.
    if (FReplyCode == reply::kDataConnectionOpen) FAbortRepliesDue = 1;
    if (--FAbortRepliesDue > 0) return;
    FailAbortedTransfer();
}

void TCustomFtpCli::FailAbortedTransfer() {
    FNext = nullptr;
    FAbortRepliesDue = 0;
    FTransfer.uploadIncomplete.clear();
    FTransfer.downloadIncomplete.clear();
    switch (FAbortedWork) {
        case TAbortedWork::Upload:
            FErrorMessage = QStringLiteral("426 Upload incomplete: aborted");
            break;
        case TAbortedWork::Download:
            FErrorMessage = QStringLiteral("426 Download incomplete: aborted");
            break;
        case TAbortedWork::Command:
            // The command's reply was read but not judged: whether it was done is unknown.
            FErrorMessage = QStringLiteral("426 Request aborted");
            break;
    }
    FAbortedWork = TAbortedWork::Upload;
    FResultCode = reply::kTransferAborted;
    ReportRequestDone(reply::kTransferAborted);
}

}  // namespace ftp
