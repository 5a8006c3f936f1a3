#pragma once
// Reading and writing whole files by path, for the tests that compare what a transfer
// left on disk.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// The file's bytes, or "<missing>" when it cannot be read: a file that never arrived
// must not pass for an empty one.
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the file with these bytes; false when it could not be written whole.
inline bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace testsupport
