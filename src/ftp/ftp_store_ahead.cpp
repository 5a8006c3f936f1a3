// STOR behind PASV: a passive upload may send its STOR (or APPE) in the same write as
// the PASV before it. The server then has the command when it answers the 227, and the
// client spends one wait per file less. RFC 959 lets a client send a command before the
// previous reply has come; the replies still arrive in order, so each one is read by the
// handler of its own command.
//
// The local file is opened and checked before either command goes out: a STOR the
// server holds may already have created or emptied the remote file, so nothing that can
// fail here may come after it. When the request fails between the two replies (PASV
// refused, a 227 that cannot be read, a data connection that cannot be made), the STOR's
// own reply is read before the request ends, so the next command is answered by its
// own reply.

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/reply_lines.h"

namespace ftp {

bool TCustomFtpCli::StoreGoesWithPasv() const {
    // A REST between the two would have to go first; it is not sent ahead (nor the
    // REST 0 that clears a position the server still holds). Without a
    // control connection PASV is refused as it always is, before anything is prepared.
    return FStorBehindPasv && FPassiveMode && FInSequence && FControlConnected &&
           !FPendingSteps.contains(stepRest) && FTransfer.restart != rsServerHeld &&
           (FPendingSteps.contains(stepPut) || FPendingSteps.contains(stepAppend));
}

void TCustomFtpCli::SendPasvWithStore() {
    // The upload step's own settings, taken now for the local half of that step; the
    // request keeps its type until the step itself runs.
    const TFtpRequest request = FCurrentRequest;
    FTransfer.append = !FPendingSteps.contains(stepPut);
    TakeRestartPosition();
    FCurrentRequest = FTransfer.append ? ftpAppendAsync : ftpPutAsync;
    if (!PrepareUpload()) return;
    FCurrentRequest = request;
    FTransfer.storeAhead = saPrepared;

    FCommandBehind = StoreCommandText();
    StartRowCommand(stepPort, PassiveCommand());
    // Refused before it went out, or ended at once (not connected, a name that cannot
    // be sent): then no reply is owed, and the request has ended or stopped.
    const bool sent = FCommandBehind.isEmpty() && !FDoneReported;
    FCommandBehind.clear();
    if (sent) FTransfer.ServerPositionTaken();
    if (!sent) {
        if (FTransfer.UploadPrepared()) CloseLocalFile();
        FTransfer.storeAhead = saNone;
        return;
    }
    FTransfer.storeAhead = FTransfer.UploadPrepared() ? saSentUnclaimed : saSent;
}

bool TCustomFtpCli::HoldEndForStoreReply(std::int32_t code) {
    const bool ending = code != 0 || !FSequenceContinuation;
    if (!ending) return false;
    if (code != 0 && FTransfer.StoreReplyDue() &&
        FCommandSocket->State() == platform::wsConnected && FSessionState != fssAborting) {
        FHeldEndCode = code;
        FHeldReplyLine = FReplyLine;
        FHeldReplyCode = FReplyCode;
        FHeldErrorMessage = FErrorMessage;
        CloseLocalFile();
        FTransfer.TakePreparedUpload();  // closed: no upload step may use it
        // No byte of this upload may arrive as if it were the file.
        if (FTransferSocket->State() != platform::wsClosed) FTransferSocket->Abort();
        FCommandContinuation = nullptr;
        FNext = &TCustomFtpCli::HandleOwedStoreReply;
        ChangeState(fssAwaitingReply);
        return true;
    }
    if (FTransfer.UploadPrepared()) CloseLocalFile();
    FTransfer.storeAhead = saNone;
    return false;
}

void TCustomFtpCli::HandleOwedStoreReply() {
    ShowReplyLine();
    const QByteArray line = FReplyLine.toLatin1();
    if (line.isEmpty() || line[0] < '0' || line[0] > '9' || !platform::isFinalReplyLine(line))
        return;
    // A 150 says the final reply is still to come.
    if (platform::parseReplyCode(line) < platform::firstCodeOf(platform::rcPositiveCompletion))
        return;
    FTransfer.storeAhead = FTransfer.UploadPrepared() ? saPrepared : saNone;
    FNext = nullptr;
    // The request ends as the failure that held it: its reply and its text.
    FReplyLine = FHeldReplyLine;
    FReplyCode = FHeldReplyCode;
    FErrorMessage = FHeldErrorMessage;
    FResultCode = FHeldEndCode;
    ReportRequestDone(FHeldEndCode);
}

}  // namespace ftp
