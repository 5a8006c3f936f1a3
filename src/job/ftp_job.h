#pragma once
// One batch: the configuration, the local file list, the error lines, and the two
// protocol clients that upload the files and mail the report. The job attaches the
// clients' events to its own handlers when it is made and detaches them when it ends;
// it says what happened only through TJobView and never touches a widget. The status
// window owns one of these for the whole run.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config/config_class.h"
#include "ftp/ftp_sync_client.h"
#include "job/job_view.h"
#include "job/run_outcome.h"
#include "job/session_client.h"
#include "job/session_count.h"
#include "platform/directory_lister.h"
#include "platform/file_stamp.h"
#include "smtp/smtp_client.h"

namespace job {

// Seconds the report phase may go without a completed SMTP request before it gives up.
constexpr int kDefaultReportTimeLimit = 60;
// Seconds a stopped batch may still take, from the stop signal, to send its report: a
// service manager waits for it, but not for long.
constexpr int kStoppedReportTimeLimit = 10;
// Seconds the reply to the report's final "." may take: a server may check the whole
// message before it answers, and RFC 5321 (4.5.3.2.6) gives that reply 10 minutes.
constexpr int kEndOfDataTimeLimit = 600;
constexpr int kMillisecondsPerSecond = 1000;
// Milliseconds waited before each reconnect of a run; there are as many reconnects as
// waits. A dead server ends the run within about a minute of waiting and retrying.
inline const QList<int> kDefaultReconnectWaits{1000, 5000, 25000};

class TFtpJob {
  public:
    explicit TFtpJob(TJobView& view);
    ~TFtpJob();
    TFtpJob(const TFtpJob&) = delete;
    TFtpJob& operator=(const TFtpJob&) = delete;

    // Connects, logs in, enters the remote directory, uploads every listed file of the
    // local directory under its own name, looks at the server once more when the files
    // are to be deleted, and quits. A lost connection or a 421 is met by logging in again
    // (see SetReconnectWaits) and sending the cut file again whole. Every failure becomes
    // a line of FErrorLog; nothing is thrown.
    void RunFtpPhase(const QString& ConfigurationName);

    // False when the configuration file exists but could not be read (no permission, a
    // lock held by another process, no regular file): the FTP phase has said why through
    // ShowError, and there is no report to send, since its address is in that file.
    bool ConfigurationRead() const { return FConfigurationRead; }

    // How the run ended, once both phases are over (run_outcome.h).
    TRunOutcome Outcome() const;

    // Writes the report, deletes the local files when configured and nothing failed,
    // and mails the report, driving the SMTP client from its completions until QUIT has
    // ended, an error stopped the chain or the time limit passed.
    void RunReportPhase();

    // Deletes the listed local files, writing the outcome to Body and the log list. A
    // file that is not as it was when its upload ended is kept and reported.
    void DeleteTransferredFiles(QStringList& Body);

    // The clients' events. A display line goes to the log list; an error only to the
    // error list (it makes the run a failure); progress to the view, after which pending
    // events run once, so the window draws and its button answers during an upload.
    void HandleFtpDisplay(const QString& Msg);
    void HandleFtpError(const QString& Msg);
    void HandleFtpProgress(std::int64_t Count);
    // The SMTP completion: logs it and, while the report is being sent, starts the next
    // request of the chain. A refusal that keeps the report from arriving, or a usage
    // error of the next request, is kept and reported by RunReportPhase.
    void HandleSmtpRequestDone(smtp::TSmtpRequest RqType, std::uint16_t ErrorCode);
    // Each command the SMTP client sends starts the time limit of its step: the
    // report's final "." kEndOfDataTimeLimit, every other one ReportTimeLimit().
    void HandleSmtpCommand(const QString& Command);

