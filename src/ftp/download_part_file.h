#pragma once
// Where a download without resume is written until it has arrived whole: a part file
// beside the target, ".<name>.part", moved over the target only when the transfer
// succeeded and removed otherwise. A refused or broken download therefore never
// destroys the file the user already had under that name.

#include <QString>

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

// Moves the finished part file over the target in one step; empty on success, else the
// system's reason.
QString commitPartFile(const QString& partFileName, const QString& localFileName);

// Removes the part file of a download that did not succeed.
void discardPartFile(const QString& partFileName);

}  // namespace ftp
