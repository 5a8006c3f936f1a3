/*
 * Decides the order of SMTP requests that deliver a report, and words the line for a server that
 * stays silent. The chain keeps no state: given the request that ended and its error code, it
 * returns the next one, so the caller must carry login and tls unchanged through the run.
 */
#include "job/report_chain.h"

namespace job {

namespace {

ReportStep start(smtp::TSmtpRequest request) {
    return ReportStep{.next = request};
}

QString commandOf(smtp::TSmtpRequest request) {
    switch (request) {
        case smtp::smtpHelo:
            return QStringLiteral("HELO");
        case smtp::smtpEhlo:
            return QStringLiteral("EHLO");
        case smtp::smtpAuth:
            return QStringLiteral("AUTH");
        case smtp::smtpMailFrom:
            return QStringLiteral("MAIL FROM");
        case smtp::smtpRcptTo:
            return QStringLiteral("RCPT TO");
        case smtp::smtpData:
            return QStringLiteral("DATA");
        case smtp::smtpQuit:
            return QStringLiteral("QUIT");
        default:
            return QStringLiteral("request %1").arg(static_cast<int>(request));
    }
}

}  // namespace

// With a login and no TLS, a clean run is connect, EHLO, AUTH, MAIL FROM, RCPT TO, DATA, QUIT.
ReportStep nextReportStep(smtp::TSmtpRequest ended, bool login, std::uint16_t errorCode, bool tls) {
    const bool failed = errorCode != 0;
    switch (ended) {
        case smtp::smtpConnect:
            return start(login || tls ? smtp::smtpEhlo : smtp::smtpHelo);
        case smtp::smtpEhlo:
            // Under TLS a failed EHLO ends the chain at once, with neither a HELO fallback nor
            // QUIT.
            if (tls && failed) return ReportStep{.finished = true, .reportRefused = true};
            if (tls && !login) return start(smtp::smtpMailFrom);
            // Without TLS, a refused EHLO falls back to HELO, which skips AUTH.
            return start(failed ? smtp::smtpHelo : smtp::smtpAuth);
        case smtp::smtpAuth:
        case smtp::smtpHelo:
            // The error code is not looked at here: after a failed AUTH or HELO, MAIL FROM is
            // still tried.
            return start(smtp::smtpMailFrom);
        case smtp::smtpMailFrom:
        case smtp::smtpRcptTo:
        case smtp::smtpData:
            // The refusal is flagged on the step that starts QUIT; the step after QUIT does not
            // set it again, so it must be remembered from here.
            if (failed) return ReportStep{.next = smtp::smtpQuit, .reportRefused = true};
            if (ended == smtp::smtpMailFrom) return start(smtp::smtpRcptTo);
            if (ended == smtp::smtpRcptTo) return start(smtp::smtpData);
            return start(smtp::smtpQuit);
        case smtp::smtpQuit:
            return ReportStep{.finished = true};
        default:
            return ReportStep{};
    }
}

QString reportTimeoutLine(smtp::TSmtpRequest waitingOn, bool finalDotSent, const QString& server,
                          int seconds, bool afterStop) {
    const QString limit = afterStop ? QStringLiteral("%1 s of the stop signal").arg(seconds)
                                    : QStringLiteral("%1 s").arg(seconds);
    // No command has been sent yet, so the line speaks of a greeting.
    if (waitingOn == smtp::smtpConnect)
        return QStringLiteral("No greeting from mail server %1 within %2").arg(server, limit);
    const QString step = waitingOn == smtp::smtpData && finalDotSent
                             ? QStringLiteral("the report's final \".\"")
                             : commandOf(waitingOn);
    // One arg() call fills all three places together, so a "%1" inside the server name is not
    // replaced.
    return QStringLiteral("No reply to %1 from mail server %2 within %3").arg(step, server, limit);
}

void startReportRequest(smtp::TCustomSmtpClient& client, smtp::TSmtpRequest request) {
    client.StartRequest(request);
}

}  // namespace job
