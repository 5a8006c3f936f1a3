#pragma once
// Cutting a directory listing (LIST, NLST, MLSD data; RFC 959 section 4.1.3, RFC 3659
// section 7) into the lines shown one by one. A line ends at CR or LF; a run of CR and
// LF bytes ends one line, so blank lines inside the listing are not shown, and only a
// listing that begins with a line break shows one empty line first. The data comes in
// reads of any size: a line split between two reads is still one line, and the cut is
// the same however the listing was split.

#include <QByteArray>
#include <QString>
#include <functional>

namespace ftp {

class TListingLines {
  public:
    // A line longer than this is shown in pieces of this many bytes, so a listing
    // without line breaks cannot make the held part grow without end.
    static constexpr int kMaxLineBytes = 65536;

    using TLineEvent = std::function<void(const QString& line)>;

    explicit TListingLines(TLineEvent onLine) : FOnLine(std::move(onLine)) {}

    // Start a new listing: the first byte is again the start of the listing.
    void reset();
    // The next bytes of the listing; every line they end is given to the handler.
    void feed(const char* data, int n);
    // The listing has ended: a last line without a line break is given now.
    void finish();

  private:
    void emitLine();

    TLineEvent FOnLine;
    QByteArray FLine;          // the bytes of the line not yet ended
    bool FInBreak = false;     // the last byte was part of a run of CR and LF
    bool FPieceShown = false;  // the line not yet ended was partly shown (over-long)
};

}  // namespace ftp
