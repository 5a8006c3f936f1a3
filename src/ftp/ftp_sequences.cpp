// Multi-step requests: BeginSequence starts a set of steps, HighLevelAsync runs the
// pending ones in a fixed priority order (connect, log in with USER/PASS/ACCT as RFC 959
// section 5.4 lets the server ask for them, change directory, transfer, quit), skips the
// steps the previous reply made unnecessary, turns a failure into an early end that
// still sends QUIT when the sequence has one, and reports the whole sequence once.

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

// The login and the directory change that most sequences begin with.
constexpr TFtpStepSet kLogin{stepOpen, stepAuth, stepUser, stepPass, stepAcct};
constexpr TFtpStepSet kLoginCwd = kLogin | TFtpStepSet{stepCwd};

}  // namespace

void TCustomFtpCli::BeginSequence(TFtpRequest rqType, TFtpStepSet steps) {
    if (FControlConnected && steps.contains(stepOpen)) {
        RefuseUsageAtStart(QStringLiteral("FTP component already connected"));
        return;
    }
    if (!CheckReady()) return;
    FSavedReplyLine = FReplyLine;
    FSavedReplyCode = -1;

    FCurrentRequest = rqType;
    FRequestSteps = steps;
    FReplyLine.clear();
    FErrorMessage.clear();
    StartSequence(steps);
    HighLevelAsync();
}

void TCustomFtpCli::HighLevelAsync() {
    if (TraceEnabled(platform::loProtSpecDump))
        TraceLog(platform::loProtSpecDump,
                 QStringLiteral("! HighLevelAsync ") + QString::number(FResultCode));
    if (FSessionState == fssAborting) {
        if (TraceEnabled(platform::loProtSpecInfo))
            TraceLog(platform::loProtSpecInfo, QStringLiteral("! Abort detected"));
        FPendingSteps.clear();
        FSequenceResult = reply::kTransferAborted;
        FErrorMessage = QStringLiteral("426 Operation aborted.");
    }
    FSequenceContinuation = &TCustomFtpCli::HighLevelAsync;

    // The step just finished failed (a QUIT without connection reports 0 that way):
    // only the QUIT of the sequence is still worth running.
    if (FResultCode != 0) KeepOnlyQuitAfterFailure(stepQuit);
    ExtractReplyData();

    if (FPendingSteps.contains(stepOpen)) return RunPendingStep(stepOpen);
    // TLS before anything else of the login: AUTH TLS (implicit FTPS is in TLS from the
    // first byte), then PBSZ and PROT so that the data connections are protected too.
    // Without a TLS mode stepAuth stays pending unused, except in AuthAsync itself.
    if (FPendingSteps.contains(stepAuth)) {
        const bool login = FCurrentRequest != ftpAuthAsync;
        if (login && FTlsMode != ftpTlsNone) {
            FPendingSteps.insert(stepPbsz);
            FPendingSteps.insert(stepProt);
        }
        if (FTlsMode == ftpTlsExplicit || (!login && !ControlInTls()))
            return RunPendingStep(stepAuth);
        if (FTlsMode == ftpTlsImplicit) FPendingSteps.erase(stepAuth);
    }
    for (TFtpStep step : {stepPbsz, stepProt, stepCcc})
        if (FPendingSteps.contains(step)) return RunPendingStep(step);
    if (FPendingSteps.contains(stepUser)) return RunPendingStep(stepUser);
    if (FPendingSteps.contains(stepPass)) {
        FPendingSteps.erase(stepPass);
        // USER answered 230 needs no password.
        if (!(FCurrentStep == stepUser && FReplyCode != reply::kNeedPassword))
            return RunPendingStep(stepPass);
    }
    if (FPendingSteps.contains(stepAcct)) {
        FPendingSteps.erase(stepAcct);
        // Only a server that asked for an account (332 to USER or PASS) gets ACCT; one
        // that answered 230 or 202 has completed the login.
        if (FReplyCode == reply::kNeedAccount) return RunPendingStep(stepAcct);
    }
    if (FPendingSteps.contains(stepCwd)) {
        FPendingSteps.erase(stepCwd);
        if (!FHostDirName.isEmpty()) return RunPendingStep(stepCwd);
    }
    if (const TFtpStep step = NextOrderedStep(); step != stepNone) {
        if (step == stepQuit) {
            // The sequence reports the reply of the step before QUIT, not QUIT's 221.
            FSavedReplyLine = FReplyLine;
            FSavedReplyCode = FReplyCode;
        }
        return RunPendingStep(step);
    }

    if (TraceEnabled(platform::loProtSpecDump))
        TraceLog(platform::loProtSpecDump, QStringLiteral("! HighLevelAsync done"));
    EndSequence();
}

