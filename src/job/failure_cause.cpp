/*
 * Pure text helpers for failure reports, each working only from its arguments and keeping no data
 * between calls.
 */
#include "job/failure_cause.h"

#include <QRegularExpression>

namespace job {

QString serverLabel(const HostPort& server, const QString& service, int wellKnownPort) {
    const QString port = server.port == service ? QString::number(wellKnownPort) : server.port;
    // A colon marks an IPv6 address; brackets keep its colons apart from the port's, so ::1 with
    // port 21 gives [::1]:21.
    const QString host = server.host.contains(u':') ? u'[' + server.host + u']' : server.host;
    return host + u':' + port;
}

QString connectFailureReason(const QString& errorMessage) {
    // The client writes a socket failure as "500 <text> (Winsock error #<number>)".
    static const QRegularExpression socketFailure(
        QStringLiteral("^500 (.+) \\(Winsock error #\\d+\\)$"));
    const QRegularExpressionMatch m = socketFailure.match(errorMessage);
    return m.hasMatch() ? m.captured(1) : errorMessage;
}

QString withoutSecret(const QString& text, const QString& secret) {
    // Replacing an empty string would insert the asterisks around every character.
    if (secret.isEmpty()) return text;
    QString out = text;
    return out.replace(secret, QStringLiteral("***"));
}

}  // namespace job
