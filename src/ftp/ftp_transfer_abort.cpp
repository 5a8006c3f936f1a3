// ABOR while a transfer runs (RFC 959, section 4.1.3): the transfer ends as a failure,
// its data connection is reset, and the client reads the server's answers to both the
// command in progress and the ABOR before anything else is sent, so the next command
// is answered by its own reply. For a transfer in progress the server answers 426 (or,
// when it had just finished, 226) and then 226 or 225 for the ABOR itself.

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

void TCustomFtpCli::AbortRunningTransfer() {
    if (FNext == &TCustomFtpCli::HandleAbortReply) return;  // its ABOR is on its way
    // The final reply of the command in progress (PASV or PORT, or STOR) is still owed
    // unless it has come; ABOR's own reply always is.
    const bool uploadStep = FCurrentStep == stepPut || FCurrentStep == stepAppend;
    FAbortingDownload = ReceiveStepRunning();
    const bool replyOwed = FSessionState == fssAwaitingReply &&
                           !((uploadStep || FAbortingDownload) && FTransferReplyDone);
    // A STOR sent behind a PASV still unanswered owes its final reply after the 227.
    const bool storeBehindPasvOwed =
        FStoreReplyDue && FCurrentStep == stepPort && FNext == &TCustomFtpCli::HandleReply;
    FAbortRepliesDue = 1 + (replyOwed ? 1 : 0) + (storeBehindPasvOwed ? 1 : 0);
    FUploadPrepared = FStoreWentAhead = FStoreReplyDue = false;
    FPendingSteps.clear();
    FDoneReported = false;

    // From here only ABOR's reply ends the request: nothing the data connection does may.
    platform::TAsyncSocket& data = *FTransferSocket;
    data.OnSessionConnected = nullptr;
    data.OnSessionAvailable = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    data.OnDataSent = nullptr;
    FUploadPhase = upClosed;  // the reset below ends it; nothing of this upload runs on
    if (FBandwidthTimer) FBandwidthTimer->stop();
    CloseLocalFile();
    // A reset, so the server cannot take the part it got for the whole file.
    data.Abort();

    FCurrentStep = stepAbortXfer;
    if (FCommandSocket->State() != platform::wsConnected) {
        EndAbortedTransfer();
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
    if (--FAbortRepliesDue > 0) return;
    EndAbortedTransfer();
}

void TCustomFtpCli::EndAbortedTransfer() {
    FNext = nullptr;
    FAbortRepliesDue = 0;
    FUploadIncomplete.clear();
    FDownloadIncomplete.clear();
    FErrorMessage = FAbortingDownload ? QStringLiteral("426 Download incomplete: aborted")
                                      : QStringLiteral("426 Upload incomplete: aborted");
    FAbortingDownload = false;
    FResultCode = reply::kTransferAborted;
    ReportRequestDone(reply::kTransferAborted);
}

}  // namespace ftp
