#include "config/regular_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace config {

namespace {

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

TRegularFile::TRegularFile(const QString& path) {
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a
    // writer; on a regular file it changes nothing and is cleared again below.
    FFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) {
        FOpenError = errno;
        FProblem = systemReason(FOpenError);
        return;
    }
    struct stat st {};
    if (::fstat(FFd, &st) != 0) {
        Refuse(systemReason(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        Refuse(kNotARegularFile);
        return;
    }
    const int flags = ::fcntl(FFd, F_GETFL);
    if (flags >= 0) ::fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK);
}

TRegularFile::~TRegularFile() {
    if (FFd >= 0) ::close(FFd);
}

void TRegularFile::Refuse(const QString& problem) {
    FProblem = problem;
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

bool TRegularFile::LockAgainstWriters() {
    if (FFd < 0) return false;
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return true;
    const int err = errno;
    Refuse(err == EWOULDBLOCK ? kLockedByAnotherProcess : systemReason(err));
    return false;
}

int TRegularFile::ReadUpTo(void* to, int n) {
    if (FFd < 0) return -1;
    auto* at = static_cast<char*>(to);
    int got = 0;
    while (got < n) {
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
