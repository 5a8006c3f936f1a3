// RFC 5321: connection, greeting (3.1), reply lines and codes (4.2), command lines
// (2.3.8: every line ends in CR LF, and no bare CR or LF may appear inside one).
//
// The component's life: construction, the name lookup and TCP connect of Connect, the
// greeting, the received-line engine, the start of every command, the single report of
// each request through the hidden window, and Abort.
#include <QDateTime>
#include <algorithm>

#include "platform/async_socket.h"
#include "platform/buffered_file_stream.h"
#include "platform/host_names.h"
#include "platform/host_time.h"
#include "platform/message_window.h"
#include "platform/socket_errors.h"
#include "smtp/auth_mechanisms.h"
#include "smtp/helo_name.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply_codes.h"

namespace smtp {

namespace {

// SMTP ends lines with CR LF only; the received line is kept as it came. Each line
// ends its reply unless its code is followed by a minus sign.
platform::ReplyReaderRules smtpReplyRules() {
    platform::ReplyReaderRules rules;
    rules.lines.acceptLF = false;
    rules.lines.trimTrailing = false;
    rules.end = platform::TReplyEnd::EachLine;
    rules.lineTooLong = QStringLiteral("500 Reply line too long (no CR LF within %1 bytes)")
                            .arg(platform::TReplyLineBuffer::kMaxData);
    return rules;
}

const char* const kTextNotReady = "SMTP component not ready";
const char* const kTextNotConnected = "SMTP component not connected";
const char* const kTextAlreadyConnected = "SMTP component already connected";
const char* const kTextNoReplyHandler = "Program error: FNext is nil";
const char* const kTextLineBreakInCommand = "SMTP command refused: it holds a line break";

constexpr std::uint16_t kShareFlagsCompat = 0x00;
constexpr std::uint16_t kShareFlagsExclusive = 0x10;
constexpr std::uint16_t kShareFlagsDenyWrite = 0x20;
constexpr std::uint16_t kShareFlagsDenyRead = 0x30;
constexpr std::uint16_t kShareFlagsDenyNone = 0x40;

const char* const kTextConnectionClosed = "Connection closed";
// The longest HELO or EHLO waits for the host's qualified name, looked up since Connect;
// without it the address literal goes, which every server takes.
constexpr std::chrono::milliseconds kHostNameWait{2000};
// The EHLO keyword of a server that takes 8-bit message data (RFC 6152).
const QString kExtension8BitMime = QStringLiteral("8BITMIME");
const QString kExtensionStartTls = QStringLiteral("STARTTLS");  // RFC 3207

QString socketFailureText(int error) {
    return QStringLiteral("500 %1 (Winsock error #%2)")
        .arg(platform::WSocketErrorDesc(error))
        .arg(error);
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------

TCustomSmtpClient::TCustomSmtpClient()
    : FReplyReader(smtpReplyRules()),
      FRandom(static_cast<std::mt19937::result_type>(std::random_device{}()) ^
              static_cast<std::mt19937::result_type>(QDateTime::currentMSecsSinceEpoch())) {
    FMessageWindow = std::make_unique<platform::TMessageWindow>(
        [this](unsigned msg, std::intptr_t param) { HandleWindowMessage(msg, param); });
    MakeSocket();
    SetContentType(smtpPlainText);
}

TCustomSmtpClient::~TCustomSmtpClient() {
    // No socket event may reach a half-destroyed component.
    if (FSocket) {
        FSocket->OnDnsLookupDone = nullptr;
        FSocket->OnSessionConnected = nullptr;
        FSocket->OnSessionClosed = nullptr;
        FSocket->OnDataAvailable = nullptr;
        FSocket->OnDataSent = nullptr;
    }
    FSocket.reset();
    FAttachmentStream.reset();
    FMessageWindow.reset();
}

void TCustomSmtpClient::MakeSocket() {
    FSocket = std::make_unique<platform::TAsyncSocket>();
    // The end of a message is a short segment behind the earlier lines. With Nagle's
    // rule it waits for their acknowledgement, which a server that delays its ACKs sends
    // some 40 ms later; every command waits for its reply, so nothing is gained by it.
    FSocket->ComponentOptions |= platform::wsoTcpNoDelay;
    FSocket->OnSessionClosed = [this](platform::TAsyncSocket*, std::uint16_t error) {
        SocketClosed(error);
    };
}

TSmtpShareMode TCustomSmtpClient::ShareMode() const {
    switch (FShareFlags) {
        case kShareFlagsCompat:
            return smtpShareCompat;
        case kShareFlagsExclusive:
            return smtpShareExclusive;
        case kShareFlagsDenyRead:
            return smtpShareDenyRead;
        case kShareFlagsDenyNone:
            return smtpShareDenyNone;
        default:
            return smtpShareDenyWrite;
    }
}

void TCustomSmtpClient::SetShareMode(TSmtpShareMode mode) {
    switch (mode) {
        case smtpShareCompat:
            FShareFlags = kShareFlagsCompat;
            break;
        case smtpShareExclusive:
            FShareFlags = kShareFlagsExclusive;
            break;
        case smtpShareDenyWrite:
            FShareFlags = kShareFlagsDenyWrite;
            break;
        case smtpShareDenyRead:
            FShareFlags = kShareFlagsDenyRead;
            break;
        case smtpShareDenyNone:
            FShareFlags = kShareFlagsDenyNone;
            break;
    }
}

void TCustomSmtpClient::SetContentType(TSmtpContentType value) {
    FContentType = value;
    FContentTypeText =
        value == smtpHtml ? QStringLiteral("text/html") : QStringLiteral("text/plain");
}

// ---- Notifications --------------------------------------------------------------------

void TCustomSmtpClient::NotifyDisplay(const QString& Msg) {
    if (OnDisplay) OnDisplay(this, Msg);
}

void TCustomSmtpClient::NotifyCommand(const QString& Msg) {
    if (OnCommand) OnCommand(this, Msg);
}

void TCustomSmtpClient::NotifyResponse(const QString& Msg) {
    if (FCurrentStep == smtpStepEhlo) {
        ParseAuthLine(Msg, FServerAuthMechanisms);
        if (AnnouncesExtension(Msg, kExtension8BitMime)) F8BitMimeOffered = true;
        if (AnnouncesExtension(Msg, kExtensionStartTls)) FStartTlsOffered = true;
    }
    if (OnResponse) OnResponse(this, Msg);
}

void TCustomSmtpClient::NotifyStateChange() {
    if (OnStateChanged) OnStateChanged(this);
}

void TCustomSmtpClient::NotifySessionConnected(std::uint16_t ErrCode) {
    if (OnSessionConnected) OnSessionConnected(this, ErrCode);
}

void TCustomSmtpClient::NotifySessionClosed(std::uint16_t ErrCode) {
    if (OnSessionClosed) OnSessionClosed(this, ErrCode);
}

// ---- State, failure texts and the report ---------------------------------------------

platform::TTraceLogger* TCustomSmtpClient::TraceLogger() const {
    return FSocket->TraceLogger;
}

void TCustomSmtpClient::SetTraceLogger(platform::TTraceLogger* v) {
    FSocket->TraceLogger = v;
}

void TCustomSmtpClient::ChangeState(TSmtpState S) {
    if (S == FState) return;
    const TSmtpState old = FState;
    FState = S;
    if (const platform::TTraceLogger* logger = TraceLogger())
        logger->log(platform::loProtSpecDump,
                    QStringLiteral("state %1 -> %2")
                        .arg(QLatin1String(toString(old)), QLatin1String(toString(S))));
    NotifyStateChange();
}

void TCustomSmtpClient::EnsureReady() const {
    if (FState != smtpReady && FState != smtpInternalReady) throw SmtpException(kTextNotReady);
}

void TCustomSmtpClient::EnsureConnected() const {
    if (!FIsConnected) throw SmtpException(kTextNotConnected);
}

void TCustomSmtpClient::SetLastResponse(const QString& text) {
    FLastResponse = text;
}

void TCustomSmtpClient::KeepErrorMessage() {
    if (FErrorMessage.isEmpty()) FErrorMessage = FLastResponse;
    FRequestError = FLastResponse;
}

void TCustomSmtpClient::KeepSocketFailure(int error, const QString& text) {
    FRequestError = QStringLiteral("%1 %2").arg(error).arg(text);
}

void TCustomSmtpClient::ReportRequestDone(int Code) {
    FinishRequest(Code);
}

void TCustomSmtpClient::EnterStepReady() {
    if (FState != smtpAbort) ChangeState(smtpInternalReady);
}

void TCustomSmtpClient::EndRequest(int code) {
    ChangeState(smtpReady);
    // A sequence reports its first failure; a single request its own last one.
    QString failure;
    if (code != 0) failure = FInSequence || FRequestError.isEmpty() ? FErrorMessage : FRequestError;
    if (code != 0 && failure.isEmpty()) failure = QString::number(code);
    FReportedErrors.append(failure);
    FRequestError.clear();
}

platform::TMessageWindow* TCustomSmtpClient::RequestDoneWindow() {
    return FMessageWindow.get();
}

void TCustomSmtpClient::HandleWindowMessage(unsigned msg, std::intptr_t param) {
    if (msg != platform::kRequestDoneMessage) return;
    FReportedErrorMessage = FReportedErrors.isEmpty() ? QString() : FReportedErrors.takeFirst();
    if (OnRequestDone)
        OnRequestDone(this, FCurrentRequest, static_cast<std::uint16_t>(param & 0xFFFF));
}

// ---- Connect --------------------------------------------------------------------------

void TCustomSmtpClient::Connect() {
    EnsureReady();
    if (FIsConnected) throw SmtpException(kTextAlreadyConnected);
    if (!FInSequence) FCurrentRequest = smtpConnect;
    FDoneReported = false;
    FReplyReader.clear();
    FStopReading = false;
    FResultCode = 0;
    FEhloAccepted = false;
    F8BitMimeOffered = false;
    F8BitDeclared = false;
    FStartTlsOffered = false;
    FTlsActive = false;
    FTlsRefusalCode = 0;
    FTlsDescription.clear();
    FErrorMessage.clear();
    FLastResponse.clear();
    FRequestError.clear();

    // The host's qualified name is looked up while the connection is made, so HELO or
    // EHLO seldom waits for it.
    if (SignOn.isEmpty()) platform::localHostNames(std::chrono::milliseconds(0));
    ChangeState(smtpDnsLookup);
    FSocket->OnDataSent = nullptr;
    FSocket->OnDnsLookupDone = [this](platform::TAsyncSocket*, std::uint16_t error) {
        SocketLookupDone(error);
    };
    try {
        FSocket->DnsLookup(Host);
    } catch (const platform::ESocketException& e) {
        SocketLookupDone(
            static_cast<std::uint16_t>(e.code() ? e.code() : platform::WSAHOST_NOT_FOUND));
    }
}

void TCustomSmtpClient::SocketLookupDone(std::uint16_t Error) {
    if (FState != smtpDnsLookup) return;  // aborted meanwhile
    if (Error != 0) {
        NoteFailure(reply::kSyntaxError, socketFailureText(Error));
        KeepSocketFailure(Error, platform::WSocketErrorDesc(Error));
        FResultCode = Error;
        NotifySessionConnected(Error);
        NotifySessionClosed(Error);
        ReportRequestDone(Error);
        return;
    }

    FSocket->Addr = FSocket->DnsResult();
    FSocket->LocalAddr = LocalAddr;
    FSocket->Proto = QStringLiteral("tcp");
    FSocket->Port = Port;
    FSocket->OnSessionConnected = [this](platform::TAsyncSocket*, std::uint16_t error) {
        SocketConnected(error);
    };
    FSocket->OnDataAvailable = [this](platform::TAsyncSocket*, std::uint16_t error) {
        SocketDataAvailable(error);
    };
    ChangeState(smtpConnecting);

    QString failure;
    int code = 0;
    try {
        FSocket->Connect();
        return;
    } catch (const platform::ESocketException& e) {
        failure =
            QStringLiteral("500 %1: %2")
                .arg(platform::ESocketException::className(), QString::fromLocal8Bit(e.what()));
        code = e.code();
    } catch (const std::exception& e) {
        failure = QStringLiteral("500 Exception: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    // A failure must never be reported as 0, whatever the socket recorded.
    const int lastError = FSocket->LastError();
    FailRequest(reply::kSyntaxError, failure,
                lastError ? lastError
                : code    ? code
                          : reply::kSyntaxError);
}

void TCustomSmtpClient::SocketConnected(std::uint16_t Error) {
    if (FState != smtpConnecting) return;
    if (Error == 0) {
        FIsConnected = true;
        // Implicit TLS: the greeting is awaited once the handshake is done (TlsDone).
        if (Tls == smtpTlsImplicit)
            BeginTls();
        else
            ChangeState(smtpWaitingBanner);
        return;
    }
    FIsConnected = false;
    NoteFailure(reply::kSyntaxError, socketFailureText(Error));
    KeepSocketFailure(Error, platform::WSocketErrorDesc(Error));
    ReportRequestDone(Error);
    FSocket->Close();
    ChangeState(smtpReady);
}

void TCustomSmtpClient::SocketClosed(std::uint16_t Error) {
    FIsConnected = false;
    NotifySessionClosed(Error);
    int code = FCurrentRequest == smtpQuit ? 0 : kCodeConnectionClosed;
    // The client hung up itself because TLS could not be put in place: the request
    // fails with why, not as a connection the server closed.
    if (code != 0 && FTlsRefusalCode != 0) code = FTlsRefusalCode;
    // A sequence judges its step by FResultCode: a step cut off by the close has failed.
    if (!FDoneReported && code != 0 && FResultCode == 0) FResultCode = code;
    // A request cut off by the close fails with it, unless a refusal (a greeting that
    // turned the client away) already says why.
    if (!FDoneReported && code != 0 && FRequestError.isEmpty())
        KeepSocketFailure(code, QString::fromLatin1(kTextConnectionClosed));
    ReportRequestDone(code);
}

// ---- Received lines -------------------------------------------------------------------

void TCustomSmtpClient::SocketDataAvailable(std::uint16_t) {
    const int count = FSocket->Receive(FReplyReader.freeSpace(), FReplyReader.freeCount());
    if (count <= 0) return;
    FReplyReader.commit(count);
    while (FReplyReader.count() > 0 && !FStopReading) {
        platform::TReplyReader::Line line;
        const auto taken = FReplyReader.next(line);
        if (taken == platform::TReplyReader::Result::Failed) {
            FailControlData();
            return;
        }
        if (taken != platform::TReplyReader::Result::Line) return;

        FReplyLine = line.text;
        FReplyLineShown = line.shown;
        SetLastResponse(QString::fromLatin1(line.text));
        NotifyResponse(FLastResponse);
        if (line.last) {
            if (const QString note = FReplyReader.takeHiddenLinesNote(); !note.isEmpty())
                NotifyDisplay(note);
        }
        switch (FState) {
            case smtpWaitingBanner:
                HandleGreetingLine();
                break;
            case smtpWaitingResponse:
                if (!FNext) throw SmtpException(kTextNoReplyHandler);
                (this->*FNext)();
                break;
            default:
                ShowReplyLine();
                break;
        }
    }
}

// A line longer than the receive buffer, a zero byte, a reply beyond the size limit:
// nothing after it can be trusted to line up with the commands, so the request ends
// with a failure and the connection is closed.
void TCustomSmtpClient::FailControlData() {
    FStopReading = true;
    if (!FReplyReader.failureNote().isEmpty()) NotifyDisplay(FReplyReader.failureNote());
    FailRequest(FReplyReader.failure());
    NotifyDisplay("< " + FLastResponse);
    if (FIsConnected) FSocket->Close();
}

void TCustomSmtpClient::ShowReplyLine() {
    // Past the display's share of a long reply the lines are only counted.
    if (FReplyLineShown) NotifyDisplay("< " + FLastResponse);
}

void TCustomSmtpClient::HandleGreetingLine() {
    ShowReplyLine();
    FReplyCode = platform::parseReplyCode(FReplyLine);
    if (!FReplyReader.replyEnded()) return;
    if (FReplyCode != reply::kServiceReady) {
        // The refusal is reported by the close, as a closed connection.
        KeepErrorMessage();
        FResultCode = FReplyCode;
        FStopReading = true;
        FSocket->Close();
        return;
    }
    ChangeState(smtpConnected);
    NotifySessionConnected(0);
    ReportRequestDone(0);
}

void TCustomSmtpClient::HandleReply() {
    ShowReplyLine();
    FReplyCode = platform::parseReplyCode(FReplyLine);
    if (!FReplyReader.replyEnded()) return;
    if (FReplyCode == 0) FReplyCode = kCodeNoNumber;
    ClassifyReply();

    // QUIT ends at its reply, whatever it says: the session is over, so the client
    // closes the connection itself rather than wait for a server that keeps it open.
    // The close reports the request.
    if (!FCommandContinuation && FCurrentRequest == smtpQuit && FIsConnected) {
        FStopReading = true;
        FSocket->Close();
        return;
    }
    ContinueOrReport();
}

// ---- Commands -------------------------------------------------------------------------

void TCustomSmtpClient::StartCommand(TSmtpRequest RqType, const QByteArray& Cmd,
                                     std::initializer_list<int> AcceptCodes,
                                     TContinuation Continuation, const QString* displayText) {
    EnsureReady();
    EnsureConnected();
    // A line break from a property would end the command early and start another one.
    if (Cmd.contains('\r') || Cmd.contains('\n')) throw SmtpException(kTextLineBreakInCommand);
    EnsureTlsFor(Cmd);
    if (!FInSequence) FCurrentRequest = RqType;
    // The first command of a request (the one before has been reported) starts it
    // without a failure; later commands of the same request keep what it met so far.
    if (FDoneReported) FRequestError.clear();

    ArmCommand(AcceptCodes, Continuation);

    ChangeState(smtpWaitingResponse);
    EmitCommand(Cmd, displayText);
}

void TCustomSmtpClient::EmitCommand(const QByteArray& Cmd, const QString* displayText) {
    const QString shown = displayText ? *displayText : QString::fromLatin1(Cmd);
    NotifyCommand(shown);
    NotifyDisplay("> " + shown);
    if (FSocket->State() == platform::wsConnected) FSocket->SendStr(Cmd + "\r\n");
}

// A SignOn that is set is sent as it stands (blanks written as "_"); otherwise the host's
// qualified name or the address literal of this connection's local end (helo_name.h).
QByteArray TCustomSmtpClient::AnnouncedName() const {
    if (SignOn.isEmpty())
        return heloName(platform::localHostNames(kHostNameWait),
                        platform::localAddressOf(FSocket->Handle()))
            .toLatin1();
    QString name = SignOn;
    name.replace(' ', '_');
    return name.toLatin1();
}

// ---- Abort ----------------------------------------------------------------------------

void TCustomSmtpClient::Abort() {
    const bool lookingUp = FState == smtpDnsLookup;
    FAttachmentStream.reset();
    ChangeState(smtpAbort);
    if (lookingUp) FSocket->CancelDnsLookup();
    FSocket->Abort();
    // When no close reported the request (there was no connection yet), the request and
    // any sequence are over all the same, and no late event may revive them.
    if (!FDoneReported || FInSequence) {
        FInSequence = false;
        FSequenceContinuation = nullptr;
        FPendingSteps.clear();
        FDoneReported = true;
    }
    FIsConnected = false;
    FSocket->OnDataSent = nullptr;
    ChangeState(smtpReady);
}

}  // namespace smtp
