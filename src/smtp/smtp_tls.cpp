// RFC 3207 (STARTTLS) and RFC 8314 (implicit TLS for submission): TLS on the client's
// connection. The socket does the handshake (platform/tls_session.h checks the
// certificate); this file decides when it starts and what follows it.
//
// A session meant for TLS never goes on in plain text: a server that does not offer
// STARTTLS, refuses it, or shows a certificate that is refused is hung up on, and no
// command but EHLO, STARTTLS and QUIT leaves before TLS is in place, so neither the
// login nor the message can.
//
// After "220" to STARTTLS nothing the server sent in plain text is read any more: lines
// that arrived with the 220 could have been put there by someone on the path, and
// would otherwise be taken for replies given under TLS.
#include "platform/async_socket.h"
#include "platform/tls_session.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply_codes.h"

namespace smtp {

namespace {

const char* const kTextTlsFirst = "SMTP component has not started TLS";
const char* const kTextNoStartTls = "500 The server does not offer STARTTLS";

}  // namespace

void TCustomSmtpClient::EnsureTlsFor(const QByteArray& Cmd) const {
    if (Tls == smtpTlsNone || FTlsActive) return;
    if (Cmd.startsWith("EHLO ") || Cmd == "STARTTLS" || Cmd == "QUIT") return;
    throw SmtpException(kTextTlsFirst);
}

// The first EHLO only asks whether the server speaks STARTTLS; what it announced
// besides counts for nothing (it is asked again under TLS).
void TCustomSmtpClient::PlainEhloDone() {
    FServerAuthMechanisms.clear();
    F8BitMimeOffered = false;
    if (FResultCode != 0) return RefuseWithoutTls(FResultCode);
    if (!FStartTlsOffered) {
        NoteFailure(reply::kSyntaxError, QString::fromLatin1(kTextNoStartTls));
        return RefuseWithoutTls(reply::kSyntaxError);
    }
    SetStateQuietly(smtpInternalReady);
    StartCommand(smtpEhlo, "STARTTLS", {reply::kServiceReady}, &TCustomSmtpClient::StartTlsDone);
}

void TCustomSmtpClient::StartTlsDone() {
    if (!FIsConnected) return;  // the close reports
    if (FResultCode != 0) return RefuseWithoutTls(FResultCode);
    FReplyReader.clear();
    FStopReading = true;  // the rest of this read is plain text
    BeginTls();
}

void TCustomSmtpClient::BeginTls() {
    QString problem;
    if (!FTlsContext) FTlsContext = platform::TTlsContext::Client(problem);
    if (!FTlsContext) {
        NoteFailure(reply::kSyntaxError, QStringLiteral("500 TLS: %1").arg(problem));
        return RefuseWithoutTls(reply::kSyntaxError);
    }
    platform::TTlsClientOptions options;
    options.HostName = Host;
    std::uint16_t port = 0;
    platform::TAsyncSocket::ResolvePort(Port, QStringLiteral("tcp"), port);
    options.Port = port;
    options.TrustedDirectory = TrustedDirectory;
    FSocket->OnTlsDone = [this](platform::TAsyncSocket*, std::uint16_t error) { TlsDone(error); };
    FSocket->StartTls(FTlsContext, options);
}

void TCustomSmtpClient::TlsDone(std::uint16_t Error) {
    if (!FIsConnected || FState == smtpAbort) return;
    FStopReading = false;
    if (Error != 0) {
        // The socket closes the connection next; that close reports the request.
        NoteFailure(reply::kSyntaxError, QStringLiteral("500 TLS: %1").arg(FSocket->TlsProblem()));
        NotifyDisplay("! " + FLastResponse);
        FTlsRefusalCode = reply::kSyntaxError;
        FStopReading = true;
        return;
    }
    FTlsActive = true;
    const platform::TTlsSession* tls = FSocket->Tls();
    FTlsDescription = QStringLiteral("%1 %2").arg(tls->ProtocolName(), tls->CipherName());
    NotifyDisplay("! " + FTlsDescription);
    if (Tls == smtpTlsImplicit) {
        ChangeState(smtpWaitingBanner);
        return;
    }
    // STARTTLS: the server is greeted again, and only this answer counts.
    FServerAuthMechanisms.clear();
    F8BitMimeOffered = false;
    FStartTlsOffered = false;
    SetStateQuietly(smtpInternalReady);
    StartCommand(smtpEhlo, "EHLO " + AnnouncedName(), {reply::kActionOkay},
                 &TCustomSmtpClient::EhloDone);
}

void TCustomSmtpClient::RefuseWithoutTls(int code) {
    FTlsRefusalCode = code;
    FStopReading = true;
    FSocket->Close();
}

}  // namespace smtp
