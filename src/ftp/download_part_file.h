#pragma once
// Where a download is written until it has arrived whole: a part file beside the
// target, ".<name>.part", moved over the target only when the transfer succeeded and
// removed otherwise. A resumed download's part file starts as a copy of the local file
// up to the restart position. A refused or broken download therefore never destroys
// the file the user already had under that name.

#include <QString>
#include <cstdint>

namespace ftp {

// ".<name>.part" in the directory of `localFileName` (relative names stay relative).
QString partFileNameFor(const QString& localFileName);

// Whether anything stands at `localFileName` (a link counts when it leads to something).
bool localFileExists(const QString& localFileName);

// Removes what stands at `partFileName` (a file left by an earlier run, or a link put
// there), so the part file is created new; empty on success, else the system's reason.
QString clearPartFile(const QString& partFileName);

// Gives the part file the permission bits of an existing target, so data meant for a
// private file never sits in a more open one; nothing when there is no target.
void takeTargetPermissions(const QString& localFileName, const QString& partFileName);

// The size of what stands at `localFileName`, or -1 when nothing does.
std::int64_t localFileSize(const QString& localFileName);

// Creates `partFileName` (which must not exist) holding the first `count` bytes of
// `localFileName`, so a resumed download appends to a copy and the file itself stays
// as it was until the whole has arrived. Holes of a sparse file stay holes. Empty on
// success, else the system's reason.
QString copyFileStart(const QString& localFileName, const QString& partFileName,
                      std::int64_t count);

// Moves the finished part file over the target in one step; empty on success, else the
// system's reason.
QString commitPartFile(const QString& partFileName, const QString& localFileName);

// Removes the part file of a download that did not succeed.
void discardPartFile(const QString& partFileName);

}  // namespace ftp
