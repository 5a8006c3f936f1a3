#pragma once
// Writing a small file whole or not at all. The bytes go to a new temporary file in the
// same folder; every write, the fsync and the close are checked; only then does the
// temporary file take the file's name (rename, or link when an existing file must never
// be replaced). On any failure the temporary file is removed and the old file is as it
// was: a full disk can no longer leave an empty or half-written list, configuration or
// key behind.
//
// A symbolic link is followed, so the file it leads to is replaced and the link stays.
// A replaced file keeps its permission bits; a new one gets newFileMode narrowed by the
// umask.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>

namespace platform {

enum class TExisting { Replace, Keep };

// Writes bytes to path. With TExisting::Keep an existing file is never touched and the
// write fails with EEXIST. On failure problem is "Unable to write to <path>: <reason>",
// <reason> being the system's text ("No space left on device").
bool writeWholeFile(const QString& path, const QByteArray& bytes, mode_t newFileMode,
                    TExisting existing, QString& problem);

// The same, for callers that tell failures apart: 0 when the file stands complete under
// path, otherwise the errno of the step that failed (EEXIST for an existing file kept).
int writeWholeFile(const QString& path, const QByteArray& bytes, mode_t newFileMode,
                   TExisting existing);

// The system's text for an errno, as the messages of this program show it.
QString systemErrorReason(int err);

// A test seam: when set, it is asked before each write(2) of writeWholeFile with the
// final path, and a non-zero answer fails that write with that errno, as a full disk
// (ENOSPC) or a failing device (EIO) would. An empty function ends the fault.
using TWriteFault = std::function<int(const QString& path)>;
void SetWriteFaultForTest(TWriteFault fault);

}  // namespace platform
