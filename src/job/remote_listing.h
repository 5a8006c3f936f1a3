#pragma once
// What the server holds in the remote directory, read from an MLSD listing (RFC 3659
// section 7): one entry per line, its facts ("type=file;size=7;modify=...;"), a space,
// then the name as the server keeps it. The batch compares uploaded files with these
// entries before it deletes anything, so only the name and the facts that decide that
// are kept.

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace job {

struct RemoteEntry {
    bool isFile = true;                // no type fact, or type=file
    std::optional<std::int64_t> size;  // the size fact, when the server gives one
};

// The entries of the listing lines by exact name. A line without the space that ends
// the facts is skipped; of two entries of one name the later one counts.
QHash<QString, RemoteEntry> parseMlsdListing(const QStringList& lines);

// The groups of names that differ only in letter case (two or more names each), in the
// order of their first member; a server that ignores case keeps each group as one file.
QList<QStringList> caseOnlyDifferences(const QStringList& names);

}  // namespace job
