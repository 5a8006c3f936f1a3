#include "platform/directory_lister.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/name_bytes.h"

namespace platform {

namespace {

[[noreturn]] void raiseSystemError(int err) {
    throw EInOutError(QString::fromLocal8Bit(std::strerror(err)), err);
}

QString currentDirectory() {
    char path[PATH_MAX];
    if (::getcwd(path, sizeof path) == nullptr) return QString();
    return decodeNameBytes(path);
}

// Without regard to case first; names that differ only in case keep a fixed order.
bool listedBefore(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const QString& path) {
    struct stat st {};
    if (::stat(encodeNameBytes(path).constData(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

void TFileListBox::SetDirectory(const QString& dir) {
    // An empty text changes nothing, as with the control this stands in for; the job
    // decides what an empty setting means.
    if (dir.isEmpty()) return;
    if (::chdir(encodeNameBytes(dir).constData()) != 0) raiseSystemError(errno);
    FDirectory = currentDirectory();
    Update();
}

void TFileListBox::Update() {
    // Names are tested relative to the current directory, which SetDirectory moved here.
    FItems.clear();  // a listing that fails leaves nothing to upload
    FLeftOut.clear();
    FStamps.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("."), &::closedir);
    if (!listing) raiseSystemError(errno);
    QStringList names;
    QStringList leftOut;
    QHash<QString, TFileStamp> stamps;
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        AddIfListed(entry->d_name, names, leftOut, stamps);
        errno = 0;
    }
    if (errno != 0) raiseSystemError(errno);
    std::sort(names.begin(), names.end(), listedBefore);
    std::sort(leftOut.begin(), leftOut.end(), listedBefore);
    FItems = names;
    FLeftOut = leftOut;
    FStamps = std::move(stamps);
}

// A regular file, or a link to one. Directories, devices, pipes and sockets are not
// files to upload (reading a pipe would hold the batch up), and a dangling link has
// nothing to read. Hidden names (a leading ".") are not listed either.
void TFileListBox::AddIfListed(const char* name, QStringList& names, QStringList& leftOut,
                               QHash<QString, TFileStamp>& stamps) const {
    if (name[0] == '.') return;  // hidden, and "." and ".."
    struct stat st {};
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const FileIdentity identity = identityOf(st);
    const bool excluded =
        std::find(FLeftOutFiles.begin(), FLeftOutFiles.end(), identity) != FLeftOutFiles.end();
    const QString decoded = decodeNameBytes(name);
    if (excluded) {
        leftOut << decoded;
        return;
    }
    names << decoded;
    stamps.insert(decoded, fileStampOf(st));
}

}  // namespace platform
