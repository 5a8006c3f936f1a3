// TCustomFtpCli: construction, settings with their checks, the request life cycle
// (ChangeState, ReportRequestDone, the posted request-done message), usage errors and
// the trace. The protocol itself (RFC 959) lives in the other files of this folder.

#include <QBuffer>
#include <QTimer>
#include <utility>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

constexpr std::uint32_t kMaxPortNumber = 65535;
constexpr unsigned kLastTraceOption = 15;  // options above this count as absent

const QString kRequestCutShort =
    QStringLiteral("500 Request cut short: another request was started while it ran");

// The share flag word stored for each TFtpShareMode, in enumeration order.
constexpr std::array<unsigned, 5> kShareFlags = {
    platform::fmShareCompat, platform::fmShareExclusive, platform::fmShareDenyWrite,
    platform::fmShareDenyRead, platform::fmShareDenyNone};

}  // namespace

TCustomFtpCli::TCustomFtpCli()
    : FCommandSocket(std::make_unique<platform::TAsyncSocket>()),
      FTransferSocket(std::make_unique<platform::TAsyncSocket>()) {
    AllocateWindow();
    // A command waits for the reply to the one before, so a line held back for an
    // acknowledgement is time lost on every file.
    FCommandSocket->ComponentOptions |= platform::wsoTcpNoDelay;
    FCommandSocket->OnSessionConnected = [this](platform::TAsyncSocket* s, std::uint16_t e) {
        CommandSocketConnected(s, e);
    };
    FCommandSocket->OnDataAvailable = [this](platform::TAsyncSocket* s, std::uint16_t e) {
        CommandSocketDataAvailable(s, e);
    };
    FCommandSocket->OnSessionClosed = [this](platform::TAsyncSocket* s, std::uint16_t e) {
        CommandSocketClosed(s, e);
    };
    FCommandSocket->OnDnsLookupDone = [this](platform::TAsyncSocket* s, std::uint16_t e) {
        CommandSocketLookupDone(s, e);
    };
}

TCustomFtpCli::~TCustomFtpCli() {
    ReleaseWindow();
    DiscardPartFile();
    CloseLocalFile();
    FBandwidthTimer.reset();
    // The sockets' handlers point at this object: silence them before the sockets go, so
    // closing an open connection while tearing down calls nothing of a half-destroyed
    // component.
    for (auto* s : {FCommandSocket.get(), FTransferSocket.get()}) {
        s->OnDnsLookupDone = nullptr;
        s->OnSessionConnected = nullptr;
        s->OnSessionAvailable = nullptr;
        s->OnSessionClosed = nullptr;
        s->OnDataAvailable = nullptr;
        s->OnDataSent = nullptr;
    }
}

// ---- settings ----

void TCustomFtpCli::SetDataPortRangeStart(std::uint32_t v) {
    if (v > kMaxPortNumber) {
        RefuseUsage(QStringLiteral("DataPortRangeStart must be in the range 0..65535"));
        return;
    }
    FDataPortRangeStart = v;
}

void TCustomFtpCli::SetDataPortRangeEnd(std::uint32_t v) {
    if (v > kMaxPortNumber) {
        RefuseUsage(QStringLiteral("DataPortRangeEnd must be in the range 0..65535"));
        return;
    }
    FDataPortRangeEnd = v;
}

TFtpShareMode TCustomFtpCli::ShareMode() const {
    for (std::size_t i = 0; i < kShareFlags.size(); ++i)
        if (kShareFlags[i] == FShareFlags) return static_cast<TFtpShareMode>(i);
    return ftpShareExclusive;
}

void TCustomFtpCli::SetShareMode(TFtpShareMode v) {
    const auto i = static_cast<std::size_t>(v);
    FShareFlags = i < kShareFlags.size() ? kShareFlags[i] : platform::fmShareExclusive;
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType v) {
    if (FControlConnected) {
        RefuseUsage(QStringLiteral("FTP component connected"));
        return;
    }
    const char* socksLevel = nullptr;
    switch (v) {
        case ftpDirect:
        case ftpProxy:
            break;
        case ftpSocks4:
            socksLevel = "4";
            break;
        case ftpSocks4A:
            socksLevel = "4A";
            break;
        case ftpSocks5:
            socksLevel = "5";
            break;
        default:
            return;
    }
    FConnectionType = v;
    if (v != ftpDirect) FPassiveMode = true;  // the client must make every data connection
    for (auto* s : {FCommandSocket.get(), FTransferSocket.get()}) {
        if (socksLevel) {
            s->SocksLevel = QString::fromLatin1(socksLevel);
            s->SocksAuthentication = platform::socksAuthenticateUsercode;
        } else {
            s->SocksAuthentication = platform::socksNoAuthentication;
        }
    }
}

