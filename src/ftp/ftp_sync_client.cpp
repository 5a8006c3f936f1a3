#include "ftp/ftp_sync_client.h"

#include <algorithm>

#include "ftp/ftp_reply_codes.h"
#include "ftp/ftp_ticks.h"
#include "platform/event_loop.h"

namespace ftp {

namespace {
constexpr std::int64_t kMsPerSecond = 1000;

// A command as a report may show it: the argument of PASS or ACCT is a secret.
QString shownCommand(const QString& cmd) {
    for (const QLatin1String secret : {QLatin1String("PASS"), QLatin1String("ACCT")})
        if (cmd.startsWith(secret, Qt::CaseInsensitive) &&
            (cmd.size() == secret.size() || cmd.at(secret.size()) == u' '))
            return secret;
    return cmd;
}
}  // namespace

TFtpClient::TFtpClient() : TCustomFtpCli() {
    FTimeout = kDefaultSyncTimeout;
}

bool TFtpClient::Connect() {
    return RunAndWait(&TCustomFtpCli::ConnectAsync);
}
bool TFtpClient::Cwd() {
    return RunAndWait(&TCustomFtpCli::CwdAsync);
}
bool TFtpClient::Put() {
    return RunAndWait(&TCustomFtpCli::PutAsync);
}
bool TFtpClient::Quit() {
    return RunAndWait(&TCustomFtpCli::QuitAsync);
}
bool TFtpClient::Get() {
    return RunAndWait(&TCustomFtpCli::GetAsync);
}
bool TFtpClient::Dir() {
    return RunAndWait(&TCustomFtpCli::DirAsync);
}
bool TFtpClient::Ls() {
    return RunAndWait(&TCustomFtpCli::LsAsync);
}
bool TFtpClient::Mlsd() {
    return RunAndWait(&TCustomFtpCli::MlsdAsync);
}
bool TFtpClient::Size() {
    return RunAndWait(&TCustomFtpCli::SizeAsync);
}
bool TFtpClient::Mdtm() {
    return RunAndWait(&TCustomFtpCli::MdtmAsync);
}
bool TFtpClient::MdtmYY() {
    return RunAndWait(&TCustomFtpCli::MdtmYYAsync);
}
bool TFtpClient::Mfmt() {
    return RunAndWait(&TCustomFtpCli::MfmtAsync);
}
bool TFtpClient::Mlst() {
    return RunAndWait(&TCustomFtpCli::MlstAsync);
}
bool TFtpClient::Md5() {
    return RunAndWait(&TCustomFtpCli::Md5Async);
}
bool TFtpClient::Feat() {
    return RunAndWait(&TCustomFtpCli::FeatAsync);
}
bool TFtpClient::Mkd() {
    return RunAndWait(&TCustomFtpCli::MkdAsync);
}
bool TFtpClient::Rmd() {
    return RunAndWait(&TCustomFtpCli::RmdAsync);
}
bool TFtpClient::Dele() {
    return RunAndWait(&TCustomFtpCli::DeleAsync);
}
bool TFtpClient::Rename() {
    return RunAndWait(&TCustomFtpCli::RenAsync);
}
bool TFtpClient::Pwd() {
    return RunAndWait(&TCustomFtpCli::PwdAsync);
}
bool TFtpClient::CDup() {
    return RunAndWait(&TCustomFtpCli::CDupAsync);
}
bool TFtpClient::Quote() {
    return RunAndWait(&TCustomFtpCli::QuoteAsync);
}
bool TFtpClient::Rest() {
    return RunAndWait(&TCustomFtpCli::RestAsync);
}
bool TFtpClient::ModeZ() {
    return RunAndWait(&TCustomFtpCli::ModeZAsync);
}
bool TFtpClient::Opts() {
    return RunAndWait(&TCustomFtpCli::OptsAsync);
}

bool TFtpClient::RestGet() {
    return RunAndWait(&TCustomFtpCli::RestGetAsync);
}
bool TFtpClient::RestartGet() {
    return RunAndWait(&TCustomFtpCli::RestartGetAsync);
}
bool TFtpClient::RestartPut() {
    return RunAndWait(&TCustomFtpCli::RestartPutAsync);
}
bool TFtpClient::Receive() {
    return RunAndWait(&TCustomFtpCli::ReceiveAsync);
}
bool TFtpClient::Directory() {
    return RunAndWait(&TCustomFtpCli::DirectoryAsync);
}
bool TFtpClient::List() {
    return RunAndWait(&TCustomFtpCli::ListAsync);
}

bool TFtpClient::RunAndWait(TFtpRequestProc request) {
    FUsageErrorSeen = false;
    FTimeLimitText.clear();
    FLastCommand.clear();
    // Without an OnError handler a usage error is raised. Raised inside an event during
    // the wait, the socket layer would catch it and drop the control connection, and the
    // wait could end in an idle state as if the request had succeeded. For the length of
    // the call a stand-in handler takes the message, so every usage error fails the call.
    const bool standIn = !OnError;
    if (standIn) OnError = [](TCustomFtpCli*, QString&) {};
    bool result = false;
    try {
        (this->*request)();
        // A request refused by a usage error never reports; waiting would only end in
        // the time-out, or in the previous request's result when the session is idle.
        if (FUsageErrorSeen)
            StopAfterUsageError();
        else
            result = AwaitRequestEnd();
    } catch (...) {
        // "Socket Error " of PutAsync, anything a handler raised: the call fails, the
        // fields stay as they were set.
        result = false;
    }
    if (standIn) OnError = nullptr;
    return result;
}

bool TFtpClient::AwaitRequestEnd() {
    // Only a usage error during this wait ends it; one of an earlier call does not. From
    // RunAndWait the flag is clear here already.
    FUsageErrorSeen = false;
    FAwaitingFinalReply = false;
    FWaitDeadline = tickAfter(platform::tickCount(), FTimeout * kMsPerSecond);
    for (;;) {
        if (FUsageErrorSeen) {
            StopAfterUsageError();
            return false;
        }
        // Only the request's own end counts: between two steps of a sequence the state
        // passes through fssStepReady while the request is still running.
        if (FSessionState == fssReady) return FResultCode == 0;
        if (FOptions.contains(ftpWaitUsingSleep))
            platform::sleepZero();
        else
            platform::waitForInput(kWaitForInputMs);
        PumpMessages();
        if (platform::applicationTerminating()) break;
        if (FTimeout <= 0) continue;
        // From the last byte of an upload on, the server's final reply has its own
        // limit, counted from that moment; nothing pushes it back or shortens it.
        if (!FAwaitingFinalReply && UploadDataSent()) {
            FAwaitingFinalReply = true;
            const std::int64_t seconds = std::max(FFinalReplyTimeout, FTimeout);
            FWaitDeadline = tickAfter(platform::tickCount(), seconds * kMsPerSecond);
        }
        // Tested after the messages: a request that ends in the pass in which the
        // deadline passes counts as timed out.
        if (tickPast(platform::tickCount(), FWaitDeadline)) {
            FTimeLimitText = ExpiredWaitText();
            break;
        }
    }
    Abort();
    FErrorMessage = QStringLiteral("426 Timeout");
    FReplyCode = reply::kTransferAborted;
    return false;
}

void TFtpClient::StopAfterUsageError() {
    // Idle, between steps, or holding only a PASV reply: nothing runs that could hold
    // the local file or a data connection.
    if (FSessionState == fssReady || FSessionState == fssStepReady ||
        FSessionState == fssPassiveReady)
        return;
    // Stopped as a time-out stops it: otherwise the request goes on after the call has
    // failed, keeps the file and the data connection, and the next call finds the
    // component "not ready".
    Abort();
}

void TFtpClient::PumpMessages() {
    if (!FMultiThreaded) {
        platform::processMessages();
        return;
    }
    if (OnPumpMessages) {
        OnPumpMessages(this);
        return;
    }
    // The sockets deliver their events through the event loop of the thread they live
    // on, which is the calling thread: processing its messages is the sockets' own.
    platform::processMessages();
}

bool TFtpClient::FireProgress() {
    const bool result = TCustomFtpCli::FireProgress();
    if (FTimeout > 0 && !FAwaitingFinalReply)
        FWaitDeadline = tickAfter(platform::tickCount(), FTimeout * kMsPerSecond);
    return result;
}

void TFtpClient::SendCommand(const QString& cmd) {
    FLastCommand = shownCommand(cmd);
    TCustomFtpCli::SendCommand(cmd);
}

// The step the wait was on: the upload's data or its final reply, the command last
// sent, or the connection and its greeting when no command went out yet.
QString TFtpClient::ExpiredWaitText() const {
    const QString store = StoreCommandText();
    if (FAwaitingFinalReply)
        return QStringLiteral("No reply to %1 within %2 s after its last byte")
            .arg(store)
            .arg(std::max(FFinalReplyTimeout, FTimeout));
    const QString seconds = QString::number(FTimeout);
    if (FCurrentStep == stepPut || FCurrentStep == stepAppend) {
        if (FTransfer.upload == upSending || FTransfer.upload == upDraining)
            return QStringLiteral("No progress of %1 within %2 s").arg(store, seconds);
        if (FTransfer.upload == upCleared)
            return QStringLiteral("No data connection for %1 within %2 s").arg(store, seconds);
        return QStringLiteral("No reply to %1 within %2 s").arg(store, seconds);
    }
    if (!FLastCommand.isEmpty())
        return QStringLiteral("No reply to %1 within %2 s").arg(FLastCommand, seconds);
    if (FSessionState == fssAwaitingGreeting && FCommandSocket &&
        FCommandSocket->State() == platform::wsConnected)
        return QStringLiteral("No greeting from the server within %1 s").arg(seconds);
    return QStringLiteral("No connection to the server within %1 s").arg(seconds);
}

void TFtpClient::FireError(QString msg) {
    FUsageErrorSeen = true;
    TCustomFtpCli::FireError(msg);
}

}  // namespace ftp
