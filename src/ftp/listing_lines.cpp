#include "ftp/listing_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/name_bytes.h"

namespace ftp {

namespace {

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// The index of the first c in data[from, to), or to when there is none.
int indexOf(const char* data, int from, int to, char c) {
    const void* found = std::memchr(data + from, c, static_cast<size_t>(to - from));
    return found ? static_cast<int>(static_cast<const char*>(found) - data) : to;
}

}  // namespace

void TListingLines::reset() {
    FLine.clear();
    FInBreak = false;
    FPieceShown = false;
}

void TListingLines::feed(const char* data, int n) {
    // Where the next LF is, once looked for: a listing whose lines end in CR alone is
    // not searched to its next LF again for each of them.
    int nextLf = -1;
    for (int i = 0; i < n;) {
        if (isLineBreak(data[i])) {
            // Only the first break of a run ends a line; the listing's very first byte
            // being a break ends an empty one. The end of an over-long line whose last
            // piece was just shown adds no empty line.
            if (!FInBreak && !(FPieceShown && FLine.isEmpty())) emitLine();
            FInBreak = true;
            FPieceShown = false;
            ++i;
            continue;
        }
        // The bytes up to the next break, or up to the piece limit, go into the line at
        // once rather than one by one; the C library finds the break.
        FInBreak = false;
        if (nextLf < i) nextLf = indexOf(data, i, n, '\n');
        const int limit = std::min(nextLf, i + static_cast<int>(kMaxLineBytes - FLine.size()));
        const int end = indexOf(data, i, limit, '\r');
        FLine.append(data + i, end - i);
        i = end;
        if (FLine.size() >= kMaxLineBytes) {
            emitLine();
            FPieceShown = true;
        }
    }
}

void TListingLines::finish() {
    if (!FLine.isEmpty()) emitLine();
    reset();
}

void TListingLines::emitLine() {
    // File names are bytes: each one survives the display undamaged, UTF-8 or not.
    const QString line = platform::decodeNameBytes(FLine);
    FLine.clear();
    if (FOnLine) FOnLine(line);
}

}  // namespace ftp
