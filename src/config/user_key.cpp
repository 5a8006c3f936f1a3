/*
 * Finds, reads and creates the user's key file. readOrCreateUserKey hands an existing file to
 * readUserKey and otherwise calls createUserKey, which makes the directories, writes random bytes
 * to a temporary file and links that into place. Failures come back as a text without a key. The
 * path is worked out from the environment on each call, so nothing is cached here.
 */
#include "config/user_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/regular_file.h"

namespace config {

namespace {

constexpr mode_t kPrivateDirMode = 0700;
// A passwd entry's buffer: the system's suggestion, or this when it has none, doubled
// while too small up to the limit.
constexpr long kPasswdBufferSize = 1024;
constexpr std::size_t kPasswdBufferLimit = 1 << 20;

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// HOME, or the home directory of the user's passwd entry when HOME is unset or empty:
// some service managers start programs without it, and the key must not then be
// looked for under "/".
QString homeDirectory() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return QFile::decodeName(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = kPasswdBufferSize;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        // ERANGE means the buffer is too small. From 1024 bytes it doubles up to 1048576, which is
        // still tried once before the loop gives up; found is then null and the fallback below
        // applies.
        const int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (err != ERANGE || buffer.size() >= kPasswdBufferLimit) break;
        buffer.resize(buffer.size() * 2);
    }
    // pw_dir points into buffer, so it is decoded into a string of its own before the buffer is
    // freed.
    if (found && found->pw_dir && *found->pw_dir) return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

bool writeAll(int fd, const std::uint8_t* from, int n) {
    int done = 0;
    // write may take fewer bytes than it was given, so each round goes on from done; an
    // interrupted call is simply repeated.
    while (done < n) {
        const ssize_t w = ::write(fd, from + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<int>(w);
    }
    return true;
}

TUserKeyResult problem(const QString& text) {
    return TUserKeyResult{std::nullopt, text};
}

// Writes a fresh key to a private temporary file and links it to `path`; EEXIST
// from link means another program made the key first, and that one counts.
TUserKeyResult createUserKey(const QString& path) {
    const QString dir = QFileInfo(path).path();
    int err = 0;
    if (!makePrivateDirectories(dir, err))
        return problem(
            QStringLiteral("the key directory %1 cannot be made: %2").arg(dir, systemReason(err)));
    TUserKey key;
    if (RAND_bytes(key.Bytes.data(), kUserKeySize) != 1)
        return problem(QStringLiteral("no random bytes for a new key"));

    // The temporary file lies in the key's own directory because a hard link cannot cross file
    // systems. mkstemp replaces the X's inside temp, which from then on holds the real name.
    QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.key.XXXXXX"));
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return problem(
            QStringLiteral("the key file %1 cannot be made: %2").arg(path, systemReason(errno)));
    // The bytes are flushed before the link gives them their final name, so a key that could not
    // be stored never appears under path.
    const bool written = writeAll(fd, key.Bytes.data(), kUserKeySize) && ::fsync(fd) == 0;
    // Saved at once, because close and unlink may overwrite errno.
    err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        return problem(
            QStringLiteral("the key file %1 cannot be written: %2").arg(path, systemReason(err)));
    }
    // Unlike rename, link fails when the name is taken, so it cannot replace a key that others
    // already use. Once it succeeds the file has two names, and removing the temporary one leaves
    // the key in place.
    const int linked = ::link(temp.constData(), QFile::encodeName(path).constData());
    err = errno;
    ::unlink(temp.constData());
    if (linked == 0) return TUserKeyResult{key, QString()};
    if (err == EEXIST) return readUserKey();
    return problem(
        QStringLiteral("the key file %1 cannot be made: %2").arg(path, systemReason(err)));
}

}  // namespace

bool makePrivateDirectories(const QString& dir, int& err) {
    struct stat st {};
    const QByteArray path = QFile::encodeName(dir);
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        err = ENOTDIR;
        return false;
    }
    // Parents are made first, by recursion: with only /home/u present, /home/u/.config is created
    // before /home/u/.config/quillon. The root is its own parent, which ends the climb.
    const QString parent = QFileInfo(dir).path();
    if (parent != dir && !makePrivateDirectories(parent, err)) return false;
    // EEXIST is accepted because another program may have made the directory since the stat above.
    if (::mkdir(path.constData(), kPrivateDirMode) != 0 && errno != EEXIST) {
        err = errno;
        return false;
    }
    return true;
}

TUserKey::~TUserKey() {
    // A plain memset on an object about to die may be optimized away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(Bytes.data(), Bytes.size());
}

QString userKeyFilePath() {
    const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
                             ? xdg
                             : homeDirectory() + QStringLiteral("/.config");
    return base + QStringLiteral("/quillon/key");
}

TUserKeyResult readUserKey() {
    const QString path = userKeyFilePath();
    TRegularFile file(path);
    if (!file.IsOpen()) {
        if (file.OpenError() == ENOENT)
            return problem(QStringLiteral("the key file %1 does not exist").arg(path));
        return problem(
            QStringLiteral("the key file %1 cannot be read: %2").arg(path, file.Problem()));
    }
    // One byte more than a key, to tell a longer file from a key.
    std::array<std::uint8_t, kUserKeySize + 1> read{};
    const int count = file.ReadUpTo(read.data(), static_cast<int>(read.size()));
    TUserKey key;
    // Copies 32 bytes whatever count is; read starts zeroed, so this is defined after a short or
    // failed read too. The key is returned only once count has passed the checks below.
    std::copy_n(read.begin(), kUserKeySize, key.Bytes.begin());
    // Wiped before the first return that follows, so no path leaves key bytes in this buffer.
    OPENSSL_cleanse(read.data(), read.size());
    if (count < 0)
        return problem(
            QStringLiteral("the key file %1 cannot be read: %2").arg(path, file.Problem()));
    // A 20-byte file gives 20 and a 40-byte file gives 33, so both are refused.
    if (count != kUserKeySize)
        return problem(QStringLiteral("the key file %1 is damaged (it must hold exactly %2 bytes)")
                           .arg(path)
                           .arg(kUserKeySize));
    return TUserKeyResult{key, QString()};
}

TUserKeyResult readOrCreateUserKey() {
    const QString path = userKeyFilePath();
    // exists follows links and is false for a dangling one; isSymLink catches that case, so it is
    // reported as a read problem instead of leading to a new key.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return readUserKey();
    return createUserKey(path);
}

}  // namespace config