void TCustomFtpCli::SetPassiveMode(bool v) {
    FPassiveMode = FConnectionType == ftpDirect ? v : true;
}

QString TCustomFtpCli::SocksPassword() const {
    return FCommandSocket->SocksPassword;
}
void TCustomFtpCli::SetSocksPassword(const QString& v) {
    FCommandSocket->SocksPassword = v;
    FTransferSocket->SocksPassword = v;
}
QString TCustomFtpCli::SocksPort() const {
    return FCommandSocket->SocksPort;
}
void TCustomFtpCli::SetSocksPort(const QString& v) {
    FCommandSocket->SocksPort = v;
    FTransferSocket->SocksPort = v;
}
QString TCustomFtpCli::SocksServer() const {
    return FCommandSocket->SocksServer;
}
void TCustomFtpCli::SetSocksServer(const QString& v) {
    FCommandSocket->SocksServer = v;
    FTransferSocket->SocksServer = v;
}
QString TCustomFtpCli::SocksUserCode() const {
    return FCommandSocket->SocksUsercode;
}
void TCustomFtpCli::SetSocksUserCode(const QString& v) {
    FCommandSocket->SocksUsercode = v;
    FTransferSocket->SocksUsercode = v;
}
platform::TTraceLogger* TCustomFtpCli::TraceLogger() const {
    return FCommandSocket->TraceLogger;
}
void TCustomFtpCli::SetTraceLogger(platform::TTraceLogger* v) {
    FCommandSocket->TraceLogger = v;
    FTransferSocket->TraceLogger = v;
}

// ---- virtual basics ----

bool TCustomFtpCli::TraceEnabled(platform::TLogOption option) const {
    const platform::TTraceLogger* logger = TraceLogger();
    if (!logger || static_cast<unsigned>(option) > kLastTraceOption) return false;
    return logger->enabled(option);
}

void TCustomFtpCli::TraceLog(platform::TLogOption option, const QString& text) {
    if (platform::TTraceLogger* logger = TraceLogger()) logger->log(option, text);
}

void TCustomFtpCli::FireDisplay(QString msg) {
    if (OnDisplay) OnDisplay(this, msg);
}

void TCustomFtpCli::FireReadyToTransmit(bool& cancel) {
    if (OnReadyToTransmit) OnReadyToTransmit(this, cancel);
}

void TCustomFtpCli::FireDisplayFile(QString msg) {
    if (OnDisplayFile) OnDisplayFile(this, msg);
}

void TCustomFtpCli::FireError(QString msg) {
    if (OnError) OnError(this, msg);
}

// ---- hidden window ----

void TCustomFtpCli::AllocateWindow() {
    FWindow = std::make_unique<platform::TMessageWindow>(
        [this](unsigned msg, std::intptr_t param) { WindowProc(msg, param); });
}

void TCustomFtpCli::ReleaseWindow() {
    FWindow.reset();
}

