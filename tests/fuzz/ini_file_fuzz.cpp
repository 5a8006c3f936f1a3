// The list file as anyone who can write it may leave it, parsed from memory by the INI
// layer's text (the file adds only the reading and the whole-file write): its bytes come
// back unchanged; a key written and deleted again, each read back from the bytes a write
// would store, leaves every other key's value as it was.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/ini_text.h"

namespace {

const QString kSection = QStringLiteral("CONFIGS");
const QString kName = QStringLiteral("Fuzzed Name");
const QString kMissing = QStringLiteral("<missing>");

// The keys whose values are compared. Each read walks the lines of its section, so the
// check of every key would grow with the square of the input and starve the run of
// executions once inputs grow; a text of this many keys before, between and after the
// written one has every place a write can disturb.
constexpr qsizetype kKeysCompared = 32;

// Each key of the section with the value it reads as, first occurrence first.
QStringList valuesOf(const platform::TIniText& ini, const QStringList& keys) {
    QStringList values;
    for (const QString& key : keys) values << ini.ReadString(kSection, key, kMissing);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    platform::TIniText ini(bytes);
    FUZZ_CHECK(ini.Bytes() == bytes);
    QStringList keys = ini.ReadSection(kSection);
    keys.removeIf([](const QString& key) { return key.compare(kName, Qt::CaseInsensitive) == 0; });
    keys = keys.mid(0, kKeysCompared);
    const QStringList before = valuesOf(ini, keys);

    ini.WriteString(kSection, kName, kName);
    platform::TIniText written(ini.Bytes());
    FUZZ_CHECK(written.ReadString(kSection, kName, kMissing) == kName);
    FUZZ_CHECK(written.ReadSection(kSection).contains(kName, Qt::CaseInsensitive));
    FUZZ_CHECK(valuesOf(written, keys) == before);

    FUZZ_CHECK(written.DeleteKey(kSection, kName));
    const platform::TIniText after(written.Bytes());
    FUZZ_CHECK(after.ReadString(kSection, kName, kMissing) == kMissing);
    FUZZ_CHECK(valuesOf(after, keys) == before);
    return 0;
}
