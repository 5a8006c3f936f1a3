// The uploads of one run on several FTP sessions at once. The first session is the one
// the run logged in with; the others log in beside it while it already sends. All of
// them live on the one event loop of the run: each starts its next request (TSessionClient::
// Begin) when its last one has ended, and the loop below looks at every session after
// each turn. A free session takes the next file in name order.
//
// What a single session does holds for each of them: a session lost mid-file (a reset,
// a close, a 421) logs in again after the run's next reconnect wait, and its file goes
// to the next free session, sent again whole; a time limit that runs out fails its file
// and allows no more reconnects. A session the server refuses at its first login (too
// many connections) only means fewer sessions. The report lists the failures by file in
// name order, whichever session sent them, so it reads as a one-session run's would.

#include <QMap>
#include <QSet>
#include <algorithm>
#include <deque>

#include "ftp/ftp_reply_codes.h"
#include "job/failure_cause.h"
#include "job/ftp_job.h"
#include "job/report_text.h"
#include "platform/event_loop.h"

namespace job {

namespace {

constexpr int kLoopPassMs = 1000;  // one wait for input, at most
constexpr int kServiceNotAvailable = 421;
const QString kTlsFailurePrefix = QStringLiteral("TLS: ");
const QString kNotConnected = QStringLiteral("FTP component not connected");
const QString kSessionNotOpened =
    QStringLiteral("Session %1 could not log in (%2); the batch goes on with fewer sessions.");
const QString kSessionEnded = QStringLiteral("Session %1 has ended (%2).");
const QString kSessionLost = QStringLiteral(
    "Session %1 lost its connection (%2); it logs in again after %3 s if files are left.");

}  // namespace

class TFtpJob::ParallelUpload {
  public:
    explicit ParallelUpload(TFtpJob& job) : job(job) {}
    ~ParallelUpload() { Close(); }
    ParallelUpload(const ParallelUpload&) = delete;
    ParallelUpload& operator=(const ParallelUpload&) = delete;

    void Run();

  private:
    enum class Step { Idle, Connecting, Typing, Entering, Uploading, Waiting, Gone };
    struct Session {
        TSessionClient* client = nullptr;
        int number = 0;  // from 1, as the log shows it
        Step step = Step::Idle;
        int file = -1;  // the index of the file it sends
        std::uint32_t reconnectAt = 0;
        bool reconnecting = false;  // its login is a reconnect of the run
        int wait = 0;               // the milliseconds of its reconnect wait
        QString lossReason;         // what ended its last connection
        QString cutFile;            // the file whose loss made it reconnect
        QString callError;          // the error event of its running request
    };

    static Session sessionOf(TSessionClient* client, int number) {
        Session s;
        s.client = client;
        s.number = number;
        return s;
    }
    void Open();
    void Attach(Session& s);
    void Close();
    void Advance(Session& s);
    void StartUpload(Session& s);
    void UploadEnded(Session& s, TSessionClient::Outcome outcome);
    void LoginStepEnded(Session& s, TSessionClient::Outcome outcome);
    void LoginFailed(Session& s);
    void ScheduleReconnect(Session& s, const QString& reason);
    void StartReconnect(Session& s);
    void End(Session& s, const QString& why);
    // Records the two report lines of a file that did not arrive: its name, and why.
    void NoteFailedFile(int file, const QString& reason);
    bool Finished() const;
    bool AnySessionLeft() const;
    int NextWaitMs() const;
    QString Reason(const Session& s) const;
    void Log(const Session& s, const QString& line) const;

