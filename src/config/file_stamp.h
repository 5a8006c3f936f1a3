#pragma once
// What a configuration file looked like when it was read: which file it was (device and
// inode, so a file replaced by a rename counts as changed), its size and its modification
// time to the nanosecond. Two stamps that differ mean someone wrote the file between
// them: quillon-config-tool, another editor, a hand edit.

#include <QString>
#include <cstdint>
#include <optional>

namespace config {

struct TFileStamp {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;

    friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};

// The stamp of the entry path leads to (links followed); nothing when there is none.
std::optional<TFileStamp> fileStamp(const QString& path);

}  // namespace config
