/*
 * Builds the strings a batch reports with: body lines, subject, deletion failures and the outcome
 * of mail requests. The two reportOutcome overloads form one path, the longer building on the
 * shorter, and both pass error lines and notes through printableLine. The other functions return
 * their text unescaped, so a caller that needs one printable line has to escape the finished line
 * itself, once, since a second pass would double its backslashes.
 */
#include "job/report_text.h"

#include "platform/host_time.h"
#include "platform/name_bytes.h"

namespace job {

namespace {
// Result codes of the SMTP client at or above this are socket error numbers, not replies.
constexpr unsigned kFirstSocketErrorCode = 10000;
constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kDelete = 0x7f;
}  // namespace

QString printableLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    // "\xE9": the byte itself, two upper-case hexadecimal digits.
    const auto byteEscape = [](unsigned byte) {
        // Padding keeps the escape at two digits: a tab (9) gives "\x09", not "\x9".
        return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            // The increment consumes the low half too, so the loop never hands half of a valid
            // pair to escapedNameByte.
            out += text.at(++i);
        } else if (const std::optional<unsigned char> byte =
                       platform::escapedNameByte(c.unicode())) {
            out += byteEscape(*byte);
        } else if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c.unicode() < kFirstPrintable || c.unicode() == kDelete) {
            out += byteEscape(c.unicode());
        } else {
            out += c;
        }
    }
    return out;
}

QStringList reportOutcome(const QStringList& errorLog, const QDateTime& now) {
    QStringList body;
    if (errorLog.isEmpty()) {
        body << kSuccessLinePrefix + platform::formatTimeHHNNSS(now);
    } else {
        body << kFailureLine;
        for (const QString& line : errorLog) body << printableLine(line);
    }
    body << QString();
    return body;
}

QStringList reportOutcome(const QStringList& errorLog, const QStringList& notes,
                          const QDateTime& now) {
    QStringList body = reportOutcome(errorLog, now);
    // The shorter overload always ends with the empty line, so there is one to take off; it goes
    // back on after the notes.
    body.removeLast();
    for (const QString& line : notes) body << printableLine(line);
    body << QString();
    return body;
}

QString reportSubject(const QString& subject, const QDateTime& now) {
    return subject + platform::formatDateMMDDYYYY(now);
}

QString deleteFailureLine(const QString& fileName, const QString& reason) {
    // Both values go in with one arg call, so a "%2" within a file name is not taken for the place
    // of the reason.
    return QStringLiteral("%1 - %2").arg(fileName, reason);
}

QString requestDoneLine(int requestOrdinal, unsigned errorCode, const QString& requestError) {
    QString error = QStringLiteral("0");
    if (errorCode != 0) error = requestError.isEmpty() ? QString::number(errorCode) : requestError;
    return QStringLiteral("RequestDone Rq=%1 Error=%2").arg(requestOrdinal).arg(error);
}

QString connectionFailureReason(unsigned errorCode, const QString& requestError) {
    const QString number = QString::number(errorCode) + u' ';
    // For 10061 the prefix is "10061 ", six characters to cut; a code below 10000 keeps its text
    // whole, number included.
    if (errorCode >= kFirstSocketErrorCode && requestError.startsWith(number))
        return requestError.mid(number.size());
    return requestError.isEmpty() ? QString::number(errorCode) : requestError;
}

}  // namespace job
