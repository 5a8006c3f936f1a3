#include "platform/file_stamp.h"

#include <sys/stat.h>

#include "platform/name_bytes.h"

namespace platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

}  // namespace

std::optional<TFileStamp> fileStamp(const QString& path) {
    struct stat st {};
    if (::stat(encodeNameBytes(path).constData(), &st) != 0) return std::nullopt;
    return fileStampOf(st);
}

TFileStamp fileStampOf(const struct stat& st) {
    return TFileStamp{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

}  // namespace platform
