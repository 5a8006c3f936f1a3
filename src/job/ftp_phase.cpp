// The FTP phase of a batch: log in, enter the remote directory, upload every listed
// local file under its own name, quit. Each failure becomes one error line; an error
// that ends the phase early is caught here and becomes its line too.

#include <stdexcept>
#include <vector>

#include "config/user_key.h"
#include "ftp/ftp_reply_codes.h"
#include "job/failure_cause.h"
#include "job/ftp_job.h"
#include "job/host_port.h"
#include "job/report_text.h"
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

// A stop signal ended the FTP phase; its line is written already.
struct JobInterrupted {};

}  // namespace

void TFtpJob::RunFtpPhase(const QString& ConfigurationName) {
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
        // A failed login is not examined: without a session every upload fails and says
        // so. Once logged in, a refused TYPE or CWD ends the phase instead, because the
        // files would otherwise arrive converted or in the wrong directory, and the run
        // would report success and delete the originals. TYPE I also goes out after a
        // login that looked refused while the connection stands: a server may answer
        // PASS with 202 ("superfluous"), and its session must not stay in ASCII.
        const bool loggedIn = ftpMain.Connect();
        StopIfInterrupted();
        if (!loggedIn) NoteConnectFailure(serverLabel(server, kFtpService, kFtpWellKnownPort));
        if (ftpMain.Connected()) {
            const bool binary = SetBinaryType();
            StopIfInterrupted();
            if (!binary && loggedIn) {
                FErrorLog << kTypeFailed.arg(ServerReply());
                ftpMain.Quit();
                return;
            }
        }

        const QString remoteDirectory = FConfig.FTPRemoteDirectory();
        if (!remoteDirectory.isEmpty()) {
            ftpMain.SetHostDirName(remoteDirectory);
            const bool entered = ftpMain.Cwd();
            StopIfInterrupted();
            if (!entered && loggedIn) {
                FErrorLog << kCwdFailed.arg(remoteDirectory, ServerReply());
                ftpMain.Quit();
                return;
            }
        }

        ListLocalDirectory();
        UploadListedFiles();
        ftpMain.Quit();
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
    if (!ftpMain.Connected())
        FErrorLog << kFtpConnectFailed.arg(server, connectFailureReason(ftpMain.ErrorMessage()));
    else if (ftpMain.ReplyCode() >= kFirstRefusalCode)
        FErrorLog << kFtpLoginRefused.arg(server, ftpMain.UserName(), ServerReply());
}

bool TFtpJob::SetBinaryType() {
    return ftpMain.RunAndWait(&ftp::TCustomFtpCli::TypeSetAsync);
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
    // What each file looked like when it was listed: an upload is whole only when the
    // file still looks the same at its end.
    FListedStamps.clear();
    for (const QString& name : FFileList.Items())
        if (const std::optional<FileStamp> stamp = fileStamp(name))
            FListedStamps.insert(name, *stamp);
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
        FUploading = true;
        const bool sent = ftpMain.Put();
        FUploading = false;
        StopIfInterrupted();
        if (!sent) {
            FErrorLog << kFileNotTransferred.arg(name);
            continue;
        }
        // A file that changed between its listing and the end of its upload (its writer
        // was not done) was sent in a state nobody can name: the server may hold a
        // cut-off copy, so the run is not a success and nothing is deleted.
        const std::optional<FileStamp> after = fileStamp(name);
        const auto listed = FListedStamps.constFind(name);
        if (listed == FListedStamps.constEnd() || !after || *listed != *after) {
            FErrorLog << kChangedWhileUploaded.arg(name);
            continue;
        }
        if (FConfig.DeleteLocalFiles() && !ArrivedWhole(name, after->size)) continue;
        FUploadedStamps.insert(name, *after);
    }
}

// A 226 says the server's side of the transfer ended well, not that the file it keeps
// is whole: a full disk or a quota can cut it short on some servers. Before a local
// file may be deleted, the size the server holds must be the size that was sent.
bool TFtpJob::ArrivedWhole(const QString& name, std::int64_t localSize) {
    if (FSizeUnknown) return true;
    ftpMain.SetHostFileName(name);
    const bool answered = ftpMain.Size();
    StopIfInterrupted();
    if (answered) {
        if (ftpMain.RemoteSize() == localSize) return true;
        FErrorLog << kArrivedIncomplete.arg(name).arg(ftpMain.RemoteSize()).arg(localSize);
        return false;
    }
    // The component's own failures use 500 too, but they drop the connection; a server
    // that does not know the command answers and stays.
    const int code = ftpMain.ReplyCode();
    if (ftpMain.Connected() &&
        (code == ftp::reply::kSyntaxError || code == ftp::reply::kCommandNotImplemented)) {
        FSizeUnknown = true;
        FView.AddLogLine(kSizeUnknown);
        return true;
    }
    FErrorLog << kSizeNotVerified.arg(name, ServerReply());
    return false;
}

// A stop asked for from outside: a service manager's SIGTERM, a Ctrl-C, a closed
// terminal. The running transfer is aborted, which resets its data connection, so the
// server sees the upload cut off instead of a whole file; the line makes the run a
// failure, so nothing is deleted; and the report still goes out, within a short time.
void TFtpJob::Interrupt(const QString& signalName) {
    if (FInterrupted) return;
    FInterrupted = true;
    FStopDeadline = platform::tickCount() + kStoppedReportTimeLimit * kMillisecondsPerSecond;
    const QString line = FUploading ? kInterruptedWhileSending.arg(signalName, FCurrentFile)
                                    : kInterrupted.arg(signalName);
    FView.AddLogLine(line);
    // Once the report is written, it says what the batch did; the stop only shortens
    // the time it may take to go out.
    if (FReportWritten) return;
    FErrorLog << line;
    if (ftpMain.Connected() || ftpMain.State() != ftp::fssReady) ftpMain.Abort();
}

void TFtpJob::StopIfInterrupted() const {
    if (FInterrupted) throw JobInterrupted();
}

QString TFtpJob::ServerReply() const {
    return ftpMain.ErrorMessage().isEmpty() ? ftpMain.ReplyLine() : ftpMain.ErrorMessage();
}

}  // namespace job
