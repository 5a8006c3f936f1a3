/*
 * Names, prepares and finishes the part file of a download. No state is kept between the calls,
 * which work on paths alone, so the caller keeps the order: clear before creating, take the
 * permissions once the part file exists, then commit or discard.
 */
#include "ftp/download_part_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/name_bytes.h"

namespace ftp {

namespace {

constexpr mode_t kPermissionBits = 07777;

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString partFileNameFor(const QString& localFileName) {
    // Without a slash this is -1, so dir is empty and name is the whole text: "a.txt" gives
    // ".a.txt.part", and "d/a.txt" gives "d/.a.txt.part".
    const qsizetype slash = localFileName.lastIndexOf(QLatin1Char('/'));
    const QString dir = localFileName.left(slash + 1);
    const QString name = localFileName.mid(slash + 1);
    return dir + QLatin1Char('.') + name + QStringLiteral(".part");
}

bool localFileExists(const QString& localFileName) {
    struct stat st {};
    return ::stat(platform::encodeNameBytes(localFileName).constData(), &st) == 0;
}

QString clearPartFile(const QString& partFileName) {
    const QByteArray path = platform::encodeNameBytes(partFileName);
    // unlink removes a link itself, not what it leads to. ENOENT counts as success, since the name
    // is free.
    if (::unlink(path.constData()) == 0 || errno == ENOENT) return QString();
    return systemReason(errno);
}

void takeTargetPermissions(const QString& localFileName, const QString& partFileName) {
    struct stat target {};
    if (::stat(platform::encodeNameBytes(localFileName).constData(), &target) != 0) return;
    ::chmod(platform::encodeNameBytes(partFileName).constData(), target.st_mode & kPermissionBits);
}

QString commitPartFile(const QString& partFileName, const QString& localFileName) {
    // rename replaces an existing target atomically but cannot cross file systems, so the part
    // file must lie beside it.
    if (std::rename(platform::encodeNameBytes(partFileName).constData(),
                    platform::encodeNameBytes(localFileName).constData()) == 0)
        return QString();
    return systemReason(errno);
}

void discardPartFile(const QString& partFileName) {
    ::unlink(platform::encodeNameBytes(partFileName).constData());
}

}  // namespace ftp
