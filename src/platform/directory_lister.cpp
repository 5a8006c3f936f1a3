#include "platform/directory_lister.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace platform {

namespace {

[[noreturn]] void raiseSystemError(int err) {
    throw EInOutError(QString::fromLocal8Bit(std::strerror(err)), err);
}

QString currentDirectory() {
    char path[PATH_MAX];
    if (::getcwd(path, sizeof path) == nullptr) return QString();
    return QFile::decodeName(path);
}

// Without regard to case first; names that differ only in case keep a fixed order.
bool listedBefore(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// A regular file, or a link to one. Directories, devices, pipes and sockets are not
// files to upload (reading a pipe would hold the batch up), and a dangling link has
// nothing to read.
bool isListedFile(const char* name) {
    if (name[0] == '.') return false;  // hidden, and "." and ".."
    struct stat st {};
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void TFileListBox::SetDirectory(const QString& dir) {
    // An empty text changes nothing, as with the control this stands in for; the job
    // decides what an empty setting means.
    if (dir.isEmpty()) return;
    if (::chdir(QFile::encodeName(dir).constData()) != 0) raiseSystemError(errno);
    FDirectory = currentDirectory();
    Update();
}

void TFileListBox::Update() {
    // Names are tested relative to the current directory, which SetDirectory moved here.
    FItems.clear();  // a listing that fails leaves nothing to upload
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("."), &::closedir);
    if (!listing) raiseSystemError(errno);
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (isListedFile(entry->d_name)) names << QFile::decodeName(entry->d_name);
        errno = 0;
    }
    if (errno != 0) raiseSystemError(errno);
    std::sort(names.begin(), names.end(), listedBefore);
    FItems = names;
}

}  // namespace platform
