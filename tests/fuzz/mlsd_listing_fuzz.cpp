// The lines of an MLSD listing as a server sends them (one per line of the input, read
// as the client shows them, name bytes kept), read for the entries the batch compares
// with its uploads before it deletes anything: every entry is a line's name after its
// facts, each line with a name gives one, and the last line of a name decides its
// entry as that line alone would.
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "job/remote_listing.h"
#include "platform/name_bytes.h"

namespace {

constexpr qsizetype kEntriesReadAlone = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each line decoded from its own bytes, without a copy of them first.
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    QStringList lines;
    lines.reserve(bytes.count('\n') + 1);
    for (qsizetype start = 0;;) {
        const qsizetype lf = bytes.indexOf('\n', start);
        lines << platform::decodeNameBytes(
            bytes.sliced(start, (lf < 0 ? bytes.size() : lf) - start));
        if (lf < 0) break;
        start = lf + 1;
    }

    const QHash<QString, job::RemoteEntry> entries = job::parseMlsdListing(lines);
    // The name each line gives after the first space, and the line that gives it last.
    // The names are views into the lines, which outlive them.
    QList<QStringView> nameOf(lines.size());
    QHash<QStringView, qsizetype> lastLine;
    lastLine.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype space = lines[i].indexOf(u' ');
        if (space < 0 || space + 1 == lines[i].size()) continue;
        nameOf[i] = QStringView(lines[i]).sliced(space + 1);
        lastLine.insert(nameOf[i], i);
    }
    FUZZ_CHECK(entries.size() == lastLine.size());
    // With as many entries as names, finding each name among the entries shows they are
    // the same. The names are walked in line order rather than through a hash, which
    // would pass over every free slot of its table; each is looked up as a string over
    // its line's characters, without a copy of them.
    QStringList names;
    names.reserve(lastLine.size());
    qsizetype readAlone = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (nameOf[i].isNull() || lastLine.value(nameOf[i]) != i) continue;
        const QString name = QString::fromRawData(nameOf[i].data(), nameOf[i].size());
        names << name;
        const auto entry = entries.constFind(name);
        FUZZ_CHECK(entry != entries.cend());
        if (entry->size) FUZZ_CHECK(*entry->size >= 0);
        // Each entry of a bounded number of them is read once more alone: the cost of an
        // input stays linear in its size, so the run does not slow down as inputs grow.
        if (readAlone++ >= kEntriesReadAlone) continue;
        const auto alone = job::parseMlsdListing(QStringList{lines[i]});
        // Found by its name: walking a hash to its one entry would cost more than the
        // parse.
        const auto found = alone.constFind(name);
        FUZZ_CHECK(alone.size() == 1 && found != alone.cend());
        FUZZ_CHECK(found->isFile == entry->isFile && found->size == entry->size);
    }

    for (const QStringList& group : job::caseOnlyDifferences(names)) {
        FUZZ_CHECK(group.size() >= 2);
        for (const QString& name : group)
            FUZZ_CHECK(name.toCaseFolded() == group.front().toCaseFolded());
    }
    return 0;
}
