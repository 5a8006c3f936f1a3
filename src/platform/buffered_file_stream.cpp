#include "platform/buffered_file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/name_bytes.h"
#include "platform/regular_file_open.h"

namespace platform {

namespace {

constexpr unsigned kAccessMask = 0x0003;
constexpr unsigned kShareMask = 0x00F0;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Deny-write and exclusive keep every other opener out (an exclusive flock); the
// other share modes only keep out an exclusive holder (a shared flock).
int lockOperationFor(unsigned share) {
    if (share == fmShareExclusive || share == fmShareDenyWrite) return LOCK_EX;
    return LOCK_SH;
}

int openFlagsFor(unsigned access) {
    switch (access) {
        case fmOpenWrite:
            return O_WRONLY;
        case fmOpenReadWrite:
            return O_RDWR;
        default:
            return O_RDONLY;
    }
}

ssize_t preadAll(int fd, char* to, int n, std::int64_t at) {
    for (;;) {
        const ssize_t got = ::pread(fd, to, n, at);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

QString lockFailureReason(int err) {
    if (err == EWOULDBLOCK) return QStringLiteral("The file is locked by another process.");
    return systemReason(err);
}

}  // namespace

TBufferedFileStream::TBufferedFileStream(const QString& fileName, unsigned mode, int bufferSize)
    : FFileName(fileName), FBufferSize(std::max(bufferSize, 1)) {
    const QByteArray path = encodeNameBytes(fileName);
    const bool create = (mode == fmCreate);
    const QString verb = create ? QStringLiteral("create") : QStringLiteral("open");
    auto fail = [&](const QString& reason) {
        return EFOpenError(
            QStringLiteral("Cannot %1 file \"%2\". %3").arg(verb, fileName, reason).toStdString());
    };

    // Only a regular file is taken: a FIFO put where a file was expected would otherwise
    // hold the open, and with it the whole event loop.
    const int flags = (create ? (O_RDWR | O_CREAT) : openFlagsFor(mode & kAccessMask)) | O_CLOEXEC;
    const TRegularFileOpen opened = openRegularFile(path.constData(), flags, kNewFileMode);
    if (opened.notRegular) throw fail(QStringLiteral("Not a regular file"));
    if (opened.fd < 0) throw fail(systemReason(opened.error));
    FFd = opened.fd;
    FOpenedSize = opened.size;
    const auto closeAndFail = [&](const QString& reason) {
        ::close(FFd);
        FFd = -1;
        return fail(reason);
    };

    // The lock is taken before anything is truncated, so creating over a file that
    // another process holds leaves its contents alone.
    const int lockOp = create ? LOCK_EX : lockOperationFor(mode & kShareMask);
    if (::flock(FFd, lockOp | LOCK_NB) != 0) throw closeAndFail(lockFailureReason(errno));
    if (create && ::ftruncate(FFd, 0) != 0) throw closeAndFail(systemReason(errno));
    FBuffer = new char[FBufferSize];
}

TBufferedFileStream::~TBufferedFileStream() {
    if (FFd >= 0) {
        flushWrite();
        ::close(FFd);  // also releases the flock
    }
    delete[] FBuffer;
}

bool TBufferedFileStream::Flush() {
    return flushWrite();
}

bool TBufferedFileStream::flushWrite() {
    if (!FDirty) return true;
    int done = 0;
    while (done < FBufLen) {
        const ssize_t n = ::pwrite(FFd, FBuffer + done, FBufLen - done, FFilePos + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // What could not be written is dropped; the caller learns of it from -1.
            FFilePos += done;
            FBufLen = FBufPos = 0;
            FDirty = false;
            return false;
        }
        done += static_cast<int>(n);
    }
    FFilePos += FBufLen;
    FBufLen = FBufPos = 0;
    FDirty = false;
    return true;
}

void TBufferedFileStream::dropReadBuffer() {
    FFilePos += FBufPos;
    FBufLen = FBufPos = 0;
}

std::int64_t TBufferedFileStream::Size() {
    flushWrite();
    struct stat st {};
    if (::fstat(FFd, &st) != 0) return -1;
    return st.st_size;
}

std::int64_t TBufferedFileStream::Position() const {
    return FFilePos + FBufPos;
}

std::int64_t TBufferedFileStream::Seek(std::int32_t offset) {
    return Seek64(offset);
}

std::int64_t TBufferedFileStream::Seek64(std::int64_t offset) {
    if (offset < 0) return -1;
    if (FDirty) {
        if (!flushWrite()) return -1;
    } else if (offset >= FFilePos && offset <= FFilePos + FBufLen) {
        FBufPos = static_cast<int>(offset - FFilePos);  // still inside what was read
        return offset;
    }
    FFilePos = offset;
    FBufLen = FBufPos = 0;
    return offset;
}

int TBufferedFileStream::Read(void* buffer, int n) {
    if (n <= 0) return 0;
    if (FDirty && !flushWrite()) return -1;
    char* out = static_cast<char*>(buffer);
    int total = 0;
    while (total < n) {
        if (FBufPos < FBufLen) {
            const int take = std::min(n - total, FBufLen - FBufPos);
            std::memcpy(out + total, FBuffer + FBufPos, take);
            FBufPos += take;
            total += take;
            continue;
        }
        dropReadBuffer();
        const int wanted = n - total;
        if (wanted >= FBufferSize) {
            // A large read goes straight into the caller's memory.
            const ssize_t got = preadAll(FFd, out + total, wanted, FFilePos);
            if (got < 0) return total > 0 ? total : -1;
            FFilePos += got;
            total += static_cast<int>(got);
            break;
        }
        const ssize_t got = preadAll(FFd, FBuffer, FBufferSize, FFilePos);
        if (got < 0) return total > 0 ? total : -1;
        if (got == 0) break;
        FBufLen = static_cast<int>(got);
    }
    return total;
}

int TBufferedFileStream::Write(const void* buffer, int n) {
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (!FDirty) dropReadBuffer();  // writing starts at the read position
    const char* in = static_cast<const char*>(buffer);
    int total = 0;
    while (total < n) {
        const int room = FBufferSize - FBufLen;
        const int take = std::min(room, n - total);
        std::memcpy(FBuffer + FBufLen, in + total, take);
        FBufLen += take;
        FBufPos = FBufLen;
        FDirty = true;
        total += take;
        if (FBufLen == FBufferSize && !flushWrite()) return -1;
    }
    return n;
}

}  // namespace platform