void TCustomFtpCli::WindowProc(unsigned msg, std::intptr_t param) {
    try {
        switch (msg) {
            case RequestDoneMessage:
                if (OnRequestDone)
                    OnRequestDone(this, FCurrentRequest,
                                  static_cast<std::uint16_t>(param & 0xFFFF));
                break;
            case StartSendMessage:
                HandleStartSendMessage();
                break;
            case DrainCheckMessage:
                HandleDrainCheckMessage();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        HandleBackgroundException(e);
    }
}

void TCustomFtpCli::HandleBackgroundException(const std::exception& e) {
    bool canClose = true;
    if (OnBgException) {
        try {
            OnBgException(this, e, canClose);
        } catch (...) {
            // the handler's own failure must not leave the message loop
        }
    }
    if (canClose) {
        try {
            Abort();
        } catch (...) {
        }
    }
}

// ---- life cycle ----

void TCustomFtpCli::ChangeState(TFtpSessionState newState) {
    if (FSessionState == newState) return;
    const TFtpSessionState oldState = FSessionState;
    FSessionState = newState;
    // Several changes a command: developer's detail, under the dump option.
    if (TraceEnabled(platform::loProtSpecDump))
        TraceLog(platform::loProtSpecDump,
                 QStringLiteral("state %1 -> %2")
                     .arg(QLatin1String(toString(oldState)), QLatin1String(toString(newState))));
    if (OnStateChange) OnStateChange(this);
}

bool TCustomFtpCli::CanTakeCommand() const {
    return FSessionState == fssReady || FSessionState == fssStepReady ||
           FSessionState == fssPassiveReady;
}

bool TCustomFtpCli::CheckReady() {
    if (CanTakeCommand()) return true;
    RefuseUsageAtStart(QStringLiteral("FTP component not ready"));
    return false;
}

// With no other request running this is RefuseUsage. With one running, that one keeps
// what is its own: its step, its restart position, its reply and its error text, so a
// single command still completes with what it read. A sequence loses the steps it has
// not begun and ends after the current one. An upload whose STOR went out with its PASV
// has begun its last step already and runs to its end: the server holds that STOR, and
// cut off after the 227 it would wait for a data connection that never comes, and its
// replies would answer the next commands.
void TCustomFtpCli::RefuseUsageAtStart(const QString& msg) {
    if (CanTakeCommand()) {
        RefuseUsage(msg);
        return;
    }
    if (!FTransfer.StoreReplyDue()) {
        if (FInSequence && !FPendingSteps.empty()) FRequestCutShort = true;
        FPendingSteps.clear();
        FInSequence = false;
        FSequenceContinuation = nullptr;
    }
    if (OnError) {
        FireError(msg);
        return;
    }
    throw FtpException(msg);
}

void TCustomFtpCli::KeepErrorMessage() {
    if (FErrorMessage.isEmpty()) FErrorMessage = FReplyLine;
}

void TCustomFtpCli::RefuseUsage(const QString& msg) {
    // No sequence outlives a usage error: a sequence left marked as running would keep
    // its request type for the next single command's report.
    FPendingSteps.clear();
    FInSequence = false;
    FCurrentStep = stepNone;
    FReplyLine.clear();
    FErrorMessage.clear();
    FSequenceContinuation = nullptr;
    FResumeAt = 0;  // a restart position is never carried past a refused request
    FTransfer.DropAcceptedPosition();
    if (OnError) {
        FireError(msg);
        return;
    }
    throw FtpException(msg);
}

void TCustomFtpCli::ReportRequestDone(std::int32_t code) {
    if (FDoneReported) return;
    // A STOR sent behind PASV still owes its reply: the end waits for it.
    if (HoldEndForStoreReply(code)) return;
    // Its last step done, a sequence that lost the others did not do what was asked: a
    // login cut off after USER has not logged in, an upload cut off after PASV sent
    // nothing, a transfer cut off by a QUIT has not arrived.
    if (FRequestCutShort && code == 0) {
        code = reply::kSyntaxError;
        FResultCode = code;
        FErrorMessage = kRequestCutShort;
    }
    FinishRequest(code);
}

void TCustomFtpCli::EnterStepReady() {
    if (FSessionState != fssAborting && FSessionState != fssPassiveReady) ChangeState(fssStepReady);
}

void TCustomFtpCli::EndRequest(std::int32_t code) {
    ChangeState(fssReady);
    FRequestCutShort = false;  // however the request ended, the next one is whole
    // A download that did not succeed leaves the local file as it was.
    DiscardPartFile();
    // A restart position is good for one transfer, whether it succeeded or not. One
    // that the server took is kept across a PORT or PASV of its own for the transfer
    // after it, and dropped by any other request.
    if (FCurrentRequest != ftpRestAsync && FCurrentRequest != ftpPortAsync) {
        DropRestartPosition();
        if (RequestMovesData()) FResumeAt = 0;
    }
    // A data connection still open when a request fails did not carry a whole transfer:
    // reset it, so the server cannot take the part it got for a complete upload.
    if (FTransferSocket->State() != platform::wsClosed) {
        if (code == 0)
            FTransferSocket->Close();
        else
            FTransferSocket->Abort();
    }
    if (FInSequence && FSavedReplyCode >= 0) {
        FReplyLine = FSavedReplyLine;
        FReplyCode = FSavedReplyCode;
    }
}

void TCustomFtpCli::Abort() {
    // A TCP connect still under way is no established connection: aborting it announces
    // no close, so nothing else would ever report the request that started it.
    const bool connectPending =
        FSessionState == fssAwaitingGreeting && !FControlConnected && !FDoneReported;
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Aborting"));
    CutOffTransfer(QStringLiteral("aborted"));
    ChangeState(fssAborting);
    DiscardPartFile();
    CloseLocalFile();
    // No reply of a STOR sent behind PASV can come on a connection that is gone.
    FTransfer.storeAhead = saNone;
    FTransfer.restart = rsNone;  // the server forgets it with the connection
    FCommandSocket->CancelDnsLookup();
    // The data connection goes first: aborting the control connection ends the running
    // request at once, and that report would close the data connection gracefully, so
    // the server would take a cut-off upload for a whole file.
    FTransferSocket->Abort();
    FCommandSocket->Abort();
    FControlConnected = false;
    if (connectPending && !FDoneReported) {
        FSequenceContinuation = nullptr;
        FailRequest(reply::kTransferAborted, QStringLiteral("426 Operation aborted."));
    }
    ChangeState(fssReady);
}

}  // namespace ftp
