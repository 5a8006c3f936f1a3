#pragma once
// Encodings of the message composition, pure functions on Latin-1 bytes: the test for
// characters that need encoding, line cutting with break characters and quotes, header
// folding (RFC 5322 2.2.3), quoted-printable (RFC 2045 6.7), encoded words (RFC 2047),
// Base64 (RFC 2045 6.8) and dot-stuffing (RFC 5321 4.5.2).
//
// Positions are 0-based indexes into the text; a position at or past the text's size
// means the text is finished.

#include <QByteArray>
#include <QList>
#include <climits>

namespace smtp {

// The thirteen specials of RFC 822, encoded inside encoded words.
inline const QByteArray kRfc822Specials = QByteArrayLiteral("()<>@,;:\\\".[]");

// A limit that is never reached.
constexpr int kNoLimit = INT_MAX;

// True when s holds a character other than tab, LF, CR and the printable range 32..126.
bool RequiresEncoding(const QByteArray& s);

// The next piece of text from pos, advancing pos. The piece ends before Delimiter
// (compared without case; pos moves past it), or, once more than limit characters have
// been scanned and a break character was seen after the piece's first character, with
// that last break character included. Inside a stretch opened and closed by the same
// quote character nothing ends the piece. At the end of text the rest is the piece.
QByteArray TakeNextLine(const QByteArray& text, int& pos, const QByteArray& delimiter,
                        const QByteArray& breakChars, const QByteArray& quoteChars, int limit);

// A header line cut after a tab, space, ",", ";", ">" or "]" into lines of about 76
// characters: the first trimmed, each further one a tab and the trimmed piece.
QList<QByteArray> FoldHeaderIntoLines(const QByteArray& line);

// Quoted-printable of text from pos into at most limit characters (with its soft break
// "=" when the text goes on), advancing pos. Without fold the limit is the text's
// length. specials are encoded too; spaceAsUnderscore writes a space as "_". A chunk
// always takes at least one character, so repeated calls always make progress.
QByteArray QuotedPrintableChunk(const QByteArray& text, int limit, const QByteArray& specials,
                                bool fold, int& pos, bool spaceAsUnderscore);

// One line of a quoted-printable body (RFC 2045 6.7) from pos, advancing pos: the text
// up to its next CR LF, which is the line's hard break and is passed over, or as much as
// fits in maxLength characters with the soft break "=" at the end when the text line
// goes on. "=", control characters and bytes above 126 are written "=XX", and so are a
// space or tab that would end the line before its hard break; an "=XX" is never cut.
QByteArray QuotedPrintableLine(const QByteArray& text, int& pos, int maxLength);

// A header line as lines of at most maxLength characters (RFC 5322 2.2.3): folded
// before the last space or tab that keeps the line short enough (not the one right
// after the field name's colon), so unfolding gives the line back; where none is, after
// the last "," or ";" (between the items of an address list) and, failing that, at the
// limit, each continuation then beginning with a space. A line short enough is the one
// line.
QList<QByteArray> FoldToLineLimit(const QByteArray& line, int maxLength);

// Text as RFC 2047 encoded words "=?charset?B?...?=" or "...?Q?...?=", consecutive words
// joined by CR LF and a tab; with fold, words end before column maxCol (at least 25).
// With charSet "utf-8" a word never ends inside a character (RFC 2047 5).
// Throws std::runtime_error for a charSet shorter than 4 characters or an encType other
// than 'B' and 'Q'.
QByteArray HdrEncodeInLine(const QByteArray& text, const QByteArray& specials, char encType,
                           bool fold, int maxCol, const QByteArray& charSet);

// The whole of s in Base64, padded, without line breaks.
QByteArray Base64EncodeText(const QByteArray& s);

// Base64 decoding four characters at a time; a "=" ends its group early. Characters
// outside the alphabet are skipped and a trailing partial group gives what its
// characters hold, so a damaged text decodes to what its valid part gives.
QByteArray Base64DecodeText(const QByteArray& s);

// Base64 of text from pos, three bytes per group, while the output is shorter than
// limit; advances pos by three per group.
QByteArray Base64EncodeChunk(const QByteArray& text, int limit, int& pos);

// A message line as it goes on the wire: a leading "." is doubled.
QByteArray DotStuffLine(const QByteArray& line);

}  // namespace smtp
