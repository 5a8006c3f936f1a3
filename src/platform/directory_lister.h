#pragma once
// The batch's directory lister: the regular files of a directory, without hidden
// (leading ".") files and without directories, in ascending order compared without
// regard to case, as names without a path. Setting the directory also makes it the
// process's current directory.

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/file_stamp.h"

namespace platform {

// Raised when the directory cannot be entered; the message is the system's text.
class EInOutError : public std::runtime_error {
  public:
    EInOutError(const QString& msg, int code)
        : std::runtime_error(msg.toStdString()), FErrorCode(code) {}
    int ErrorCode() const { return FErrorCode; }

  private:
    int FErrorCode;
};

// Which file a name leads to: the same device and inode mean the same file, whatever
// name, hard link or symbolic link leads there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file that path leads to (links followed), or nothing when it
// cannot be read.
std::optional<FileIdentity> fileIdentity(const QString& path);

class TFileListBox {
  public:
    // Files that are never listed, found by identity. A name that leads to one of them
    // goes to LeftOut() instead of Items().
    void SetLeftOut(std::vector<FileIdentity> files) { FLeftOutFiles = std::move(files); }
    // The names of the last listing that were left out, in listing order.
    const QStringList& LeftOut() const { return FLeftOut; }

    // Change the current directory to dir and list it. Throws EInOutError. An empty
    // text changes nothing (neither the directory nor the list). Links to regular
    // files are listed; pipes, devices and sockets are not.
    void SetDirectory(const QString& dir);
    // The absolute path of the directory last set.
    const QString& Directory() const { return FDirectory; }

    // Names of the listed files.
    const QStringList& Items() const { return FItems; }
    int Count() const { return FItems.size(); }
    // What each listed file looked like when it was listed, from the listing's own
    // stat: a batch compares it with the file after the upload.
    const QHash<QString, TFileStamp>& Stamps() const { return FStamps; }

    void Update();  // list the process's current directory again. Throws EInOutError.

  private:
    void AddIfListed(const char* name, QStringList& names, QStringList& leftOut,
                     QHash<QString, TFileStamp>& stamps) const;

    QString FDirectory;
    QStringList FItems;
    QHash<QString, TFileStamp> FStamps;
    std::vector<FileIdentity> FLeftOutFiles;
    QStringList FLeftOut;
};

}  // namespace platform
