/*
 * Takes a file's stamp from a single stat call, which follows symbolic links, so a link gets its
 * target's stamp.
 */
#include "job/file_stamp.h"

#include <sys/stat.h>

#include "platform/name_bytes.h"

namespace job {

std::optional<FileStamp> fileStamp(const QString& name) {
    struct stat st {};
    // The encoded name is a temporary that lives until stat returns.
    if (::stat(platform::encodeNameBytes(name).constData(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace job
