// The lines of an MLSD listing as a server sends them (one per line of the input, read
// as the client shows them, name bytes kept), read for the entries the batch compares
// with its uploads before it deletes anything: every entry is a line's name after its
// facts, each line with a name gives one, and the last line of a name decides its
// entry as that line alone would.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "job/remote_listing.h"
#include "platform/name_bytes.h"

namespace {

constexpr qsizetype kEntriesReadAlone = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n')) lines << platform::decodeNameBytes(line);

    const QHash<QString, job::RemoteEntry> entries = job::parseMlsdListing(lines);
    // The name each line gives after the first space, the last line of each name.
    QHash<QString, qsizetype> lastLine;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype space = lines[i].indexOf(u' ');
        if (space >= 0 && space + 1 < lines[i].size()) lastLine.insert(lines[i].mid(space + 1), i);
    }
    FUZZ_CHECK(entries.size() == lastLine.size());
    // Each entry is read once more alone; a bounded number of them keeps the cost of an
    // input linear in its size, so the run does not slow down as inputs grow.
    qsizetype readAlone = 0;
    for (auto it = entries.cbegin(); it != entries.cend() && readAlone++ < kEntriesReadAlone;
         ++it) {
        if (it->size) FUZZ_CHECK(*it->size >= 0);
        const auto last = lastLine.constFind(it.key());
        FUZZ_CHECK(last != lastLine.cend());
        const auto alone = job::parseMlsdListing(QStringList{lines[*last]});
        // Found by its name: walking a hash to its one entry would cost more than the
        // parse.
        const auto found = alone.constFind(it.key());
        FUZZ_CHECK(alone.size() == 1 && found != alone.cend());
        FUZZ_CHECK(found->isFile == it->isFile && found->size == it->size);
    }

    QStringList names = entries.keys();
    for (const QStringList& group : job::caseOnlyDifferences(names)) {
        FUZZ_CHECK(group.size() >= 2);
        for (const QString& name : group)
            FUZZ_CHECK(name.toCaseFolded() == group.front().toCaseFolded());
    }
    return 0;
}
