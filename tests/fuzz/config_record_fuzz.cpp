// A configuration file as anyone who can write it may leave it: up to 719 bytes and
// more, read by the configuration layer (text fields whose length bytes exceed their
// fields, password fields in plain, protected or damaged form), then saved and read
// again, which must give the same settings. Both go through the record's bytes in
// memory, as Load and Save do without their file. The per-user key is a fixed one (the
// only file left), so the seed files protected with it read back their passwords.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "config/config_class.h"
#include "config/user_key.h"
#include "fuzz_check.h"
#include "platform/private_directory.h"

namespace {

// The key the seed corpus was protected with: bytes 0, 1, ..., 31.
QByteArray fixedKey() {
    QByteArray key(config::kUserKeySize, '\0');
    for (int i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i);
    return key;
}

struct Settings {
    QString values[10];
    bool flags[2];
    bool operator==(const Settings& other) const {
        for (int i = 0; i < 10; ++i)
            if (values[i] != other.values[i]) return false;
        return flags[0] == other.flags[0] && flags[1] == other.flags[1];
    }
};

Settings settingsOf(const config::TConfigClass& c) {
    return Settings{{c.FTPHostName(), c.FTPRemoteDirectory(), c.FTPUserName(), c.FTPPassword(),
                     c.SMTPHostName(), c.SMTPEMailAddress(), c.SMTPSubject(), c.SMTPUserName(),
                     c.SMTPPassword(), c.LocalDirectory()},
                    {c.PassiveMode(), c.DeleteLocalFiles()}};
}

void checkFits(const Settings& s) {
    for (int i = 0; i < 10; ++i) {
        const int capacity = i == 9 ? 255 : 50;
        // The remote directory reads with a "/" added.
        FUZZ_CHECK(s.values[i].size() <= capacity + (i == 1 ? 1 : 0));
    }
    FUZZ_CHECK(s.values[1].endsWith(u'/'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/quillon-fuzz-config-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return 0;
    const QString home = QString::fromLocal8Bit(dir);
    setenv("XDG_CONFIG_HOME", dir, 1);
    int err = 0;
    if (!platform::makePrivateDirectories(home + QStringLiteral("/quillon"), err)) std::abort();
    QFile key(config::userKeyFilePath());
    if (!key.open(QIODevice::WriteOnly) || key.write(fixedKey()) != config::kUserKeySize)
        std::abort();
    key.close();
    ::chmod(QFile::encodeName(key.fileName()).constData(), 0600);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    config::TConfigClass loaded;
    loaded.LoadFromBytes(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    FUZZ_CHECK(loaded.ReadProblem().isEmpty());
    const Settings first = settingsOf(loaded);
    checkFits(first);

    const std::optional<QByteArray> stored = loaded.StoredRecord();
    FUZZ_CHECK(stored && stored->size() == static_cast<qsizetype>(sizeof(config::TConfigRecord)));
    config::TConfigClass again;
    again.LoadFromBytes(*stored);
    FUZZ_CHECK(again.PasswordProblem().isEmpty());
    FUZZ_CHECK(settingsOf(again) == first);
    return 0;
}
