#include "ftp/listing_lines.h"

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
    for (int i = 0; i < n; ++i) {
        const char c = data[i];
        if (isLineBreak(c)) {
            // Only the first break of a run ends a line; the listing's very first byte
            // being a break ends an empty one. The end of an over-long line whose last
            // piece was just shown adds no empty line.
            if (!FInBreak && !(FPieceShown && FLine.isEmpty())) emitLine();
            FInBreak = true;
            FPieceShown = false;
        } else {
            FInBreak = false;
            FLine.append(c);
            if (FLine.size() >= kMaxLineBytes) {
                emitLine();
                FPieceShown = true;
            }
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
