// The list file as anyone who can write it may leave it, read by the INI layer; then a
// key is written and deleted again, which must leave every other key's value as it was.
#include <stdlib.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_check.h"
#include "platform/ini_file.h"

namespace {

const QString kSection = QStringLiteral("CONFIGS");
const QString kName = QStringLiteral("Fuzzed Name");
const QString kMissing = QStringLiteral("<missing>");

QString iniPath;

// Each key of the section with the value it reads as, first occurrence first.
QStringList valuesOf(const platform::TIniFile& ini, const QStringList& keys) {
    QStringList values;
    for (const QString& key : keys) values << ini.ReadString(kSection, key, kMissing);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/quillon-fuzz-ini-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) std::abort();
    iniPath = QString::fromLocal8Bit(dir) + QStringLiteral("/quillon.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(iniPath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                   static_cast<qint64>(size));
    }
    platform::TIniFile ini(iniPath);
    QStringList keys = ini.ReadSection(kSection);
    keys.removeIf([](const QString& key) { return key.compare(kName, Qt::CaseInsensitive) == 0; });
    const QStringList before = valuesOf(ini, keys);

    ini.WriteString(kSection, kName, kName);
    FUZZ_CHECK(ini.ReadString(kSection, kName, kMissing) == kName);
    FUZZ_CHECK(ini.ReadSection(kSection).contains(kName, Qt::CaseInsensitive));
    FUZZ_CHECK(valuesOf(ini, keys) == before);

    ini.DeleteKey(kSection, kName);
    FUZZ_CHECK(ini.ReadString(kSection, kName, kMissing) == kMissing);
    FUZZ_CHECK(valuesOf(ini, keys) == before);
    return 0;
}
