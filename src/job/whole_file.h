#pragma once
// A small file written whole or not at all: the bytes go into a new file beside it
// (mode 0600, so nobody else reads it even for a moment), are flushed to the disk, and
// only then take the file's name. A crash or a full disk leaves the old file, or none,
// never a part of the new one.

#include <QByteArray>
#include <QString>

namespace job {

enum class TExisting {
    Replace,  // an existing file of that name is replaced in one step (rename)
    Keep,     // an existing file of that name stays; the write fails with EEXIST (link)
};

// Returns 0 when the file stands complete under path, otherwise the errno of the step
// that failed (nothing is left behind then).
int writeWholeFile(const QString& path, const QByteArray& bytes, TExisting existing);

}  // namespace job
