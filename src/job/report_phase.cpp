// The report phase of a batch: the body, the optional deletion of the local files, the
// addressing, and the SMTP exchange, one request started from each completion of the
// one before (RFC 5321: HELO, or EHLO and AUTH; MAIL FROM; RCPT TO; DATA; QUIT).

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "job/ftp_job.h"
#include "job/host_port.h"
#include "job/report_text.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"

namespace job {

namespace {

const QString kSmtpService = QStringLiteral("smtp");
const QString kSendingCaption = QStringLiteral("Completed Job: Sending Log");
constexpr int kMillisecondsPerSecond = 1000;
// One pass of the wait: it returns early when anything arrives.
constexpr int kReportWaitPassMs = 250;

QString errorText(const std::exception& e) {
    return QString::fromStdString(e.what());
}

QString systemErrorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

void TFtpJob::RunReportPhase() {
    FView.SetBytesTransferred(QString());
    FView.SetCurrentFileName(kSendingCaption);
    platform::processMessages();

    QStringList body = reportOutcome(FErrorLog, Now());
    if (FConfig.DeleteLocalFiles()) {
        if (!FErrorLog.isEmpty())
            body << kLocalFilesNotDeleted;
        else
            DeleteTransferredFiles(body);
    }
    AddressReport(body);
    SendReport();
}

void TFtpJob::DeleteTransferredFiles(QStringList& Body) {
    bool anyFailed = false;
    for (const QString& name : FFileList.Items()) {
        if (name.isEmpty()) continue;
        const QString reason = DeletionProblem(name);
        if (reason.isEmpty()) continue;
        if (!anyFailed) {
            anyFailed = true;
            Body << kDeleteErrorsHeader;
            FView.AddLogLine(kDeleteErrorsHeader);
        }
        const QString line = deleteFailureLine(printableLine(name), reason);
        Body << line;
        FView.AddLogLine(line);
    }
    if (!anyFailed) {
        Body << kLocalFilesDeleted;
        FView.AddLogLine(kLocalFilesDeleted);
    }
}

// Deletes one uploaded file when it is still the file that was sent; otherwise, or when
// the deletion fails, says why it is still there.
QString TFtpJob::DeletionProblem(const QString& name) const {
    const std::optional<FileStamp> now = fileStamp(name);
    if (!now) return systemErrorText(errno);
    const auto uploaded = FUploadedStamps.constFind(name);
    if (uploaded == FUploadedStamps.constEnd() || *uploaded != *now) return kChangedSinceUpload;
    if (::unlink(QFile::encodeName(name).constData()) != 0) return systemErrorText(errno);
    return QString();
}

// The report goes to the configured address and comes from it too.
void TFtpJob::AddressReport(QStringList body) {
    smtpMain.MailMessage = std::move(body);
    const QString address = FConfig.SMTPEMailAddress();
    smtpMain.RcptName = QStringList{address};
    smtpMain.FromName = address;
    smtpMain.HdrFrom = address;
    smtpMain.HdrTo = address;
    smtpMain.HdrSubject = reportSubject(FConfig.SMTPSubject(), Now());
    // A user name of blanks means no login; a real one is sent as stored.
    if (!FConfig.SMTPUserName().trimmed().isEmpty()) {
        smtpMain.AuthType = smtp::smtpAuthAutoSelect;
        smtpMain.Username = FConfig.SMTPUserName();
        smtpMain.Password = FConfig.SMTPPassword();
    } else {
        smtpMain.AuthType = smtp::smtpAuthNone;
        smtpMain.Username.clear();
        smtpMain.Password.clear();
    }
}

// Connects and waits while the completions drive the chain. The wait ends when QUIT
// has completed, when a request of the chain was refused by the client, or when no
// request has completed for the time limit: a server that accepts the connection and
// then says nothing must not hold an unattended run for ever.
void TFtpJob::SendReport() {
    FSendError.clear();
    try {
        const HostPort server = splitHostPort(FConfig.SMTPHostName(), kSmtpService);
        smtpMain.Host = server.host;
        smtpMain.Port = server.port;
        FSending = true;
        FReportDeadline = platform::tickCount() + FReportTimeLimit * kMillisecondsPerSecond;
        smtpMain.Connect();
        while (FSending) {
            platform::waitForInput(kReportWaitPassMs);
            const auto overdue = static_cast<std::int32_t>(platform::tickCount() - FReportDeadline);
            if (FSending && FReportTimeLimit > 0 && overdue > 0) {
                // Cleared first, so a completion that the abort still causes only logs.
                FSending = false;
                smtpMain.Abort();
                FSendError = kReportTimeout;
            }
        }
    } catch (const std::exception& e) {
        FSending = false;
        FSendError = errorText(e);
    }
    if (!FSendError.isEmpty()) platform::showErrorBox(kReportNotSent.arg(FSendError));
}

void TFtpJob::ContinueReport(smtp::TSmtpRequest RqType) {
    if (!FSending) return;
    FReportDeadline = platform::tickCount() + FReportTimeLimit * kMillisecondsPerSecond;
    try {
        StartNextRequest(RqType);
    } catch (const std::exception& e) {
        // The request was refused at once ("SMTP component not connected"); the chain
        // cannot go on, and the wait reports it.
        FSending = false;
        FSendError = errorText(e);
    }
}

// The next request follows from the one that ended, whatever its outcome, so a refused
// command still leads to QUIT and the wait ends.
void TFtpJob::StartNextRequest(smtp::TSmtpRequest RqType) {
    switch (RqType) {
        case smtp::smtpConnect:
            if (smtpMain.AuthType != smtp::smtpAuthNone)
                smtpMain.Ehlo();
            else
                smtpMain.Helo();
            break;
        case smtp::smtpEhlo:
            smtpMain.Auth();
            break;
        case smtp::smtpAuth:
        case smtp::smtpHelo:
            smtpMain.MailFrom();
            break;
        case smtp::smtpMailFrom:
            smtpMain.RcptTo();
            break;
        case smtp::smtpRcptTo:
            smtpMain.Data();
            break;
        case smtp::smtpData:
            smtpMain.Quit();
            break;
        case smtp::smtpQuit:
            FSending = false;
            break;
        default:
            break;
    }
}

}  // namespace job
