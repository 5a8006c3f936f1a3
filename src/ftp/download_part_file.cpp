#include "ftp/download_part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/name_bytes.h"

namespace ftp {

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kPrivateFile = 0600;  // until the target's bits are taken over
constexpr std::size_t kCopyBlock = 1 << 18;

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies the bytes [from, to) of `in` to the same place in `out`.
bool copyRange(int in, int out, off_t from, off_t to, std::vector<char>& block) {
    while (from < to) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, off_t(block.size())));
        const ssize_t got = ::pread(in, block.data(), want, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the file shrank under the copy
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, block.data() + done,
                                         static_cast<std::size_t>(got - done), from + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        from += got;
    }
    return true;
}

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString partFileNameFor(const QString& localFileName) {
    // Without a slash this is -1, so dir is empty and name is the whole text: "a.txt" gives
    // ".a.txt.part", and "d/a.txt" gives "d/.a.txt.part".
    const qsizetype slash = localFileName.lastIndexOf(QLatin1Char('/'));
    const QString dir = localFileName.left(slash + 1);
    const QString name = localFileName.mid(slash + 1);
    return dir + QLatin1Char('.') + name + QStringLiteral(".part");
}

bool localFileExists(const QString& localFileName) {
    struct stat st {};
    return ::stat(platform::encodeNameBytes(localFileName).constData(), &st) == 0;
}

QString clearPartFile(const QString& partFileName) {
    const QByteArray path = platform::encodeNameBytes(partFileName);
    // unlink removes a link itself, not what it leads to. ENOENT counts as success, since the name
    // is free.
    if (::unlink(path.constData()) == 0 || errno == ENOENT) return QString();
    return systemReason(errno);
}

void takeTargetPermissions(const QString& localFileName, const QString& partFileName) {
    struct stat target {};
    if (::stat(platform::encodeNameBytes(localFileName).constData(), &target) != 0) return;
    ::chmod(platform::encodeNameBytes(partFileName).constData(), target.st_mode & kPermissionBits);
}

std::int64_t localFileSize(const QString& localFileName) {
    struct stat st {};
    if (::stat(platform::encodeNameBytes(localFileName).constData(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

QString copyFileStart(const QString& localFileName, const QString& partFileName,
                      std::int64_t count) {
    FileDescriptor in{
        ::open(platform::encodeNameBytes(localFileName).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return systemReason(errno);
    FileDescriptor out{::open(platform::encodeNameBytes(partFileName).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile)};
    if (out.fd < 0) return systemReason(errno);
    std::vector<char> block(kCopyBlock);
    const auto end = static_cast<off_t>(count);
    // Only the data regions are copied; the length is set at the end, so the holes
    // between them stay holes. A file system that cannot tell them has one region.
    for (off_t pos = 0; pos < end;) {
        off_t data = ::lseek(in.fd, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
        off_t hole = data < 0 ? end : ::lseek(in.fd, data, SEEK_HOLE);
        if (data < 0) data = pos;
        if (hole < 0) hole = end;
        if (data >= end) break;
        if (!copyRange(in.fd, out.fd, data, std::min(hole, end), block)) return systemReason(errno);
        pos = hole;
    }
    if (::ftruncate(out.fd, end) != 0) return systemReason(errno);
    return QString();
}

QString commitPartFile(const QString& partFileName, const QString& localFileName) {
    // rename replaces an existing target atomically but cannot cross file systems, so the part
    // file must lie beside it.
    if (std::rename(platform::encodeNameBytes(partFileName).constData(),
                    platform::encodeNameBytes(localFileName).constData()) == 0)
        return QString();
    return systemReason(errno);
}

void discardPartFile(const QString& partFileName) {
    ::unlink(platform::encodeNameBytes(partFileName).constData());
}

}  // namespace ftp
