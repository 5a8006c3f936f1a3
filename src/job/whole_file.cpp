#include "job/whole_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace job {

namespace {

int writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += n;
    }
    return 0;
}

}  // namespace

int writeWholeFile(const QString& path, const QByteArray& bytes, TExisting existing) {
    const QFileInfo target(path);
    // Hidden, so a reader of the folder never takes a file being written for a kept one.
    QByteArray temporary =
        QFile::encodeName(target.path() + QStringLiteral("/.") + target.fileName() + ".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return errno;
    int err = writeAll(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    const QByteArray name = QFile::encodeName(path);
    if (err == 0) {
        const int placed = existing == TExisting::Replace
                               ? ::rename(temporary.constData(), name.constData())
                               : ::link(temporary.constData(), name.constData());
        if (placed != 0) err = errno;
    }
    // After a rename there is nothing left to remove; after a link, or a failure, the
    // temporary name goes.
    if (err != 0 || existing == TExisting::Keep) ::unlink(temporary.constData());
    return err;
}

}  // namespace job
