// Cutting a listing into the lines shown: the same lines however the data was split
// between reads.
#include "ftp/listing_lines.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/name_bytes.h"
#include "support/scripted_server.h"

namespace {

// Gathers the lines in the order the callback gets them. Text after the last break is held back
// until finish(), so without that call "a\r\nlast" would give only "a".
QStringList cut(const QList<QByteArray>& reads) {
    QStringList lines;
    ftp::TListingLines listing([&](const QString& line) { lines << line; });
    for (const QByteArray& r : reads) listing.feed(r.constData(), static_cast<int>(r.size()));
    listing.finish();
    return lines;
}

// Every byte a read of its own.
QList<QByteArray> bytewise(const QByteArray& data) {
    QList<QByteArray> reads;
    for (char c : data) reads << QByteArray(1, c);
    return reads;
}

TEST(ListingLines, LinesAreTheSameForEverySplit) {
    struct Case {
        const char* name;
        QByteArray data;
        QStringList lines;
    };
    // Only a break at the very start gives an empty line; breaks that follow a line or another
    // break add nothing, so "\r\n\r\n" gives one empty line, not two.
    const Case cases[] = {
        {"crlf", "a.txt\r\nb.txt\r\n", {"a.txt", "b.txt"}},
        {"lone LF and lone CR", "a\nb\rc\n", {"a", "b", "c"}},
        {"blank lines inside", "a\r\n\r\n\n\rb\r\n", {"a", "b"}},
        {"leading break", "\r\na\r\n", {"", "a"}},
        {"no final break", "a\r\nlast", {"a", "last"}},
        {"empty listing", "", {}},
        {"only breaks", "\r\n\r\n", {""}},
        {"name bytes kept", "caf\xE9.bin\r\n", {platform::decodeNameBytes("caf\xE9.bin")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut({c.data}), c.lines);
        EXPECT_EQ(cut(bytewise(c.data)), c.lines);
        // Both ends count, so an empty read comes first or last; in "a.txt\r\nb.txt\r\n" the split
        // at 6 parts the CR from its LF, which must not add a line.
        for (qsizetype at = 0; at <= c.data.size(); ++at)
            EXPECT_EQ(cut({c.data.left(at), c.data.mid(at)}), c.lines) << "split at " << at;
    }
}

TEST(ListingLines, OverLongLineIsShownInPiecesWithoutAnEmptyLine) {
    const int max = ftp::TListingLines::kMaxLineBytes;
    // Exactly two full pieces, so the CR LF arrives with no text left over and must not show as a
    // third, empty line.
    const QByteArray longLine(2 * max, 'x');
    const QStringList lines = cut({longLine + "\r\nnext\r\n"});
    EXPECT_EQ(lines, (QStringList{QString(max, 'x'), QString(max, 'x'), "next"}));
}

TEST(ListingLines, ResetStartsANewListing) {
    QStringList lines;
    ftp::TListingLines listing([&](const QString& line) { lines << line; });
    listing.feed("half", 4);
    // Drops the held "half"; the next CR LF then counts as a leading break and gives "".
    listing.reset();
    listing.feed("\r\nnew\r\n", 7);
    EXPECT_EQ(lines, (QStringList{"", "new"}));
}

}  // namespace
