#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/name_bytes.h"

namespace platform {

namespace {

constexpr mode_t kPermissionBits = 07777;
// When /proc cannot tell the umask: the usual one.
constexpr mode_t kUsualUmask = 022;

TWriteFault& writeFault() {
    static TWriteFault theFault;
    return theFault;
}

// The process's umask, read without changing it: umask(2) can only be read by setting
// it, and a thread making a file meanwhile (the folder chooser lists on one) would get
// the wrong mode.
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return kUsualUmask;
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        if (!line.startsWith("Umask:")) continue;
        bool ok = false;
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return static_cast<mode_t>(mask & kPermissionBits);
    }
    return kUsualUmask;
}

bool writeAll(int fd, const QByteArray& bytes, const QString& path, int& err) {
    const char* from = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (writeFault()) {
            if (const int injected = writeFault()(path)) {
                err = injected;
                return false;
            }
        }
        const ssize_t w = ::write(fd, from, static_cast<std::size_t>(left));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            return false;
        }
        from += w;
        left -= w;
    }
    return true;
}

// Where the bytes go: the file a symbolic link leads to, else path itself, made
// absolute. Worked out on the bytes: QFileInfo would turn a name that is not UTF-8 into
// another name.
QByteArray finalPath(const QString& path) {
    QByteArray bytes = encodeNameBytes(path);
    if (!bytes.startsWith('/')) bytes = encodeNameBytes(QDir::currentPath()) + '/' + bytes;
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return bytes;
    QByteArray target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(bytes.constData(), target.data(), target.size());
    if (n <= 0 || n >= target.size()) return bytes;
    target.truncate(n);
    if (target.startsWith('/')) return target;
    return bytes.left(bytes.lastIndexOf('/') + 1) + target;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The folder's entry for the new name is only safe once the folder itself is on disk.
void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

QString systemErrorReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

void SetWriteFaultForTest(TWriteFault fault) {
    writeFault() = std::move(fault);
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, mode_t newFileMode,
                    TExisting existing, QString& problem) {
    const int err = writeWholeFile(path, bytes, newFileMode, existing);
    if (err == 0) return true;
    problem = QStringLiteral("Unable to write to %1: %2").arg(path, systemErrorReason(err));
    return false;
}

int writeWholeFile(const QString& path, const QByteArray& bytes, mode_t newFileMode,
                   TExisting existing) {
    const QByteArray targetBytes = finalPath(path);
    const QByteArray folder = folderOf(targetBytes);

    struct stat old {};
    const bool replacing = ::stat(targetBytes.constData(), &old) == 0;
    if (replacing && existing == TExisting::Keep) return EEXIST;
    if (replacing && S_ISDIR(old.st_mode)) return EISDIR;

    // A short name of its own, so a name of 255 bytes still has room for it.
    QByteArray temp = folder + "/.quillon-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return errno;
    const mode_t mode =
        replacing ? (old.st_mode & kPermissionBits) : (newFileMode & ~currentUmask());
    int err = 0;
    bool ok = ::fchmod(fd, mode) == 0 || (err = errno, false);
    ok = ok && writeAll(fd, bytes, path, err);
    ok = ok && (::fsync(fd) == 0 || (err = errno, false));
    // close can report a write the file system deferred (NFS, a full quota).
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok) {
        if (existing == TExisting::Keep) {
            // link refuses an existing name, so a file that appeared meanwhile stays.
            ok = ::link(temp.constData(), targetBytes.constData()) == 0 || (err = errno, false);
            ::unlink(temp.constData());
        } else {
            ok = ::rename(temp.constData(), targetBytes.constData()) == 0 || (err = errno, false);
        }
    }
    if (!ok) {
        ::unlink(temp.constData());
        return err;
    }
    syncFolder(folder);
    return 0;
}

}  // namespace platform
