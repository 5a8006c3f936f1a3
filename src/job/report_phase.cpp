// The report phase of a batch: the body, the optional deletion of the local files, the
// addressing, and the SMTP exchange, one request started from each completion of the
// one before (RFC 5321: HELO, or EHLO and AUTH; MAIL FROM; RCPT TO; DATA; QUIT).

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "job/ftp_job.h"
#include "job/host_port.h"
#include "job/report_chain.h"
#include "job/report_text.h"
#include "job/unsent_reports.h"
#include "platform/event_loop.h"
#include "platform/name_bytes.h"

namespace job {

namespace {

const QString kSmtpService = QStringLiteral("smtp");
constexpr int kSmtpWellKnownPort = 25;
const QString kSendingCaption = QStringLiteral("Completed Job: Sending Log");
// One pass of the wait: it returns early when anything arrives.
constexpr int kReportWaitPassMs = 250;

QString errorText(const std::exception& e) {
    return QString::fromStdString(e.what());
}

QString systemErrorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

TRunOutcome TFtpJob::Outcome() const {
    if (!FConfigurationRead) return TRunOutcome::NotRun;
    if (!FReportSent) return TRunOutcome::ReportNotSent;
    return FErrorLog.isEmpty() ? TRunOutcome::Success : TRunOutcome::FileFailed;
}

void TFtpJob::RunReportPhase() {
    FView.SetBytesTransferred(QString());
    FView.SetCurrentFileName(kSendingCaption);
    platform::processMessages();

    FReportWritten = true;
    QStringList body = reportOutcome(FErrorLog, FNotes, Now());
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
        const QString line = deleteFailureLine(name, reason);
        Body << printableLine(line);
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
    const std::optional<platform::TFileStamp> now = platform::fileStamp(name);
    if (!now) return systemErrorText(errno);
    const auto uploaded = FUploadedStamps.constFind(name);
    if (uploaded == FUploadedStamps.constEnd() || *uploaded != *now) return kChangedSinceUpload;
    if (::unlink(platform::encodeNameBytes(name).constData()) != 0) return systemErrorText(errno);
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
// has completed, when a request of the chain was refused by the client, or when a step
// has gone without its reply for its time limit: a server that accepts the connection
// and then says nothing must not hold an unattended run for ever. A report that did not
// reach the server ends with ShowError, saying why, and is kept (KeepUnsentReport).
void TFtpJob::SendReport() {
    FSendError.clear();
    FSendCause.clear();
    FAuthRefusal.clear();
    FMailTlsLogged = false;
    FReportSent = false;
    FReportRequest = smtp::smtpConnect;
    FFinalDotSent = false;
    try {
        const ServerSetting setting = mailServerSetting(FConfig.SMTPHostName(), kSmtpService);
        const HostPort& server = setting.server;
        FMailServer =
            server.host + u':' +
            (server.port == kSmtpService ? QString::number(kSmtpWellKnownPort) : server.port);
        smtpMain.Host = server.host;
        smtpMain.Port = server.port;
        smtpMain.Tls = setting.tls == TlsChoice::Explicit   ? smtp::smtpTlsStartTls
                       : setting.tls == TlsChoice::Implicit ? smtp::smtpTlsImplicit
                                                            : smtp::smtpTlsNone;
        FSending = true;
        StartReportStep(FReportTimeLimit);
        smtpMain.Connect();
        while (FSending) {
            platform::waitForInput(kReportWaitPassMs);
            const std::uint32_t now = platform::tickCount();
            const bool quiet =
                FReportStepLimit > 0 && static_cast<std::int32_t>(now - FReportDeadline) > 0;
            const bool stopped = FInterrupted && static_cast<std::int32_t>(now - FStopDeadline) > 0;
            if (FSending && (quiet || stopped)) {
                // Cleared first, so a completion that the abort still causes only logs.
                FSending = false;
                smtpMain.Abort();
                if (FSendError.isEmpty()) NoteReportTimeout(!quiet);
            }
        }
    } catch (const std::exception& e) {
        FSending = false;
        FSendError = errorText(e);
    }
    if (FSendError.isEmpty()) {
        FReportSent = true;
        return;
    }
    const QString notSent = kReportNotSent.arg(FSendError);
    FView.ShowError(FSendCause.isEmpty() ? notSent : FSendCause + u'\n' + notSent);
    KeepUnsentReport();
}

// The step now under way may take this many seconds (0 or less: no limit).
void TFtpJob::StartReportStep(int seconds) {
    FReportStepLimit = seconds;
    FReportDeadline = platform::tickCount() + seconds * kMillisecondsPerSecond;
}

// A step's time ran out: the log and the error box name the step and its limit.
void TFtpJob::NoteReportTimeout(bool afterStop) {
    FSendError = kReportTimeout;
    const QString line =
        reportTimeoutLine(FReportRequest, FFinalDotSent, FMailServer,
                          afterStop ? kStoppedReportTimeLimit : FReportStepLimit, afterStop);
    FView.AddLogLine(line);
    if (FSendCause.isEmpty()) FSendCause = line;
}

// The report's whole text goes where an unattended run's output is kept, and into the
// store of unsent reports, so what the batch did is not lost with the mail.
void TFtpJob::KeepUnsentReport() {
    // Why, in one line: the cause when there is one, then the error box's own reason.
    const QString why = FSendCause.isEmpty() ? FSendError : FSendCause + " (" + FSendError + u')';
    const QString text =
        unsentReportText(smtpMain.HdrTo, smtpMain.HdrSubject, printableLine(why),
                         smtpMain.MailMessage, {FConfig.FTPPassword(), FConfig.SMTPPassword()});
    const QString directory = unsentReportDirectory();
    const TKeptReport kept =
        keepUnsentReport(directory, FConfig.FileName, Now().toUTC(), text.toUtf8());
    const QString heading = kept.path.isEmpty() ? kUnsentReportNotKept.arg(directory, kept.problem)
                                                : kUnsentReportKept.arg(kept.path);
    FView.ShowUnsentReport(heading + u'\n' + text);
}

void TFtpJob::HandleSmtpCommand(const QString& Command) {
    if (!FSending) return;
    // "." alone is only ever the end of the message: a body line that begins with a dot
    // is sent with a second one, and body lines are not commands.
    FFinalDotSent = Command == QLatin1String(".");
    StartReportStep(FFinalDotSent && FReportTimeLimit > 0 ? kEndOfDataTimeLimit : FReportTimeLimit);
}

// Every completion is logged; only one that comes while the chain runs moves it on.
void TFtpJob::HandleSmtpRequestDone(smtp::TSmtpRequest RqType, std::uint16_t ErrorCode) {
    // What carried the report, once TLS is in place: "! TLS 1.3 TLS_AES_256_GCM_SHA384".
    if (!FMailTlsLogged && !smtpMain.TlsDescription().isEmpty()) {
        FMailTlsLogged = true;
        FView.AddLogLine("! " + smtpMain.TlsDescription());
    }
    FView.AddLogLine(requestDoneLine(RqType, ErrorCode, smtpMain.RequestErrorMessage()));
    ContinueReport(RqType, ErrorCode);
}

void TFtpJob::ContinueReport(smtp::TSmtpRequest RqType, std::uint16_t ErrorCode) {
    if (!FSending) return;
    StartReportStep(FReportTimeLimit);
    const QString failure = ErrorCode != 0 ? smtpMain.RequestErrorMessage() : QString();
    try {
        StartNextRequest(RqType, ErrorCode, failure);
    } catch (const std::exception& e) {
        // The request was refused at once ("SMTP component not connected"); the chain
        // cannot go on, and the wait reports it, after what cost the connection.
        FSending = false;
        FSendError = errorText(e);
        if (ErrorCode != 0)
            FSendCause =
                kMailServerCause.arg(FMailServer, connectionFailureReason(ErrorCode, failure));
    }
}

// The next request follows from the one that ended (nextReportStep). A refused login
// is kept, so that a refusal of the mail after it names the login as the cause; a
// refused sender, recipient or message is kept for the error box.
void TFtpJob::StartNextRequest(smtp::TSmtpRequest RqType, std::uint16_t ErrorCode,
                               const QString& failure) {
    const ReportStep step = nextReportStep(RqType, smtpMain.AuthType != smtp::smtpAuthNone,
                                           ErrorCode, smtpMain.Tls != smtp::smtpTlsNone);
    if (RqType == smtp::smtpAuth && ErrorCode != 0) FAuthRefusal = failure;
    if (step.reportRefused) FSendError = FAuthRefusal.isEmpty() ? failure : FAuthRefusal;
    if (step.finished) FSending = false;
    if (!step.next) return;
    FReportRequest = *step.next;
    FFinalDotSent = false;
    startReportRequest(smtpMain, *step.next);
}

}  // namespace job
