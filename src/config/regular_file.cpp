#include "config/regular_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/name_bytes.h"
#include "platform/regular_file_open.h"

namespace config {

namespace {

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

TRegularFile::TRegularFile(const QString& path) {
    const platform::TRegularFileOpen opened = platform::openRegularFile(
        platform::encodeNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    FFd = opened.fd;
    if (opened.notRegular) {
        FProblem = kNotARegularFile;
    } else if (opened.fd < 0) {
        FOpenError = opened.error;
        FProblem = systemReason(FOpenError);
    }
}

TRegularFile::TRegularFile(int heldDescriptor) : FFd(::fcntl(heldDescriptor, F_DUPFD_CLOEXEC, 0)) {
    if (FFd < 0) {
        FOpenError = errno;
        FProblem = systemReason(FOpenError);
    }
}

TRegularFile::~TRegularFile() {
    if (FFd >= 0) ::close(FFd);
}

void TRegularFile::Refuse(const QString& problem) {
    FProblem = problem;
    if (FFd >= 0) ::close(FFd);
    // Back to -1, so the destructor does not close a number that may by then belong to another
    // open file.
    FFd = -1;
}

bool TRegularFile::LockAgainstWriters() {
    if (FFd < 0) return false;
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return true;
    const int err = errno;
    Refuse(err == EWOULDBLOCK ? kLockedByAnotherProcess : systemReason(err));
    return false;
}

bool TRegularFile::IsSameFile(const struct stat& st) const {
    struct stat mine {};
    return FFd >= 0 && ::fstat(FFd, &mine) == 0 && mine.st_dev == st.st_dev &&
           mine.st_ino == st.st_ino;
}

int TRegularFile::ReadUpTo(void* to, int n) {
    if (FFd < 0) return -1;
    auto* at = static_cast<char*>(to);
    int got = 0;
    while (got < n) {
        // The offset comes from got, not from the descriptor's position, so a second call starts
        // at byte 0 again. With n = 33 and 20 bytes read, the next round asks for 13 at offset 20.
        const ssize_t r = ::pread(FFd, at + got, static_cast<std::size_t>(n - got), got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            Refuse(systemReason(errno));
            return -1;
        }
        if (r == 0) break;
        got += static_cast<int>(r);
    }
    return got;
}

}  // namespace config
