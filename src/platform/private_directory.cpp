/*
 * Makes folders private from the outermost missing one inwards, and words a warning about a folder
 * that group or others may write to; both judge by stat, which follows symbolic links, so a link
 * to a folder counts as one.
 */
#include "platform/private_directory.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace platform {

namespace {

constexpr mode_t kPrivateDirMode = S_IRWXU;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;

}  // namespace

bool makePrivateDirectories(const QString& dir, int& err) {
    struct stat st {};
    const QByteArray path = QFile::encodeName(dir);
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        err = ENOTDIR;
        return false;
    }
    // Parents come first, since mkdir makes one level only: for /a/b/c with just /a present, /a/b
    // is made, then /a/b/c. The parent equals dir at the root, which ends the recursion.
    const QString parent = QFileInfo(dir).path();
    if (parent != dir && !makePrivateDirectories(parent, err)) return false;
    // mkdir's mode is narrowed by the umask, never widened, so 0700 stays at most 0700.
    if (::mkdir(path.constData(), kPrivateDirMode) != 0 && errno != EEXIST) {
        err = errno;
        return false;
    }
    return true;
}

QString writableByOthersWarning(const QString& dir) {
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QString();
    if ((st.st_mode & kWritableByOthers) == 0) return QString();
    // The mode is shown as four octal digits, zero-padded, such as 0775.
    return QStringLiteral(
               "Warning: the folder %1 may be written to by other users (mode %2), who could "
               "replace the password key or a trusted certificate in it. Make it private with: "
               "chmod 700 %1")
        .arg(dir)
        .arg(st.st_mode & kPermissionBits, 4, 8, QChar(u'0'));
}

}  // namespace platform
