#include "config/user_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/regular_file.h"
#include "platform/home_directory.h"
#include "platform/private_directory.h"
#include "platform/whole_file.h"

namespace config {

namespace {

// The key is the user's alone.
constexpr mode_t kKeyFileMode = 0600;

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

TUserKeyResult problem(const QString& text) {
    return TUserKeyResult{std::nullopt, text};
}

// Writes a fresh key to a private temporary file and links it to `path`; EEXIST
// from link means another program made the key first, and that one counts.
TUserKeyResult createUserKey(const QString& path) {
    const QString dir = QFileInfo(path).path();
    int err = 0;
    if (!platform::makePrivateDirectories(dir, err))
        return problem(
            QStringLiteral("the key directory %1 cannot be made: %2").arg(dir, systemReason(err)));
    TUserKey key;
    if (RAND_bytes(key.Bytes.data(), kUserKeySize) != 1)
        return problem(QStringLiteral("no random bytes for a new key"));

    // Linked into place only if no key appeared meanwhile: an existing key is never
    // written over, since every stored password depends on it.
    QByteArray bytes(reinterpret_cast<const char*>(key.Bytes.data()), kUserKeySize);
    QString written;
    const bool made =
        platform::writeWholeFile(path, bytes, kKeyFileMode, platform::TExisting::Keep, written);
    OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (made) return TUserKeyResult{key, QString()};
    // Another program made the key first, and that one counts.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return readUserKey();
    return problem(written);
}

}  // namespace

TUserKey::~TUserKey() {
    // A plain memset on an object about to die may be optimized away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(Bytes.data(), Bytes.size());
}

QString userKeyFilePath() {
    const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
                             ? xdg
                             : platform::userHomeDirectory() + QStringLiteral("/.config");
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
