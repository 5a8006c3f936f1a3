#pragma once
// What a local file looked like when it was uploaded. The batch deletes an uploaded file
// only while it still looks the same: a file that another program was still writing,
// or that was replaced after its upload, holds data the server never received.

#include <QString>
#include <cstdint>
#include <optional>

namespace job {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file that name (a bare name resolves against the current directory)
// leads to, or nothing with errno set when it cannot be read.
std::optional<FileStamp> fileStamp(const QString& name);

}  // namespace job
