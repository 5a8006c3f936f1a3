#pragma once
// Fetches the certificate a TLS server shows, for a person to decide whether to trust
// it: connects, speaks the plain-text preface the server's protocol needs before TLS
// (SMTP's EHLO and STARTTLS, RFC 3207; FTP's AUTH TLS, RFC 4217), does the handshake
// without refusing any certificate, and hangs up. It uses the program's own socket and
// reply reader, and runs the event loop itself until it is done or its time limit runs
// out: it is for a command-line tool, never to be called from inside a running loop.

#include <QString>
#include <cstdint>
#include <optional>

#include "platform/tls_certificate.h"

namespace quillon_tool {

enum class TTlsStart {
    Implicit,      // TLS from the first byte (smtps, ftps)
    SmtpStartTls,  // greeting, EHLO, STARTTLS, then TLS
    FtpAuthTls     // greeting, AUTH TLS, then TLS
};

struct TFetchedCertificate {
    std::optional<platform::TTlsCertificate> Certificate;  // none on failure
    bool Verified = false;  // it passed the checks as things stand (system store, name, dates)
    QString VerifyProblem;  // why it did not
    QString Problem;        // why no certificate was fetched
};

TFetchedCertificate fetchServerCertificate(const QString& host, std::uint16_t port, TTlsStart start,
                                           int timeoutMs);

}  // namespace quillon_tool
