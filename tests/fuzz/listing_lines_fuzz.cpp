// A directory listing as a server sends it on the data connection, cut into lines in
// reads of a size the first byte chooses, and again in one read: the lines must be the
// same however the listing was split, none may hold a line break or pass the piece
// limit, and together they must hold every byte of the listing that is not a break.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "ftp/listing_lines.h"
#include "fuzz_check.h"
#include "platform/name_bytes.h"

namespace {

QStringList linesOf(const char* data, int size, int readSize) {
    QStringList lines;
    ftp::TListingLines cutter([&](const QString& line) { lines << line; });
    for (int at = 0; at < size; at += readSize)
        cutter.feed(data + at, size - at < readSize ? size - at : readSize);
    cutter.finish();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int readSize = 1 + data[0] % 64;
    const char* listing = reinterpret_cast<const char*>(data + 1);
    const int n = static_cast<int>(size - 1);

    const QStringList whole = linesOf(listing, n, n > 0 ? n : 1);
    FUZZ_CHECK(linesOf(listing, n, readSize) == whole);

    QByteArray kept;
    for (const QString& line : whole) {
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
        const QByteArray bytes = platform::encodeNameBytes(line);
        FUZZ_CHECK(bytes.size() <= ftp::TListingLines::kMaxLineBytes);
        kept += bytes;
    }
    QByteArray expected(listing, n);
    expected.replace('\r', QByteArray()).replace('\n', QByteArray());
    FUZZ_CHECK(kept == expected);
    // An empty line is shown only first, for a listing that begins with a line break.
    for (qsizetype i = 1; i < whole.size(); ++i) FUZZ_CHECK(!whole[i].isEmpty());
    return 0;
}
