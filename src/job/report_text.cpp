#include "job/report_text.h"

#include "platform/host_time.h"

namespace job {

namespace {
// Result codes of the SMTP client at or above this are socket error numbers, not replies.
constexpr unsigned kFirstSocketErrorCode = 10000;
}  // namespace

QStringList reportOutcome(const QStringList& errorLog, const QDateTime& now) {
    QStringList body;
    if (errorLog.isEmpty()) {
        body << kSuccessLinePrefix + platform::formatTimeHHNNSS(now);
    } else {
        body << kFailureLine;
        body << errorLog;
    }
    body << QString();
    return body;
}

QString reportSubject(const QString& subject, const QDateTime& now) {
    return subject + platform::formatDateMMDDYYYY(now);
}

QString deleteFailureLine(const QString& fileName, const QString& reason) {
    return QStringLiteral("%1 - %2").arg(fileName, reason);
}

QString requestDoneLine(int requestOrdinal, unsigned errorCode, const QString& errorMessage) {
    const bool replyCode = errorCode >= 1 && errorCode < kFirstSocketErrorCode;
    return QStringLiteral("RequestDone Rq=%1 Error=%2")
        .arg(requestOrdinal)
        .arg(replyCode ? errorMessage : QStringLiteral("0"));
}

}  // namespace job
