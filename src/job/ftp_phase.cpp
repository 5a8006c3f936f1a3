// The FTP phase of a batch: log in, enter the remote directory, upload every listed
// local file under its own name, quit. Each failure becomes one error line; an error
// that ends the phase early is caught here and becomes its line too. A session lost
// between or during uploads is made again a few times (see Reconnect).

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "config/user_key.h"
#include "ftp/ftp_reply_codes.h"
#include "job/failure_cause.h"
#include "job/ftp_job.h"
#include "job/host_port.h"
#include "job/report_text.h"
#include "job/session_count.h"
#include "job/stop_signal.h"
#include "platform/event_loop.h"
#include "platform/reply_lines.h"

namespace job {

namespace {

const QString kFtpService = QStringLiteral("ftp");
constexpr int kFtpWellKnownPort = 21;
// Replies from the 4yz class on refuse what was asked.
constexpr int kFirstRefusalCode = platform::firstCodeOf(platform::rcTransientNegative);

// An error that ends the FTP phase; its text is the error line.
class JobError : public std::runtime_error {
  public:
    explicit JobError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// A step after a reconnect refused what the files need (TYPE I, CWD); its line is
// written and QUIT sent.
struct SessionRefused {};

constexpr int kReconnectWaitPassMs = 250;
// 421 Service not available, closing control connection.
constexpr int kServiceNotAvailable = 421;
// How the client's failure texts of a TLS handshake begin ("TLS: certificate refused").
const QString kTlsFailurePrefix = QStringLiteral("TLS: ");

}  // namespace

void TFtpJob::RunFtpPhase(const QString& ConfigurationName) {
    // Read first, so an ignored value is named whatever happens to the run.
    if (FSessionCount <= 0) FSessionCount = requestedSessionCount();
    try {
        FView.ShowStatus();
        FConfig.FileName = ConfigurationName;
        if (!FConfig.Load()) throw JobError(kConfigNotFound.arg(ConfigurationName));
        // Without its settings there is no server to upload to and no address to mail a
        // report to, so the run says why through ShowError and ends there.
        if (!FConfig.ReadProblem().isEmpty()) {
            FConfigurationRead = false;
            FView.ShowError(kConfigUnreadable.arg(ConfigurationName, FConfig.ReadProblem()));
            return;
        }
        // The problem text names the password and the reason, never the password itself.
        if (!FConfig.PasswordProblem().isEmpty()) FErrorLog << FConfig.PasswordProblem();

        // "ftpes://" and "ftps://" ask for TLS; the login then puts it in place before
        // USER and fails rather than go on in plain text.
        const ServerSetting setting = ftpServerSetting(FConfig.FTPHostName(), kFtpService);
        const HostPort& server = setting.server;
        ftpMain.SetHostName(server.host);
        ftpMain.SetPort(server.port);
        ftpMain.SetTlsMode(setting.tls == TlsChoice::Explicit   ? ftp::ftpTlsExplicit
                           : setting.tls == TlsChoice::Implicit ? ftp::ftpTlsImplicit
                                                                : ftp::ftpTlsNone);
        ftpMain.SetUserName(FConfig.FTPUserName());
        ftpMain.SetPassWord(FConfig.FTPPassword());
        ftpMain.SetPassiveMode(FConfig.PassiveMode());
        FServerLabel = serverLabel(server, kFtpService, kFtpWellKnownPort);
        const bool loggedIn = Call(&ftp::TFtpClient::Connect);
        if (!loggedIn) NoteConnectFailure(FServerLabel);
        // Under a TLS setting a refused PBSZ or PROT P leaves a session whose data
        // connections would go in clear: nothing is sent on it.
        if (ftpMain.TlsMode() != ftp::ftpTlsNone && ftpMain.Connected() &&
            !ftpMain.DataProtected()) {
            ftpMain.Quit();
            return;
        }
        if (!PrepareSession(loggedIn)) return;
        FSessionUp = loggedIn;

        ListLocalDirectory();
        if (FSessionCount > 1)
            UploadInParallel();
        else
            UploadListedFiles();
        // Deletion comes after QUIT, in the report phase; what the server holds is
        // looked at here, as late as the session allows.
        if (FConfig.DeleteLocalFiles() && FErrorLog.isEmpty()) VerifyOnServer();
        ftpMain.Quit();
    } catch (const SessionRefused&) {
        // Its line is written; the session has ended.
    } catch (const JobInterrupted&) {
        // Nothing more goes to the server: the connection was dropped with the transfer.
    } catch (const std::exception& e) {
        FErrorLog << QString::fromStdString(e.what());
    }
}

// Without a connection every later request says only "FTP component not connected",
// and after a refused login every upload only fails: the cause goes before those lines.
// A login that ended without a refusal (202, "superfluous") is a session all the same.
void TFtpJob::NoteConnectFailure(const QString& server) {
    if (!ftpMain.Connected()) {
        const QString reason = ftpMain.TimeLimitText().isEmpty()
                                   ? connectFailureReason(FailureReason())
                                   : ftpMain.TimeLimitText();
        FErrorLog << kFtpConnectFailed.arg(server, reason);
    } else if (ftpMain.TlsMode() != ftp::ftpTlsNone && !ftpMain.DataProtected()) {
        FErrorLog << kTlsNotInPlace.arg(server, FailureReason());
    } else if (ftpMain.ReplyCode() >= kFirstRefusalCode) {
        FErrorLog << kFtpLoginRefused.arg(server, ftpMain.UserName(), FailureReason());
    } else if (!FCallError.isEmpty()) {
        // The client stopped the login itself ("Password empty" after a 331): no session,
        // though no reply refused one.
        FErrorLog << kFtpLoginRefused.arg(server, ftpMain.UserName(), FCallError);
    }
}

// A failed login is not examined: without a session every upload fails and says so.
// Once logged in, a refused TYPE or CWD ends the phase instead, because the files would
// otherwise arrive converted or in the wrong directory, and the run would report success
// and delete the originals. TYPE I also goes out after a login that looked refused while
// the connection stands: a server may answer PASS with 202 ("superfluous"), and its
// session must not stay in ASCII.
bool TFtpJob::PrepareSession(bool loggedIn) {
    if (ftpMain.Connected()) {
        const bool binary = SetBinaryType();
        if (!binary && loggedIn) {
            FErrorLog << kTypeFailed.arg(FailureReason());
            ftpMain.Quit();
            return false;
        }
    }
    const QString remoteDirectory = FConfig.FTPRemoteDirectory();
    if (!remoteDirectory.isEmpty()) {
        ftpMain.SetHostDirName(remoteDirectory);
        const bool entered = Call(&ftp::TFtpClient::Cwd);
        if (!entered && loggedIn) {
            FErrorLog << kCwdFailed.arg(remoteDirectory, FailureReason());
            ftpMain.Quit();
            return false;
        }
    }
    return true;
}

bool TFtpJob::SetBinaryType() {
    FCallError.clear();
    const bool set = ftpMain.RunAndWait(&ftp::TCustomFtpCli::TypeSetAsync);
    AfterCall();
    return set;
}

// Lists the local directory and makes it the current directory, so the uploads and the
// deletion use bare names. An empty setting would list whatever directory is current,
// the one holding the configuration files, so it ends the phase instead.
//
// The configuration being run, with its protected passwords, and the key that opens
// them are never sent nor deleted, even when the local directory holds them (a setting
// of "." is enough): uploaded, they would sit on the server; deleted, every later run
// would stop at "configuration file does not exist" and mail nothing. They are found by
// identity, so another name or a link to them is left out too, and before the listing
// moves the current directory, against which the configuration name is resolved.
void TFtpJob::ListLocalDirectory() {
    const QString directory = FConfig.LocalDirectory();
    if (directory.isEmpty()) throw JobError(kNoLocalDirectory);
    const std::optional<platform::FileIdentity> configuration =
        platform::fileIdentity(FConfig.FileName);
    const std::optional<platform::FileIdentity> key =
        platform::fileIdentity(config::userKeyFilePath());
    std::vector<platform::FileIdentity> own;
    for (const auto& identity : {configuration, key})
        if (identity) own.push_back(*identity);
    FFileList.SetLeftOut(std::move(own));

    try {
        FFileList.SetDirectory(directory);
    } catch (const platform::EInOutError& e) {
        // The system's text alone does not say which directory it means.
        FErrorLog << kLocalDirectoryCause.arg(directory, QString::fromStdString(e.what()));
        throw;
    }
    for (const QString& name : FFileList.LeftOut()) {
        const bool isConfiguration = platform::fileIdentity(name) == configuration;
        FView.AddLogLine((isConfiguration ? kConfigurationLeftOut : kKeyLeftOut).arg(name));
    }
    // What each file looked like when it was listed (the listing's own stat): an upload
    // is whole only when the file still looks the same at its end.
    FListedStamps = FFileList.Stamps();
    FView.SetJobRange(FFileList.Count());
}

void TFtpJob::UploadListedFiles() {
    const QStringList names = FFileList.Items();
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        FCurrentFile = name;
        ftpMain.SetLocalFileName(name);
        ftpMain.SetHostFileName(name);
        FView.SetCurrentFileName(printableLine(name));
        FView.SetBytesTransferred(QString());
        FView.StepJobProgress();
        platform::processMessages();
        StopIfInterrupted();
        QString reason;
        if (!SendFile(name, reason)) {
            FErrorLog << kFileNotTransferred.arg(name) << kFailureReason.arg(reason);
            continue;
        }
        if (const std::optional<QString> problem = RecordUpload(name)) FErrorLog << *problem;
    }
}

std::optional<QString> TFtpJob::RecordUpload(const QString& name) {
    // A file that changed between its listing and the end of its upload (its writer
    // was not done) was sent in a state nobody can name: the server may hold a
    // cut-off copy, so the run is not a success and nothing is deleted.
    const std::optional<platform::TFileStamp> after = platform::fileStamp(name);
    const auto listed = FListedStamps.constFind(name);
    if (listed == FListedStamps.constEnd() || !after || *listed != *after)
        return kChangedWhileUploaded.arg(name);
    FUploadedStamps.insert(name, *after);
    return std::nullopt;
}

// A cut-off upload whose session is gone is sent again whole on a new session; one
// that failed while the session stands (a refusal, a full disk) is not.
bool TFtpJob::SendFile(const QString& name, QString& reason) {
    FUploading = true;
    const bool sent =
        CallOnSession(&ftp::TFtpClient::Put, kReconnectedBetweenFiles.arg(FServerLabel, name),
                      kReconnected.arg(FServerLabel, name), reason);
    FUploading = false;
    return sent;
}

bool TFtpJob::CallOnSession(bool (ftp::TFtpClient::*request)(), const QString& afterLoss,
                            const QString& afterCut, QString& reason) {
    EnsureSession(afterLoss);
    for (;;) {
        if (Call(request)) return true;
        // What cut the request, before a reconnect's own replies replace it.
        reason = FailureReason();
        EndSessionAfter421();
        if (ftpMain.Connected() || !CanReconnect()) return false;
        if (!Reconnect(reason, afterCut)) return false;
    }
}

bool TFtpJob::Call(bool (ftp::TFtpClient::*request)()) {
    FCallError.clear();
    const bool done = (ftpMain.*request)();
    AfterCall();
    return done;
}

void TFtpJob::AfterCall() {
    StopIfInterrupted();
    if (ftpMain.TimeLimitText().isEmpty()) return;
    FView.AddLogLine(ftpMain.TimeLimitText());
    FReconnectAllowed = false;
}

QString TFtpJob::FailureReason() const {
    if (!ftpMain.TimeLimitText().isEmpty()) return ftpMain.TimeLimitText();
    // A request refused before it reached the server ("FTP component not connected")
    // left its reason only with the error event.
    const QString reply =
        withoutSecret(ServerReply().isEmpty() ? FCallError : ServerReply(), FConfig.FTPPassword());
    return reply.isEmpty() ? QStringLiteral("no reply") : reply;
}

// A server that stalled once is not waited for again, and a refused login will be
// refused again: only a connection that broke is made anew.
bool TFtpJob::CanReconnect() const {
    return FSessionUp && FReconnectAllowed && !FInterrupted && FReconnects < FReconnectWaits.size();
}

bool TFtpJob::EnsureSession(const QString& goingOn) {
    if (ftpMain.Connected()) return true;
    if (!CanReconnect()) return false;
    return Reconnect(kConnectionClosed, goingOn);
}

// Each reconnect is said in the log and in the report, with what cut the session. The
// new session gets what the first one got: TYPE I and the remote directory. A server
// that is not back yet (the connection refused, reset) is tried again after the next
// wait; one that answers and refuses the login, a TLS failure (a certificate) or a time
// limit that ran out ends the reconnects, since waiting would not change them.
bool TFtpJob::Reconnect(const QString& reason, const QString& goingOn) {
    QString cause = reason;
    while (CanReconnect()) {
        const int wait = FReconnectWaits.at(FReconnects++);
        const QString line = kReconnecting.arg(FServerLabel, cause)
                                 .arg(QString::number(wait / double(kMillisecondsPerSecond)))
                                 .arg(FReconnects)
                                 .arg(FReconnectWaits.size());
        FView.AddLogLine(line);
        FNotes << line;
        WaitBeforeReconnect(wait);
        StopIfInterrupted();
        const bool loggedIn = Call(&ftp::TFtpClient::Connect);
        if (loggedIn && (ftpMain.TlsMode() == ftp::ftpTlsNone || ftpMain.DataProtected())) {
            if (!PrepareSession(true)) throw SessionRefused();
            FView.AddLogLine(goingOn);
            FNotes << goingOn;
            return true;
        }
        cause = ftpMain.TimeLimitText().isEmpty() ? connectFailureReason(FailureReason())
                                                  : ftpMain.TimeLimitText();
        if (ftpMain.Connected() || cause.startsWith(kTlsFailurePrefix)) {
            NoteConnectFailure(FServerLabel);
            FReconnectAllowed = false;
            if (ftpMain.Connected()) ftpMain.Quit();
            return false;
        }
    }
    FErrorLog << kFtpConnectFailed.arg(FServerLabel, cause);
    return false;
}

// The wait runs the event loop, so a stop signal ends it at once.
void TFtpJob::WaitBeforeReconnect(int milliseconds) {
    const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(milliseconds);
    for (;;) {
        const auto left = static_cast<std::int32_t>(end - platform::tickCount());
        if (left <= 0 || FInterrupted) return;
        platform::waitForInput(std::min<std::int32_t>(left, kReconnectWaitPassMs));
        platform::processMessages();
    }
}

void TFtpJob::EndSessionAfter421() {
    if (ftpMain.ReplyCode() == kServiceNotAvailable && ftpMain.Connected()) ftpMain.Abort();
}

QString TFtpJob::ServerReply() const {
    return ftpMain.ErrorMessage().isEmpty() ? ftpMain.ReplyLine() : ftpMain.ErrorMessage();
}

}  // namespace job
