/*
 * Names, composes and stores reports that were not sent, and prunes the older ones.
 * unsentReportText masks the passwords; keepUnsentReport writes its bytes as given, so the text
 * has to pass through the first before the second. The file name ties storing to pruning: only
 * names that keptReportName matches are ever removed.
 */
#include "job/unsent_reports.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "config/user_key.h"
#include "job/state_directory.h"
#include "platform/private_directory.h"
#include "platform/whole_file.h"

namespace job {

namespace {

// A kept report may name servers, users and failures: for its owner only.
constexpr mode_t kReportFileMode = 0600;
// T and Z are literal text here, so the time must be converted to UTC before formatting. A change
// of this form needs the same change in keptReportName.
const QString kTimeFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
const QString kSuffix = QStringLiteral(".txt");
const QString kPasswordMask = QStringLiteral("***");
// A name is long enough to tell configurations apart well before this.
constexpr int kNameLimit = 100;
// Reports of one configuration within one second get "-2", "-3", ... up to this.
constexpr int kSameSecondLimit = 99;

const QRegularExpression& keptReportName() {
    static const QRegularExpression pattern(QStringLiteral("^\\d{8}T\\d{6}Z-.+\\.txt$"));
    return pattern;
}

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString safeName(const QString& configurationName) {
    QString name = QFileInfo(configurationName).fileName().left(kNameLimit);
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != u'.' && c != u'-' && c != u'_') c = u'_';
    if (name.startsWith(u'.')) name[0] = u'_';
    // Without the "_" an empty name would give "...Z-.txt", which keptReportName does not match,
    // and that report would never be pruned.
    return name.isEmpty() ? QStringLiteral("_") : name;
}

// Removes the oldest kept reports (by name, which is by time) beyond keep, never `kept`.
void removeOldReports(const QString& directory, const QString& kept, int keep) {
    QStringList names;
    for (const QString& name : QDir(directory).entryList(QDir::Files, QDir::Name))
        if (keptReportName().match(name).hasMatch() && name != kept) names << name;
    // The new report takes one of the keep places: with keep 10 and 12 others, 12 - 9 = 3 go. All
    // configurations share the limit. A negative surplus removes nothing.
    const qsizetype surplus = names.size() - (keep - 1);
    for (qsizetype i = 0; i < surplus; ++i)
        ::unlink(QFile::encodeName(QDir(directory).filePath(names[i])).constData());
}

}  // namespace

QString unsentReportDirectory() {
    return quillonStateDirectory() + QStringLiteral("/unsent");
}

QString unsentReportFileName(const QString& configurationName, const QDateTime& when) {
    return when.toUTC().toString(kTimeFormat) + u'-' + safeName(configurationName) + kSuffix;
}

QString unsentReportText(const QString& to, const QString& subject, const QString& notSent,
                         const QStringList& body, const QStringList& passwords) {
    QStringList lines{QStringLiteral("To: ") + to, QStringLiteral("Subject: ") + subject,
                      QStringLiteral("Not sent: ") + notSent, QString()};
    lines << body;
    QString text = lines.join(u'\n') + u'\n';
    // Runs over the joined text, so the header lines are masked too. Replacing an empty password
    // would put the mask between all characters.
    for (const QString& password : passwords)
        if (!password.isEmpty()) text.replace(password, kPasswordMask);
    return text;
}

TKeptReport keepUnsentReport(const QString& directory, const QString& configurationName,
                             const QDateTime& when, const QByteArray& text, int keep) {
    int err = 0;
    if (!platform::makePrivateDirectories(directory, err)) return {QString(), systemReason(err)};
    const QString first = unsentReportFileName(configurationName, when);
    QString name = first;
    for (int n = 2;; ++n) {
        const QString path = QDir(directory).filePath(name);
        err = platform::writeWholeFile(path, text, kReportFileMode, platform::TExisting::Keep);
        if (err == 0) {
            // Pruning waits for a successful write, so a failed one costs no earlier report.
            removeOldReports(directory, name, keep);
            return {path, QString()};
        }
        // Only a taken name is worth another try. n is one ahead of the suffix just tried, so
        // "-99" is the last, at n = 100.
        if (err != EEXIST || n > kSameSecondLimit) return {QString(), systemReason(err)};
        name = first.chopped(kSuffix.size()) + QStringLiteral("-%1").arg(n) + kSuffix;
    }
}

}  // namespace job
