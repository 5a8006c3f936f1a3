#include "ftp/listing_lines.h"

#include <algorithm>

#include "platform/name_bytes.h"

namespace ftp {

namespace {

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

void TListingLines::reset() {
    FLine.clear();
    FInBreak = false;
    FPieceShown = false;
}

void TListingLines::feed(const char* data, int n) {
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
        // The bytes up to the next break, or up to the piece limit, go into the line in
        // one append rather than one by one.
        FInBreak = false;
        const int limit = std::min(n, i + static_cast<int>(kMaxLineBytes - FLine.size()));
        int end = i + 1;
        while (end < limit && !isLineBreak(data[end])) ++end;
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
