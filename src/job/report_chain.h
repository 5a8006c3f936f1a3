#pragma once
// The requests that mail the report, each started from the completion of the one
// before (RFC 5321: HELO, or EHLO and AUTH; MAIL FROM; RCPT TO; DATA; QUIT). Which
// request follows which is one pure rule, so the job and its tests run the same chain.

#include <QString>
#include <cstdint>
#include <optional>

#include "smtp/smtp_client.h"

namespace job {

// What the chain does once a request has ended.
struct ReportStep {
    // The request to start now; none when nothing follows.
    std::optional<smtp::TSmtpRequest> next = std::nullopt;
    // QUIT has ended: the chain is over.
    bool finished = false;
    // The server refused the sender, the recipient or the message: the report has not
    // arrived, though the session still ends with QUIT.
    bool reportRefused = false;

    bool operator==(const ReportStep&) const = default;
};

// The step after `ended` finished with `errorCode` (0: success), for a chain that logs
// in (EHLO and AUTH) or not (HELO). A refused EHLO is answered with HELO and the mail
// goes without a login; a refused login still lets the mail go, since a server may take
// it all the same. A request the chain never starts is followed by nothing.
//
// With tls, the server is always greeted with EHLO (which carries STARTTLS), AUTH
// follows it only for a login, and a failed EHLO ends the chain there: it failed
// because TLS could not be put in place, and the client has closed the connection
// rather than go on in plain text.
ReportStep nextReportStep(smtp::TSmtpRequest ended, bool login, std::uint16_t errorCode,
                          bool tls = false);

// Starts `request` on the client (TCustomSmtpClient::StartRequest, which knows the
// member of each request). Throws the client's SmtpException when the client cannot take
// it ("SMTP component not connected").
void startReportRequest(smtp::TCustomSmtpClient& client, smtp::TSmtpRequest request);

// The log line of a report step whose time ran out, naming the step and the limit:
// "No greeting from mail server <server> within 60 s" while the connection waits for it,
// "No reply to MAIL FROM from mail server <server> within 60 s", and for the reply to the
// message's end "No reply to the report's final \".\" from mail server <server> within
// 600 s". After a stop signal the limit is the stop's: "... within 10 s of the stop".
QString reportTimeoutLine(smtp::TSmtpRequest waitingOn, bool finalDotSent, const QString& server,
                          int seconds, bool afterStop);

}  // namespace job