    // A stop signal (its name, "SIGTERM"): aborts the running transfer, adds the line
    // "Interrupted by <signal> while sending <name>" unless the report is written already,
    // and gives the report kStoppedReportTimeLimit seconds from now. Only the first counts.
    void Interrupt(const QString& signalName);
    bool Interrupted() const { return FInterrupted; }

    // Seconds without a completed SMTP request after which the report phase gives up;
    // 0 or less waits without limit.
    int ReportTimeLimit() const { return FReportTimeLimit; }
    void SetReportTimeLimit(int seconds) { FReportTimeLimit = seconds; }

    // The waits before the reconnects of a run, in milliseconds; their number is the
    // number of reconnects a run may make. A stop signal ends a wait.
    void SetReconnectWaits(QList<int> milliseconds) { FReconnectWaits = std::move(milliseconds); }
    // What the FTP phase noted without it being a failure: each reconnect. The report
    // shows these lines after the outcome.
    const QStringList& Notes() const { return FNotes; }

    // The number of FTP sessions the uploads use, 1 to kMaxSessions (session_count.h);
    // unset, the run reads QUILLON_SESSIONS.
    void SetSessionCount(int count) { FSessionCount = std::clamp(count, 1, kMaxSessions); }

    // The clock of the report's time line and subject date; tests fix it.
    void SetClock(std::function<QDateTime()> clock) { FClock = std::move(clock); }

    // The configuration being run; a caller may set it up before RunReportPhase.
    config::TConfigClass& Config() { return FConfig; }
    // The error lines so far; the run failed exactly when there is one.
    const QStringList& ErrorLog() const { return FErrorLog; }
    // The file whose upload is under way or ended last.
    const QString& CurrentFile() const { return FCurrentFile; }
    // The report's request chain is running.
    bool Sending() const { return FSending; }
    // The two clients, for settings a caller changes (a shorter time-out) and for what
    // they show after a run.
    ftp::TFtpClient& FtpMain() { return ftpMain; }
    smtp::TSmtpCli& SmtpMain() { return smtpMain; }

  private:
    void AttachClientEvents();
    void DetachClientEvents();
    void ContinueReport(smtp::TSmtpRequest RqType, std::uint16_t ErrorCode);
    void ApplyFtpSettings();
    static void ApplyFixedFtpSettings(ftp::TFtpClient& client);
    void ApplySmtpSettings();
    void NoteConnectFailure(const QString& server);
    // TYPE I and CWD on a new session; false when a refusal ended the phase (its line
    // is written and QUIT sent).
    bool PrepareSession(bool loggedIn);
    bool SetBinaryType();
    void ListLocalDirectory();
    void UploadListedFiles();
    // The uploads on several sessions at once (parallel_upload.cpp); the first is ftpMain,
    // logged in already.
    void UploadInParallel();
    // What the upload of a file that was sent whole leaves in the report: nothing, or the
    // line that says it changed while it was read. Records its stamp otherwise.
    std::optional<QString> RecordUpload(const QString& name);
    // One upload, with the reconnects it may take: true when the file was sent whole;
    // otherwise `reason` says what stopped it.
    bool SendFile(const QString& name, QString& reason);
    // A blocking call on a session: one lost before it, or while it ran, is made again
    // while reconnects are left (the line `afterLoss` or `afterCut` then says what
    // follows), and the call runs again. False with `reason` when it failed.
    bool CallOnSession(bool (ftp::TFtpClient::*request)(), const QString& afterLoss,
                       const QString& afterCut, QString& reason);
    // A blocking call of the FTP client: a stop signal ends the phase, and a time limit
    // that ran out is logged and allows no more reconnects.
    bool Call(bool (ftp::TFtpClient::*request)());
    void AfterCall();
    // Why the last call failed, as the report may show it: the time limit that ran out,
    // else the server's reply or the local reason, without the password.
    QString FailureReason() const;
    // Reconnects: allowed while the run had a session once, no login was refused, no
    // time limit ran out and reconnects are left.
    bool CanReconnect() const;
    // Without a session and with a reconnect left, logs in again; `goingOn` is the line
    // that says what follows. False when there is no session.
    bool EnsureSession(const QString& goingOn);
    bool Reconnect(const QString& reason, const QString& goingOn);
    void WaitBeforeReconnect(int milliseconds);
    // A 421 ends the session: nothing more may go on it, whatever the client did.
    void EndSessionAfter421();
    // The last look at the server before the deletion (server_check.cpp): each uploaded
    // file must be held under its exact name with exactly its local size; anything else
    // is an error line, so nothing is deleted.
    void VerifyOnServer();
    bool ServerOffersMlsd();
    bool CallForCheck(bool (ftp::TFtpClient::*request)());
    // The lines of a listing of the current remote directory (MLSD, NLST), in memory;
    // nothing when the listing failed.
    std::optional<QStringList> ReadListing(bool (ftp::TFtpClient::*request)());
    // Asks the server for the size of an uploaded file: true when it equals the local
    // size, or when the server does not know SIZE (said once in the log); otherwise an
    // error line, so the file is not deleted.
    bool ArrivedWhole(const QString& name, std::int64_t localSize);
    void StopIfInterrupted() const;
    void AddressReport(QStringList body);
    void SendReport();
    void StartNextRequest(smtp::TSmtpRequest RqType, std::uint16_t ErrorCode,
                          const QString& failure);
    QString ServerReply() const;
    QDateTime Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }
    QString DeletionProblem(const QString& name) const;
    void StartReportStep(int seconds);
    void NoteReportTimeout(bool afterStop);
    void KeepUnsentReport();