// ---- the sequence requests ----

void TCustomFtpCli::ConnectAsync() {
    BeginSequence(ftpConnectAsync, kLogin);
}

void TCustomFtpCli::ReceiveAsync() {
    BeginSequence(ftpReceiveAsync,
                  kLoginCwd | TFtpStepSet{stepTypeSet, stepPort, stepGet, stepQuit});
}

void TCustomFtpCli::GetAsync() {
    BeginSequence(ftpGetAsync, {stepPort, stepGet});
}

void TCustomFtpCli::RestGetAsync() {
    BeginSequence(ftpRestGetAsync, {stepPort, stepRest, stepGet});
}

void TCustomFtpCli::RestartGetAsync() {
    BeginSequence(ftpRestartGetAsync,
                  kLoginCwd | TFtpStepSet{stepTypeSet, stepPort, stepRest, stepGet, stepQuit});
}

void TCustomFtpCli::PutAsync() {
    FTransferSocket->SetLastError(0);
    BeginSequence(ftpPutAsync, {stepPort, stepPut});
    // A listen failure of the port step leaves its error on the data socket.
    if (const int err = FTransferSocket->LastError(); err != 0)
        throw FtpException(QStringLiteral("Socket Error ") + QString::number(err));
}

void TCustomFtpCli::RestPutAsync() {
    BeginSequence(ftpRestPutAsync, {stepPort, stepRest, stepPut});
}

void TCustomFtpCli::RestartPutAsync() {
    BeginSequence(ftpRestartPutAsync,
                  kLoginCwd | TFtpStepSet{stepTypeSet, stepPort, stepRest, stepPut, stepQuit});
}

void TCustomFtpCli::TransmitAsync() {
    BeginSequence(ftpTransmitAsync,
                  kLoginCwd | TFtpStepSet{stepTypeSet, stepPort, stepPut, stepQuit});
}

void TCustomFtpCli::AppendAsync() {
    BeginSequence(ftpAppendAsync, {stepPort, stepAppend});
}

void TCustomFtpCli::AppendFileAsync() {
    BeginSequence(ftpTransmitAsync,
                  kLoginCwd | TFtpStepSet{stepTypeSet, stepPort, stepAppend, stepQuit});
}

void TCustomFtpCli::DirAsync() {
    BeginSequence(ftpDirAsync, {stepPort, stepDir});
}

void TCustomFtpCli::DirectoryAsync() {
    BeginSequence(ftpDirectoryAsync, kLoginCwd | TFtpStepSet{stepPort, stepDir, stepQuit});
}

void TCustomFtpCli::LsAsync() {
    BeginSequence(ftpLsAsync, {stepPort, stepLs});
}

void TCustomFtpCli::ListAsync() {
    BeginSequence(ftpListAsync, kLoginCwd | TFtpStepSet{stepPort, stepLs, stepQuit});
}

void TCustomFtpCli::MlsdAsync() {
    BeginSequence(ftpMlsdAsync, {stepPort, stepMlsd});
}

void TCustomFtpCli::SystemAsync() {
    BeginSequence(ftpSystemAsync, kLogin | TFtpStepSet{stepSyst, stepQuit});
}

void TCustomFtpCli::FileSizeAsync() {
    BeginSequence(ftpSizeAsync, kLoginCwd | TFtpStepSet{stepSize, stepQuit});
}

void TCustomFtpCli::MkdirAsync() {
    BeginSequence(ftpMkdirAsync, kLoginCwd | TFtpStepSet{stepMkd, stepQuit});
}

void TCustomFtpCli::RmdirAsync() {
    BeginSequence(ftpRmdirAsync, kLoginCwd | TFtpStepSet{stepRmd, stepQuit});
}

void TCustomFtpCli::DeleteAsync() {
    BeginSequence(ftpDeleteAsync, kLoginCwd | TFtpStepSet{stepDele, stepQuit});
}

void TCustomFtpCli::RenameAsync() {
    BeginSequence(ftpRenameAsync, kLoginCwd | TFtpStepSet{stepRenFrom, stepRenTo, stepQuit});
}

void TCustomFtpCli::RenAsync() {
    BeginSequence(ftpRenAsync, {stepRenFrom, stepRenTo});
}

void TCustomFtpCli::DoQuoteAsync() {
    BeginSequence(ftpDoQuoteAsync, kLoginCwd | TFtpStepSet{stepQuote, stepQuit});
}

void TCustomFtpCli::AuthAsync() {
    BeginSequence(ftpAuthAsync, TFtpStepSet{stepOpen, stepAuth, stepQuit});
}

}  // namespace ftp
