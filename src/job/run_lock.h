#pragma once
// One run per configuration at a time. Two runs of one configuration (cron starting the
// next night's run while the last still sends, or someone starting one by hand) would
// upload the same files side by side: one run's STOR truncates what the other has just
// checked, and that one then deletes a local file the server no longer holds whole.
//
// So a run holds its configuration file locked from before it is read until the run
// has ended, and a second run finds the lock and ends at once, touching nothing. The
// lock is flock(2) on an open file description of the configuration, taken without
// waiting. flock and not fcntl(F_SETLK), because the run opens the file again to read
// it (and the listing looks at it): an fcntl lock belongs to the process and the file,
// and closing any descriptor of that file would drop it, while a flock belongs to the
// open file description it was taken on and stays until that one is closed. The reading
// goes through a duplicate of this description (config::TConfigClass::LockedDescriptor),
// because a second description of the same file would conflict with the run's own lock.
//
// A lock alone does not say who holds it, so the run that holds it writes its process
// number beside its state ($XDG_STATE_HOME/quillon/running/<device>-<inode>.pid, keyed
// like the lock by the file itself, so every name and link of it finds the same
// record), and removes it when it ends. A lock held without such a record (the editor
// saving the file, another tool) is named as a lock held by another process.

#include <sys/types.h>

#include <QString>
#include <chrono>

namespace job {

// What a second run of a configuration says on standard error before it ends.
inline const QString kRunByAnother =
    QStringLiteral("Configuration %1 is being run by another Quillon (process %2); this run ends.");

// How long a run that finds the lock waits for the holder's record: the holder writes it
// right after taking the lock, so two runs started together may meet in between.
constexpr std::chrono::milliseconds kRunRecordWait{2000};

class TRunLock {
  public:
    enum class TState {
        Held,             // this run holds the configuration
        RunByAnother,     // another Quillon runs it; HolderPid() names that process
        LockedByAnother,  // locked, but by no run that recorded itself
        NotOpened,        // the file could not be opened or locked; reading it says why
    };

    // Tries to take the lock of the configuration file `configurationName` (a path,
    // relative to the current directory) at once.
    explicit TRunLock(const QString& configurationName,
                      std::chrono::milliseconds recordWait = kRunRecordWait);
    // Removes the record and releases the lock.
    ~TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

    TState State() const { return FState; }
    // Held: the open, locked configuration file; otherwise -1.
    int Descriptor() const { return FFd; }
    // RunByAnother: the process that runs the configuration.
    pid_t HolderPid() const { return FHolderPid; }
    // NotOpened: the errno of the open or the lock (ENOENT: there is no such file), or 0
    // for an entry that is no regular file.
    int OpenError() const { return FOpenError; }
    // Where the holder's process number is recorded; empty when the file was not opened.
    const QString& RecordPath() const { return FRecordPath; }

  private:
    void WriteRecord(const QString& configurationName);
    pid_t RecordedPid() const;
    pid_t RecordedRunner() const;

    TState FState = TState::NotOpened;
    int FFd = -1;
    pid_t FHolderPid = 0;
    int FOpenError = 0;
    QString FRecordPath;
};

// The folder of the records of running runs.
QString runRecordDirectory();

}  // namespace job