    TJobView& FView;
    config::TConfigClass FConfig;
    platform::TFileListBox FFileList;
    QStringList FErrorLog;
    QString FCurrentFile;
    bool FSending = false;
    TSessionClient ftpMain;  // the first session; the only one unless more are asked for
    smtp::TSmtpCli smtpMain;
    // Each listed file as it was listed.
    QHash<QString, platform::TFileStamp> FListedStamps;
    bool FConfigurationRead = true;
    // Each file whose upload succeeded and that did not change while it was read.
    QHash<QString, platform::TFileStamp> FUploadedStamps;
    int FReportTimeLimit = kDefaultReportTimeLimit;
    std::uint32_t FReportDeadline = 0;
    QString FSendError;
    QString FSendCause;           // why the mail server could not be reached, or empty
    QString FAuthRefusal;         // the refused login's reply, or empty
    QString FMailServer;          // "host:port" of the report's server
    bool FMailTlsLogged = false;  // the protocol and cipher of the mail side are in the log
    std::function<QDateTime()> FClock;
    bool FUploading = false;      // a Put is running
    bool FSizeUnknown = false;    // the server answered SIZE with 500 or 502
    bool FReportWritten = false;  // the report body is made; the error list is final
    bool FInterrupted = false;
    std::uint32_t FStopDeadline = 0;                        // the report's end after a stop signal
    bool FReportSent = false;                               // the mail server took the report
    smtp::TSmtpRequest FReportRequest = smtp::smtpConnect;  // the request the report waits on
    bool FFinalDotSent = false;                             // ... and its final "." has gone
    int FReportStepLimit = 0;                               // the seconds of the step under way
    QString FServerLabel;                                   // "host:port" of the FTP server
    bool FSessionUp = false;                                // a login of this run succeeded
    bool FReconnectAllowed = true;  // no refused login or expired time limit since
    int FReconnects = 0;
    QList<int> FReconnectWaits = kDefaultReconnectWaits;
    QStringList FNotes;
    QString FCallError;     // the error event of the running blocking call, if any
    int FSessionCount = 0;  // 0: read from the environment when the run starts
    // The sessions besides ftpMain while the uploads run on several.
    std::vector<std::unique_ptr<TSessionClient>> FExtraSessions;
    class ParallelUpload;
};

}  // namespace job
