#pragma once
// What a file looked like at a moment: which file it was (device and inode, so a file
// replaced by a rename counts as changed), its size and its modification time to the
// nanosecond. Two stamps that differ mean someone wrote the file between them: the
// editor asks before it writes over such a configuration, and the batch keeps such a
// local file, since the server holds what it was before.

#include <sys/stat.h>

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

struct TFileStamp {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;

    friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};

// The stamp of the entry path leads to (links followed; a bare name resolves against the
// current directory); nothing, with errno set, when there is none.
std::optional<TFileStamp> fileStamp(const QString& path);
// The stamp a stat(2) or fstat(2) of the file returned.
TFileStamp fileStampOf(const struct stat& st);

}  // namespace platform
