#pragma once
// The texts of the batch report: the outcome lines of the body, the dated subject and
// the trace line of each SMTP request completion. Pure functions, so each text can be
// checked on its own against a fixed clock.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace job {

// Body lines of the report.
inline const QString kSuccessLinePrefix =
    QStringLiteral("FTP Transfers successfully completed at ");
inline const QString kFailureLine = QStringLiteral("FTP Transfers failed.  Error Log follows.");
inline const QString kLocalFilesNotDeleted =
    QStringLiteral("Local Files not Deleted as files not transferred.");
inline const QString kDeleteErrorsHeader =
    QStringLiteral("Errors in deleting the following local files:");
inline const QString kLocalFilesDeleted = QStringLiteral("Local Files successfully deleted.");
// Why an uploaded file was kept: it grew, shrank, was rewritten or replaced after the
// server received it, so deleting it would lose what the server never got.
inline const QString kChangedSinceUpload =
    QStringLiteral("Changed since its upload, so it was kept");

// Error lines of the FTP phase.
inline const QString kConfigNotFound = QStringLiteral("Configuration file %1 not found");
// Shown in the error box of a run that ends because its configuration exists but
// cannot be read; there is no report then.
inline const QString kConfigUnreadable = QStringLiteral("Configuration %1 could not be read: %2");
inline const QString kFileNotTransferred = QStringLiteral("File %1 not transferred successfully.");
inline const QString kChangedWhileUploaded = QStringLiteral(
    "File %1 changed while it was uploaded; the server may hold an incomplete copy.");
// With deletion on, the server's SIZE must match the local file before it may go: a
// different size, or no answer to SIZE that says why, keeps the local file.
inline const QString kArrivedIncomplete = QStringLiteral("File %1 arrived with %2 of %3 bytes.");
inline const QString kSizeNotVerified =
    QStringLiteral("File %1 could not be verified on the server: %2");
inline const QString kNoLocalDirectory = QStringLiteral("No local directory is configured.");
inline const QString kCwdFailed = QStringLiteral("Remote directory %1 could not be entered: %2");
// A stop signal ended the batch ("SIGTERM"), during the upload of a file or not.
inline const QString kInterruptedWhileSending =
    QStringLiteral("Interrupted by %1 while sending %2");
inline const QString kInterrupted = QStringLiteral("Interrupted by %1");
inline const QString kTypeFailed =
    QStringLiteral("Binary transfer type could not be set, nothing was uploaded: %1");

// After each "File %1 not transferred successfully." line: the server's reply, or the
// reason found here, or the time limit that ran out.
inline const QString kFailureReason = QStringLiteral("Reason: %1");
// Under ftpes:// or ftps:// the server would not protect the data connections (PBSZ or
// PROT P refused, or no TLS at all): nothing is sent in clear instead.
inline const QString kTlsNotInPlace = QStringLiteral(
    "Data connections to %1 could not be protected with TLS, nothing was uploaded: %2");
// The last look at the server, just before the deletion: every uploaded file must be
// there under its exact name with exactly its local size.
inline const QString kNotAFileOnServer =
    QStringLiteral("File %1 is not a file in the server's listing.");
// %1: the names, each in quotes, joined by " and ".
inline const QString kOneFileOnServer = QStringLiteral(
    "Files %1 differ only in letter case and the server keeps them as one; both were kept.");
// Log and report lines of a reconnect. %1 host:port, %2 why the connection ended, %3
// the seconds waited, %4 which of the reconnects of the run.
inline const QString kReconnecting = QStringLiteral(
    "The connection to %1 was lost (%2); logging in again after %3 s (reconnect %4 of %5).");
inline const QString kReconnected =
    QStringLiteral("Logged in again to %1; %2 is sent again whole.");
inline const QString kReconnectedBetweenFiles =
    QStringLiteral("Logged in again to %1; the batch goes on with %2.");
inline const QString kReconnectedToVerify =
    QStringLiteral("Logged in again to %1 to look at the uploaded files.");
inline const QString kConnectionClosed = QStringLiteral("closed by the server");

// Log lines: the batch's own configuration, or the key of its passwords, lies in the
// local directory and is left out.
inline const QString kConfigurationLeftOut =
    QStringLiteral("%1 is not uploaded: it is the configuration of this batch.");
inline const QString kKeyLeftOut =
    QStringLiteral("%1 is not uploaded: it is the key of the stored passwords.");
// Log line, once per run: the server does not know SIZE (500, 502), so the 226 reply
// is all that says a file arrived.
inline const QString kSizeUnknown = QStringLiteral(
    "The server does not know SIZE: a file counts as arrived on its 226 reply alone.");

// The report could not be handed to the mail server.
inline const QString kReportNotSent =
    QStringLiteral("ErrorLog not successfully sent because of error: %1");
inline const QString kReportTimeout = QStringLiteral("Timeout");

// A text as one printable line that still tells every byte of a name: CR and LF are
// written as \r and \n, the other control characters and every byte of a name that is
// not valid UTF-8 as \xNN (the byte, upper-case hexadecimal: "caf\xE9.bin"), and a
// backslash as \\, so an escape can never be mistaken for the name's own characters.
// A file name may hold any of them; shown raw, a line break would split a report line in
// two or, in the mail body, start a line of the server's protocol. Applied once, where a
// line is shown (the log list, the report body), never to a part of a line.
QString printableLine(const QString& text);

// The first body lines: the outcome, then one empty line. An empty error log is the
// only measure of success, whatever the lines would say. Error lines go in printable.
QStringList reportOutcome(const QStringList& errorLog, const QDateTime& now);

// The same, with the notes of the FTP phase (reconnects) after the outcome lines; they
// say what happened without making the run a failure.
QStringList reportOutcome(const QStringList& errorLog, const QStringList& notes,
                          const QDateTime& now);

// The configured subject runs straight into the date, with no separator between them.
QString reportSubject(const QString& subject, const QDateTime& now);

// "File x - reason" for a local file that could not be deleted.
QString deleteFailureLine(const QString& fileName, const QString& reason);

// Why the mail server could not be reached, said once before the error box's line:
// "Mail server <host>:<port>: <reason>".
inline const QString kMailServerCause = QStringLiteral("Mail server %1: %2");  // host:port

// "RequestDone Rq=<ordinal> Error=<text>": the digit 0 for success; otherwise the
// request's own failure text, a reply line or a socket error's number and text ("10061
// Connection refused"), or the bare code when there is no text.
QString requestDoneLine(int requestOrdinal, unsigned errorCode, const QString& requestError);

// The reason of a failed connection for kMailServerCause: a socket failure's text without
// its number ("10061 Connection refused" gives "Connection refused"), a reply line whole.
QString connectionFailureReason(unsigned errorCode, const QString& requestError);

}  // namespace job
