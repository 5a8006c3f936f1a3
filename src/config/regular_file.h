#pragma once
// A file that is read only when it is a regular file. A FIFO put where a configuration
// or the key belongs blocks a plain open until someone writes to it, which for a run
// started by a scheduler means for ever; a device may hand out endless bytes. So the
// file is opened without blocking and looked at (fstat) before anything is read, and
// anything but a regular file is refused with a reason.

#include <sys/stat.h>

#include <QString>

namespace config {

class TRegularFile {
  public:
    // Opens path for reading and keeps it only when it is a regular file.
    explicit TRegularFile(const QString& path);
    // A duplicate of a descriptor this process holds open (and maybe locked): it shares
    // that descriptor's open file description, so a lock held on it counts as this
    // file's own, and closing this file leaves that lock in place.
    explicit TRegularFile(int heldDescriptor);
    ~TRegularFile();
    TRegularFile(const TRegularFile&) = delete;
    TRegularFile& operator=(const TRegularFile&) = delete;

    bool IsOpen() const { return FFd >= 0; }

    // The errno of a failed open (ENOENT: there is no such file); 0 when the open
    // succeeded, also when the file was then refused as no regular file.
    int OpenError() const { return FOpenError; }

    // Why the file could not be opened, locked or read: the system's text
    // ("Permission denied"), or a sentence end such as "it is not a regular file".
    const QString& Problem() const { return FProblem; }

    // Takes an exclusive flock without waiting, so no other writer touches the file
    // while it is read; false (and the file closed) when another process holds a lock.
    bool LockAgainstWriters();

    // Reads up to n bytes from the start, fewer only where the file ends; -1 on a read
    // error, with the file closed.
    int ReadUpTo(void* to, int n);

    // Whether st (of another descriptor) is of this very file.
    bool IsSameFile(const struct stat& st) const;

  private:
    void Refuse(const QString& problem);

    int FFd = -1;
    int FOpenError = 0;
    QString FProblem;
};

// The reason TRegularFile gives for an entry that is no regular file.
inline const QString kNotARegularFile = QStringLiteral("it is not a regular file");
// The reason for a file another process holds a lock on.
inline const QString kLockedByAnotherProcess = QStringLiteral("it is locked by another process");

}  // namespace config
