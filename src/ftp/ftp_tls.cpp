// TLS for FTP (RFC 4217): AUTH TLS on the control connection, or TLS from its first byte
// (implicit FTPS, port 990); PBSZ 0 and PROT P (RFC 2228), so every data connection is
// in TLS too. The socket does the handshakes (platform/tls_session.h checks the
// certificate); this file decides when they start and what follows them.
//
// CCC (RFC 4217 section 12.3) takes the control connection back to plain text once
// the server accepted it with 200: both close_notify alerts cross, and the next command
// goes in the clear on the same connection. The data connections keep the protection
// PROT set. Any other answer keeps TLS; nothing falls back to plain text silently.
//
// After "234" to AUTH TLS nothing the server sent in plain text is read any more: lines
// that came with the 234 could have been put there by someone on the path, and would
// otherwise be taken for replies given under TLS.
//
// A data connection resumes a TLS session of the control connection's server: the one
// offered on the last data connection, or the control connection's own. Servers insist
// on it (otherwise whoever reaches the passive port first could take over the
// transfer), and it ties the data connection to the server the control connection
// verified.

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/event_loop.h"
#include "platform/socket_errors.h"
#include "platform/tls_session.h"

namespace ftp {

namespace {

const QString kAuthTls = QStringLiteral("AUTH TLS");
const QString kClearDataRefused =
    QStringLiteral("550 No data connection without TLS: PROT P is not in force");

}  // namespace

// ---- settings ----

std::shared_ptr<platform::TTlsContext> TCustomFtpCli::ClientTlsContext(QString& problem) {
    if (!FTlsContext) FTlsContext = platform::TTlsContext::Client(problem);
    return FTlsContext;
}

void TCustomFtpCli::SetTlsMode(TFtpTlsMode v) {
    if (FControlConnected) {
        RefuseUsage(QStringLiteral("FTP component connected"));
        return;
    }
    FTlsMode = v;
}

void TCustomFtpCli::SetSecureMode(bool secure) {
    if (!secure) {
        SetTlsMode(ftpTlsNone);
        return;
    }
    QString problem;
    if (!ClientTlsContext(problem)) {
        FTlsMode = ftpTlsNone;
        throw FtpException(QStringLiteral("SSL requires SSL support"));
    }
    SetTlsMode(ftpTlsExplicit);
}

void TCustomFtpCli::SetDataProtectionLevel(QChar v) {
    v = v.toUpper();
    if (v != QLatin1Char('P') && v != QLatin1Char('C')) {
        RefuseUsage(QStringLiteral("PROT level must be C or P"));
        return;
    }
    FDataProtectionLevel = v;
}

void TCustomFtpCli::ResetTlsState() {
    FTlsDescription.clear();
    FProtection = fpNone;
    FDataTlsSession.reset();
    FTransfer.socketTlsOfSession = false;
    ResetDataTls();
}

bool TCustomFtpCli::AllowedBeforeTls(const QString& cmd) const {
    if (FTlsMode == ftpTlsNone || FProtection != fpNone) return true;
    return cmd == kAuthTls || cmd == QLatin1String("QUIT") || cmd == QLatin1String("FEAT");
}

// The checks of the server's certificate: its name, and the directory of certificates
// trusted on purpose, where they are filed under the control connection's port.
platform::TTlsClientOptions TCustomFtpCli::ServerTlsOptions() const {
    platform::TTlsClientOptions options;
    options.HostName = FHostName;
    std::uint16_t port = 0;
    platform::TAsyncSocket::ResolvePort(FCommandSocket->Port, QStringLiteral("tcp"), port);
    options.Port = port;
    options.TrustedDirectory = FTrustedDirectory;
    return options;
}

// ---- the control connection ----

void TCustomFtpCli::StartControlTls() {
    QString problem;
    const std::shared_ptr<platform::TTlsContext> context = ClientTlsContext(problem);
    if (!context) {
        NoteFailure(reply::kSyntaxError, QStringLiteral("500 TLS: ") + problem);
        FCommandSocket->Close();  // its close handler reports the request
        return;
    }
    const platform::TTlsClientOptions options = ServerTlsOptions();
    FCommandSocket->OnTlsDone = [this](platform::TAsyncSocket*, std::uint16_t e) {
        ControlTlsDone(e);
    };
    FCommandSocket->StartTls(context, options);
}

void TCustomFtpCli::ControlTlsDone(std::uint16_t error) {
    if (error != 0) {
        // The socket closes the connection next; its close ends the request with the
        // reason kept here (the certificate's fingerprint included), before any USER or
        // PASS went out. The form is that of a socket failure, so the batch's error
        // line shows the reason alone.
        const QString problem = FCommandSocket->TlsProblem();
        FireDisplay(QStringLiteral("! TLS: ") + problem);
        NoteFailure(reply::kSyntaxError,
                    QStringLiteral("500 TLS: %1 (Winsock error #%2)").arg(problem).arg(error));
        return;
    }
    FProtection = DataProtected() ? fpControlAndData : fpControl;
    const platform::TTlsSession* tls = FCommandSocket->Tls();
    FTlsDescription = tls->ProtocolName() + QLatin1Char(' ') + tls->CipherName();
    FireDisplay(QStringLiteral("! ") + FTlsDescription);
    // Implicit FTPS: the greeting comes now, under TLS. Explicit: AUTH TLS is complete.
    if (FSessionState == fssAwaitingGreeting) return;
    ReportRequestDone(FResultCode);
}

void TCustomFtpCli::AuthStep() {
    QString problem;
    if (!ClientTlsContext(problem))
        throw FtpException(QStringLiteral("AUTH SSL/TLS requires SSL support"));
    if (ControlInTls()) {
        RefuseUsage(QStringLiteral("TLS already in place"));
        return;
    }
    StartCommand(stepAuth, kAuthTls, &TCustomFtpCli::AuthContinuation,
                 {reply::kSecurityDataExchangeComplete});
}

void TCustomFtpCli::AuthContinuation() {
    if (FResultCode != 0) {
        ReportRequestDone(FResultCode);
        return;
    }
    // A server says nothing between its 234 and the handshake: anything that came with
    // the reply is not the server's word under TLS, and is neither read nor waited on.
    const bool plainTextFollowed = FReplyReader.count() > 0;
    FReplyReader.clear();
    if (plainTextFollowed) {
        NoteFailure(reply::kSyntaxError,
                    QStringLiteral("500 TLS: plain text after the 234 reply to AUTH TLS"));
        FCommandSocket->Close();  // its close handler reports the request
        return;
    }
    // The request stays awaiting its reply until the handshake ends (ControlTlsDone).
    StartControlTls();
}

void TCustomFtpCli::PbszAsync() {
    if (!ControlInTls()) throw FtpException(QStringLiteral("PBSZ require SSL support"));
    // TLS protects the stream itself, so the buffer size is 0 (RFC 4217 section 9).
    StartCommand(stepPbsz, QStringLiteral("PBSZ 0"), nullptr, {reply::kCommandOkay});
}

void TCustomFtpCli::ProtAsync() {
    if (!ControlInTls()) throw FtpException(QStringLiteral("PROT require SSL support"));
    if (!BeginStep(stepProt)) return;
    FRequestedProtection = FDataProtectionLevel;
    StartCommand(stepProt, QStringLiteral("PROT ") + FRequestedProtection,
                 &TCustomFtpCli::ProtContinuation, {reply::kCommandOkay});
}

void TCustomFtpCli::ProtContinuation() {
    // A refused PROT leaves the level the session had. PROT went out under TLS, which
    // only a CCC ends, and none can run while PROT awaits its reply.
    if (FResultCode == 0 && ControlInTls())
        FProtection = FRequestedProtection == QLatin1Char('P') ? fpControlAndData : fpControl;
    ReportRequestDone(FResultCode);
}

void TCustomFtpCli::CccAsync() {
    if (!ControlInTls()) throw FtpException(QStringLiteral("CCC require SSL support"));
    StartCommand(stepCcc, QStringLiteral("CCC"), &TCustomFtpCli::CccContinuation,
                 {reply::kCommandOkay});
}

void TCustomFtpCli::CccContinuation() {
    if (FResultCode != 0) {
        ReportRequestDone(FResultCode);  // refused: the connection stays in TLS
        return;
    }
    // The request stays awaiting its reply until both alerts crossed (ControlTlsStopped);
    // a connection that ends instead reports it through its close.
    FCommandSocket->OnTlsStopped = [this](platform::TAsyncSocket*, std::uint16_t) {
        ControlTlsStopped();
    };
    FCommandSocket->StopTls();
}

void TCustomFtpCli::ControlTlsStopped() {
    FCommandSocket->OnTlsStopped = nullptr;
    FProtection = DataProtected() ? fpDataOnly : fpCleared;
    FireDisplay(QStringLiteral("! Control connection in plain text after CCC"));
    ReportRequestDone(FResultCode);
}

// ---- data connections ----

bool TCustomFtpCli::DataWouldGoInClear() const {
    return FTlsMode != ftpTlsNone && !DataProtected();
}

void TCustomFtpCli::FailClearDataConnection() {
    // The request ends here, before a listener, a PASV or a PORT: the server is never
    // offered a data connection it could take in plain text.
    FDoneReported = false;
    FireDisplay(QStringLiteral("! ") + kClearDataRefused.mid(4));
    FailRequest(reply::kActionNotTaken, kClearDataRefused);
}

void TCustomFtpCli::ResetDataTls() {
    FTransfer.tls = dtlsWaiting;
    FHeldDataHandler = nullptr;
}

void TCustomFtpCli::HoldDataForTls() {
    if (!DataProtected()) {
        FTransfer.tls = dtlsClear;
        return;
    }
    platform::TAsyncSocket& data = *FTransferSocket;
    FTransfer.tls =
        FTransfer.tls == dtlsAnswered || FTransfer.tls == dtlsReady ? dtlsReady : dtlsHeld;
    FHeldDataHandler = std::move(data.OnDataAvailable);
    data.OnDataAvailable = nullptr;
    StartDataTlsWhenReady();
}

void TCustomFtpCli::NoteTransferCommandAnswered() {
    if (FTransfer.tls == dtlsWaiting) FTransfer.tls = dtlsAnswered;
    if (FTransfer.tls == dtlsHeld) FTransfer.tls = dtlsReady;
    StartDataTlsWhenReady();
}

void TCustomFtpCli::StartDataTlsWhenReady() {
    if (FTransfer.tls != dtlsReady) return;
    platform::TAsyncSocket& data = *FTransferSocket;
    if (data.State() != platform::wsConnected) return;
    QString problem;
    const std::shared_ptr<platform::TTlsContext> context = ClientTlsContext(problem);
    // The data connection's server is the control connection's: the same name is
    // checked, and a certificate trusted on purpose is found under the control port.
    platform::TTlsClientOptions options = ServerTlsOptions();
    // TLS 1.3 servers that keep their sessions may let each be resumed once: the one
    // offered on the last data connection comes first, the control connection's after.
    const platform::TTlsSession* control = FCommandSocket->Tls();
    if (FResumeDataSessions)
        options.Resume = FDataTlsSession ? FDataTlsSession
                         : control       ? control->SavedSession()
                                         : nullptr;
    // Its key share goes to the group the server chose for the control connection.
    if (control) options.FirstGroup = control->KeyExchangeGroup();
    FDataTlsSession.reset();
    FTransfer.socketTlsOfSession = true;
    FTransfer.tls = dtlsHandshake;
    data.OnTlsDone = [this](platform::TAsyncSocket*, std::uint16_t e) { DataTlsDone(e); };
    data.StartTls(context, options);
}

void TCustomFtpCli::DataTlsDone(std::uint16_t error) {
    FTransfer.tls = dtlsDone;
    FTransferSocket->OnDataAvailable = std::move(FHeldDataHandler);
    FHeldDataHandler = nullptr;
    if (error != 0) {
        // The socket closes the data connection next; that close ends the transfer, and
        // the reason recorded here makes it a failure whatever the server replies.
        const QString why =
            QStringLiteral("TLS on the data connection: ") + FTransferSocket->TlsProblem();
        FireDisplay(QStringLiteral("! ") + why);
        if (ReceiveStepRunning())
            NoteDownloadIncomplete(why);
        else
            NoteUploadIncomplete(why);
        return;
    }
    if (TraceEnabled(platform::loProtSpecInfo)) {
        const platform::TTlsSession* tls = FTransferSocket->Tls();
        TraceLog(platform::loProtSpecInfo,
                 QStringLiteral("! Data connection in TLS, session %1")
                     .arg(tls && tls->SessionReused() ? QStringLiteral("resumed")
                                                      : QStringLiteral("new")));
    }
    // An upload's data waited for the handshake; once the server is ready too, it flows.
    if (ReceiveStepRunning() || FTransfer.upload != upSending) return;
    if (FTransferStartTick == 0) FTransferStartTick = platform::tickCount();
    DataSocketPutDataSent(FTransferSocket.get(), 0);
}

void TCustomFtpCli::KeepDataTlsSession() {
    // A session of an earlier control connection is no use (nor allowed) on this one.
    const platform::TTlsSession* last =
        FTransfer.socketTlsOfSession ? FTransferSocket->Tls() : nullptr;
    if (!last || !last->HandshakeCompleted()) return;
    if (std::shared_ptr<const platform::TTlsSavedSession> offered = last->SavedSession())
        FDataTlsSession = std::move(offered);
}

}  // namespace ftp
