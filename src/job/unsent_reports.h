#pragma once
// The reports that could not be sent. A report that does not reach the mail server is
// the only account of what the batch did, so it is kept: in
// $XDG_STATE_HOME/quillon/unsent/ (a folder only the user can enter), one file per
// report (mode 0600) named by the time (UTC) and the configuration,
// "20240305T130307Z-Nightly.txt", so the names sort by time. Each is written whole; the
// newest kUnsentReportsKept stay and older ones go, so a mail server that is down for
// months does not fill the disk.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace job {

constexpr int kUnsentReportsKept = 10;

// Said before the report's text on standard error.
inline const QString kUnsentReportKept =
    QStringLiteral("The report that could not be sent follows; it is kept in %1");
inline const QString kUnsentReportNotKept =
    QStringLiteral("The report that could not be sent follows; it could not be kept in %1: %2");

QString unsentReportDirectory();

// "20240305T130307Z-Nightly.txt": the time in UTC, then the configuration's file name
// with every character but letters, digits, ".", "-" and "_" written as "_".
QString unsentReportFileName(const QString& configurationName, const QDateTime& when);

// The text kept and shown: who it was for, its subject and why it was not sent, an empty
// line, the body; every line ended by a line feed. Each non-empty password is written as
// "***" wherever it appears (a server may echo one back in a reply quoted in a line).
QString unsentReportText(const QString& to, const QString& subject, const QString& notSent,
                         const QStringList& body, const QStringList& passwords);

struct TKeptReport {
    QString path;     // where it was kept; empty when it could not be
    QString problem;  // why it could not be kept
};

// Writes the report into directory (made private to the user when missing), under a
// name that no earlier report holds, then removes the oldest reports beyond keep. Files
// whose names are not of the form above are never touched.
TKeptReport keepUnsentReport(const QString& directory, const QString& configurationName,
                             const QDateTime& when, const QByteArray& text,
                             int keep = kUnsentReportsKept);

}  // namespace job