    TFtpJob& job;
    QStringList names;
    std::deque<int> pending;       // files not started, or cut and to be sent again
    QMap<int, QStringList> lines;  // the report lines of each file, by its index
    std::vector<Session> sessions;
    QString lastLoss;   // why the last session was lost
    QSet<int> started;  // files the progress bar counted already
};

void TFtpJob::UploadInParallel() {
    ParallelUpload upload(*this);
    upload.Run();
}

void TFtpJob::ParallelUpload::Run() {
    for (const QString& name : job.FFileList.Items())
        if (!name.isEmpty()) names << name;
    for (int i = 0; i < names.size(); ++i) pending.push_back(i);
    Open();
    while (!Finished()) {
        job.StopIfInterrupted();
        for (Session& s : sessions) Advance(s);
        if (Finished()) break;
        platform::waitForInput(NextWaitMs());
        platform::processMessages();
    }
    job.FUploading = false;
    // What no session could send any more fails with the reason of the last loss.
    while (!pending.empty()) {
        const int file = pending.front();
        pending.pop_front();
        NoteFailedFile(file, lastLoss.isEmpty() ? kNotConnected : lastLoss);
    }
    for (auto it = lines.constBegin(); it != lines.constEnd(); ++it) job.FErrorLog << it.value();
}

// The first session is the run's own; the others are made like it and log in now.
void TFtpJob::ParallelUpload::Open() {
    sessions.push_back(sessionOf(&job.ftpMain, 1));
    const TSessionClient& first = job.ftpMain;
    // More sessions than files would only log in and quit.
    const int count = std::min<int>(job.FSessionCount, std::max<int>(1, names.size()));
    for (int number = 2; number <= count; ++number) {
        auto client = std::make_unique<TSessionClient>();
        ApplyFixedFtpSettings(*client);
        client->SetTimeout(first.Timeout());
        client->SetFinalReplyTimeout(first.FinalReplyTimeout());
        client->SetHostName(first.HostName());
        client->SetPort(first.Port());
        client->SetTlsMode(first.TlsMode());
        client->SetTrustedDirectory(first.TrustedDirectory());
        client->SetUserName(first.UserName());
        client->SetPassWord(first.PassWord());
        client->SetPassiveMode(first.PassiveMode());
        sessions.push_back(sessionOf(client.get(), number));
        job.FExtraSessions.push_back(std::move(client));
    }
    for (Session& s : sessions) Attach(s);
    for (Session& s : sessions) {
        if (s.number == 1) continue;
        s.step = Step::Connecting;
        s.client->Begin(&ftp::TCustomFtpCli::ConnectAsync);
    }
}

// The log tells the sessions apart by their number. Progress is drawn, but the loop runs
// the events, not the handler.
void TFtpJob::ParallelUpload::Attach(Session& s) {
    const QString prefix = QStringLiteral("[%1] ").arg(s.number);
    s.client->OnDisplay = [this, prefix](ftp::TCustomFtpCli*, QString& msg) {
        job.FView.AddLogLine(prefix + msg);
    };
    const int index = s.number - 1;
    s.client->OnError = [this, index](ftp::TCustomFtpCli*, QString& msg) {
        Session& self = sessions[static_cast<std::size_t>(index)];
        self.callError = msg;
        if (self.step == Step::Uploading && self.file >= 0) lines[self.file] << msg;
    };
    s.client->OnLargeProgress = [this](ftp::TCustomFtpCli*, std::int64_t count, bool&) {
        job.FView.ShowTransferProgress(count);
    };
}

// The other sessions say goodbye and go; the first one is the run's again, for the last
// look and its QUIT.
void TFtpJob::ParallelUpload::Close() {
    std::vector<Session*> quitting;
    for (Session& s : sessions) {
        if (s.number == 1) continue;
        if (s.client->Busy() || s.client->State() != ftp::fssReady) s.client->Abort();
        if (s.client->Connected() && !job.FInterrupted) {
            s.client->Begin(&ftp::TCustomFtpCli::QuitAsync);
            quitting.push_back(&s);
        }
    }
    // Each QUIT has the session's own time limit; the loop is bounded by it.
    while (std::any_of(quitting.begin(), quitting.end(), [](Session* s) {
        return s->client->Poll() == TSessionClient::Outcome::Running;
    })) {
        platform::waitForInput(kLoopPassMs);
        platform::processMessages();
    }
    Session& first = sessions.front();
    if (first.step != Step::Idle && first.step != Step::Gone &&
        (first.client->Busy() || first.client->State() != ftp::fssReady))
        first.client->Abort();
    for (Session& s : sessions) {
        s.client->OnDisplay = nullptr;
        s.client->OnError = nullptr;
        s.client->OnLargeProgress = nullptr;
    }
    job.AttachClientEvents();
    job.FExtraSessions.clear();
    sessions.clear();
}

void TFtpJob::ParallelUpload::Advance(Session& s) {
    switch (s.step) {
        case Step::Idle:
            if (!pending.empty()) StartUpload(s);
            return;
        case Step::Uploading:
            if (const auto outcome = s.client->Poll(); outcome != TSessionClient::Outcome::Running)
                UploadEnded(s, outcome);
            return;
        case Step::Connecting:
        case Step::Typing:
        case Step::Entering:
            if (const auto outcome = s.client->Poll(); outcome != TSessionClient::Outcome::Running)
                LoginStepEnded(s, outcome);
            return;
        case Step::Waiting:
            if (job.FInterrupted) return;
            if (static_cast<std::int32_t>(platform::tickCount() - s.reconnectAt) < 0) return;
            StartReconnect(s);
            return;
        case Step::Gone:
            return;
    }
}

void TFtpJob::ParallelUpload::StartUpload(Session& s) {
    s.file = pending.front();
    pending.pop_front();
    const QString& name = names.at(s.file);
    lines.remove(s.file);
    job.FCurrentFile = name;
    job.FUploading = true;
    s.client->SetLocalFileName(name);
    s.client->SetHostFileName(name);
    job.FView.SetCurrentFileName(printableLine(name));
    job.FView.SetBytesTransferred(QString());
    if (!started.contains(s.file)) {
        started.insert(s.file);
        job.FView.StepJobProgress();
    }
    s.callError.clear();
    s.step = Step::Uploading;
    s.client->Begin(&ftp::TCustomFtpCli::PutAsync);
}

void TFtpJob::ParallelUpload::UploadEnded(Session& s, TSessionClient::Outcome outcome) {
    const int file = s.file;
    s.file = -1;
    s.step = Step::Idle;
    if (outcome == TSessionClient::Outcome::Succeeded) {
        if (const std::optional<QString> problem = job.RecordUpload(names.at(file)))
            lines[file] << *problem;
        return;
    }
    const QString reason = Reason(s);
    TSessionClient& client = *s.client;
    // A server that stalled once is not waited for again: the file fails, no session
    // of the run reconnects any more.
    if (!client.TimeLimitText().isEmpty()) {
        Log(s, client.TimeLimitText());
        job.FReconnectAllowed = false;
        NoteFailedFile(file, reason);
        if (!client.Connected()) End(s, reason);
        return;
    }
    if (client.ReplyCode() == kServiceNotAvailable && client.Connected()) client.Abort();
    if (client.Connected()) {
        NoteFailedFile(file, reason);
        return;
    }
    // Cut with its session: the next free session sends it again whole. What is left of
    // the cut upload goes first: its data connection, and the local file, which it holds
    // open (and locked) until its request has wound down.
    client.Abort();
    lines.remove(file);
    pending.push_front(file);
    lastLoss = reason;
    s.cutFile = names.at(file);
    ScheduleReconnect(s, reason);
}

// The session waits as the run's next reconnect would. A reconnect counts, and is a
// line of the report, only once it is made: when the other sessions have sent every
// file by the end of the wait, nobody needs this session, and it ends.
void TFtpJob::ParallelUpload::ScheduleReconnect(Session& s, const QString& reason) {
    if (!job.CanReconnect()) {
        End(s, reason);
        return;
    }
    s.wait = job.FReconnectWaits.at(job.FReconnects);
    s.lossReason = reason;
    Log(s, kSessionLost.arg(s.number).arg(reason).arg(
               QString::number(s.wait / double(kMillisecondsPerSecond))));
    s.step = Step::Waiting;
    s.reconnecting = true;
    s.reconnectAt = platform::tickCount() + static_cast<std::uint32_t>(s.wait);
}

void TFtpJob::ParallelUpload::StartReconnect(Session& s) {
    if (pending.empty() || !job.CanReconnect()) {
        End(s, s.lossReason);
        return;
    }
    ++job.FReconnects;
    const QString line = kReconnecting.arg(job.FServerLabel, s.lossReason)
                             .arg(QString::number(s.wait / double(kMillisecondsPerSecond)))
                             .arg(job.FReconnects)
                             .arg(job.FReconnectWaits.size());
    Log(s, line);
    job.FNotes << line;
    s.step = Step::Connecting;
    s.callError.clear();
    s.client->Begin(&ftp::TCustomFtpCli::ConnectAsync);
}

// Connect, TYPE I, CWD: a session is ready for files only after all three, as the first
// one was. Under a TLS setting it is only used with PROT P in force.
void TFtpJob::ParallelUpload::LoginStepEnded(Session& s, TSessionClient::Outcome outcome) {
    TSessionClient& client = *s.client;
    const bool ok = outcome == TSessionClient::Outcome::Succeeded;
    if (s.step == Step::Connecting) {
        if (!ok || (client.TlsMode() != ftp::ftpTlsNone && !client.DataProtected())) {
            LoginFailed(s);
            return;
        }
        s.step = Step::Typing;
        client.Begin(&ftp::TCustomFtpCli::TypeSetAsync);
        return;
    }
    if (!ok) {
        // The first session got TYPE I and CWD; a session that does not is left out.
        if (!client.TimeLimitText().isEmpty()) {
            Log(s, client.TimeLimitText());
            job.FReconnectAllowed = false;
        }
        if (client.Connected()) client.Abort();
        End(s, Reason(s));
        return;
    }
    const QString remoteDirectory = job.FConfig.FTPRemoteDirectory();
    if (s.step == Step::Typing && !remoteDirectory.isEmpty()) {
        s.step = Step::Entering;
        client.SetHostDirName(remoteDirectory);
        client.Begin(&ftp::TCustomFtpCli::CwdAsync);
        return;
    }
    if (s.reconnecting) {
        const QString line = kReconnected.arg(job.FServerLabel, s.cutFile);
        Log(s, line);
        job.FNotes << line;
        s.reconnecting = false;
    }
    s.step = Step::Idle;
}

// A session the server does not take at its first login (421, 530 "too many
// connections", a refused connection) is one session less, never a failed file. A
// reconnect that finds the server not back yet waits for the next wait; one that is
// refused, fails its TLS or runs out of time ends the reconnects, as on one session.
void TFtpJob::ParallelUpload::LoginFailed(Session& s) {
    TSessionClient& client = *s.client;
    const QString cause =
        client.TimeLimitText().isEmpty() ? connectFailureReason(Reason(s)) : client.TimeLimitText();
    if (!client.TimeLimitText().isEmpty()) Log(s, client.TimeLimitText());
    const bool answered = client.Connected();
    if (answered) client.Abort();
    if (!s.reconnecting) {
        Log(s, kSessionNotOpened.arg(s.number).arg(cause));
        s.step = Step::Gone;
        return;
    }
    if (answered || cause.startsWith(kTlsFailurePrefix) || !client.TimeLimitText().isEmpty())
        job.FReconnectAllowed = false;
    lastLoss = cause;
    if (job.CanReconnect()) {
        ScheduleReconnect(s, cause);
        return;
    }
    End(s, cause);
    if (!AnySessionLeft()) job.FErrorLog << kFtpConnectFailed.arg(job.FServerLabel, cause);
}

void TFtpJob::ParallelUpload::End(Session& s, const QString& why) {
    Log(s, kSessionEnded.arg(s.number).arg(why));
    s.step = Step::Gone;
}

void TFtpJob::ParallelUpload::NoteFailedFile(int file, const QString& reason) {
    lines[file] << kFileNotTransferred.arg(names.at(file)) << kFailureReason.arg(reason);
}

// Done when every file is sent or failed, or when no session is left to send the rest.
// A session's first login is not waited for when nothing is left to send, nor a
// reconnect's wait; a reconnect under way is, so its report line says how it ended.
bool TFtpJob::ParallelUpload::Finished() const {
    for (const Session& s : sessions) {
        if (s.step == Step::Uploading) return false;
        const bool loggingIn =
            s.step == Step::Connecting || s.step == Step::Typing || s.step == Step::Entering;
        if (loggingIn && s.reconnecting) return false;
    }
    return pending.empty() || !AnySessionLeft();
}

bool TFtpJob::ParallelUpload::AnySessionLeft() const {
    return std::any_of(sessions.begin(), sessions.end(),
                       [](const Session& s) { return s.step != Step::Gone; });
}

// A reconnect wait that ends sooner than a pass shortens it.
int TFtpJob::ParallelUpload::NextWaitMs() const {
    int wait = kLoopPassMs;
    for (const Session& s : sessions) {
        if (s.step != Step::Waiting) continue;
        const auto left = static_cast<std::int32_t>(s.reconnectAt - platform::tickCount());
        wait = std::clamp<int>(left, 0, wait);
    }
    return wait;
}

QString TFtpJob::ParallelUpload::Reason(const Session& s) const {
    const TSessionClient& client = *s.client;
    if (!client.TimeLimitText().isEmpty()) return client.TimeLimitText();
    const QString serverReply =
        client.ErrorMessage().isEmpty() ? client.ReplyLine() : client.ErrorMessage();
    const QString reply =
        withoutSecret(serverReply.isEmpty() ? s.callError : serverReply, job.FConfig.FTPPassword());
    return reply.isEmpty() ? QStringLiteral("no reply") : reply;
}

void TFtpJob::ParallelUpload::Log(const Session& s, const QString& line) const {
    job.FView.AddLogLine(QStringLiteral("[%1] ").arg(s.number) + line);
}

}  // namespace job
