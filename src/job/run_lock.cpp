#include "job/run_lock.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <thread>

#include "config/user_key.h"
#include "job/state_directory.h"
#include "platform/private_directory.h"
#include "platform/regular_file_open.h"
#include "platform/whole_file.h"

namespace job {

namespace {

constexpr mode_t kRecordFileMode = 0600;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kRecordPoll{20};
// A record holds a process number and the configuration's path; nothing longer.
constexpr qint64 kRecordSizeLimit = 8192;
// The kernel's largest process number (PID_MAX_LIMIT on 64-bit systems).
constexpr qlonglong kMaxPid = 4194304;

bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

QString runRecordDirectory() {
    return quillonStateDirectory() + QStringLiteral("/running");
}

TRunLock::TRunLock(const QString& configurationName, milliseconds recordWait) {
    const platform::TRegularFileOpen opened = platform::openRegularFile(
        QFile::encodeName(configurationName).constData(), O_RDONLY | O_CLOEXEC);
    if (opened.fd < 0) {
        FOpenError = opened.notRegular ? 0 : opened.error;
        return;
    }
    struct stat st {};
    if (::fstat(opened.fd, &st) == 0)
        FRecordPath = runRecordDirectory() + QStringLiteral("/%1-%2.pid")
                                                 .arg(static_cast<qulonglong>(st.st_dev))
                                                 .arg(static_cast<qulonglong>(st.st_ino));
    if (::flock(opened.fd, LOCK_EX | LOCK_NB) == 0) {
        FFd = opened.fd;
        FState = TState::Held;
        WriteRecord(configurationName);
        return;
    }
    const int err = errno;
    ::close(opened.fd);
    if (err != EWOULDBLOCK) {
        FOpenError = err;
        return;
    }
    FState = TState::LockedByAnother;
    const auto deadline = steady_clock::now() + recordWait;
    for (;;) {
        if (const pid_t runner = RecordedRunner(); runner > 0) {
            FState = TState::RunByAnother;
            FHolderPid = runner;
            return;
        }
        if (steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(kRecordPoll);
    }
}

TRunLock::~TRunLock() {
    if (FState != TState::Held) return;
    // The record is ours while the lock is: nobody else writes it meanwhile.
    if (RecordedPid() == ::getpid()) ::unlink(QFile::encodeName(FRecordPath).constData());
    ::close(FFd);
}

// Without a record the lock still holds; a second run then names the lock only.
void TRunLock::WriteRecord(const QString& configurationName) {
    if (FRecordPath.isEmpty()) return;
    int err = 0;
    if (!platform::makePrivateDirectories(runRecordDirectory(), err)) return;
    const QByteArray record = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n' +
                              QFile::encodeName(QFileInfo(configurationName).absoluteFilePath()) +
                              '\n';
    platform::writeWholeFile(FRecordPath, record, kRecordFileMode, platform::TExisting::Replace);
}

// The process number in the record; 0 when there is none or it is damaged.
pid_t TRunLock::RecordedPid() const {
    if (FRecordPath.isEmpty()) return 0;
    QFile file(FRecordPath);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray firstLine = file.read(kRecordSizeLimit).split('\n').value(0);
    bool ok = false;
    const qlonglong pid = firstLine.toLongLong(&ok);
    return ok && pid > 0 && pid <= kMaxPid ? static_cast<pid_t>(pid) : 0;
}

// The process the record names, when it is another one that is still there; 0 for no
// record, a damaged one, or one left by a run that ended without removing it.
pid_t TRunLock::RecordedRunner() const {
    const pid_t pid = RecordedPid();
    return pid > 0 && pid != ::getpid() && processExists(pid) ? pid : 0;
}

}  // namespace job
