#include "platform/home_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

// A passwd entry's buffer: the system's suggestion, or this when it has none, doubled
// while too small up to the limit.
constexpr long kPasswdBufferSize = 1024;
constexpr std::size_t kPasswdBufferLimit = 1 << 20;

}  // namespace

QString userHomeDirectory() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return QFile::decodeName(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = kPasswdBufferSize;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (err != ERANGE || buffer.size() >= kPasswdBufferLimit) break;
        buffer.resize(buffer.size() * 2);
    }
    if (found && found->pw_dir && *found->pw_dir) return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

}  // namespace platform
