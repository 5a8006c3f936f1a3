// RFC 2045 (quoted-printable, Base64), RFC 2047 (encoded words), RFC 5322 (folding),
// RFC 5321 (dot-stuffing).
#include "smtp/mime_encoding.h"

#include <algorithm>
#include <stdexcept>

#include "smtp/text_trim.h"

namespace smtp {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexUpper[] = "0123456789ABCDEF";

constexpr int kFoldLimit = 76;
constexpr int kMinEncodedWordColumn = 25;
constexpr int kMinCharSetLength = 4;
constexpr int kEncodedWordFrame = 2;    // the closing "?=" of an encoded word
constexpr int kShortestFoldedLine = 2;  // room for a character besides a continuation's blank

inline unsigned char byteAt(const QByteArray& s, int i) {
    return static_cast<unsigned char>(s[i]);
}

// Letter case does not count, with bytes taken as Latin-1. An empty word matches nowhere, so
// TakeNextLine with an empty delimiter cuts by length alone.
bool matchesAt(const QByteArray& text, int i, const QByteArray& word) {
    if (word.isEmpty() || i + word.size() > text.size()) return false;
    for (int k = 0; k < word.size(); ++k) {
        const char a = text[i + k], b = word[k];
        if (a != b && QChar::toLower(static_cast<char16_t>(static_cast<unsigned char>(a))) !=
                          QChar::toLower(static_cast<char16_t>(static_cast<unsigned char>(b))))
            return false;
    }
    return true;
}

// Four Base64 characters for up to three bytes of text from i.
void appendBase64Group(QByteArray& out, const QByteArray& text, int i) {
    // One byte fills two characters and two bytes fill three; "=" makes up the four. "A" (0x41)
    // gives sextets 16 and 16, so "QQ==".
    const int n = std::min<int>(3, text.size() - i);
    const unsigned b0 = byteAt(text, i);
    const unsigned b1 = n > 1 ? byteAt(text, i + 1) : 0;
    const unsigned b2 = n > 2 ? byteAt(text, i + 2) : 0;
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += n > 1 ? kBase64Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out += n > 2 ? kBase64Alphabet[b2 & 0x3F] : '=';
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A word in UTF-8 ends before a continuation byte, so that it holds whole characters
// (RFC 2047 5): a reader decodes each word on its own.
bool isUtf8CharSet(const QByteArray& charSet) {
    const QByteArray name = charSet.toLower();
    return name == "utf-8" || name == "utf8";
}

bool isUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Bytes held by `count` sextets (2 give 1 byte, 3 give 2, 4 give 3).
void flushSextets(QByteArray& out, const int (&sextets)[4], int count) {
    if (count < 2) return;
    out += static_cast<char>((sextets[0] << 2) | (sextets[1] >> 4));
    if (count < 3) return;
    out += static_cast<char>(((sextets[1] & 0x0F) << 4) | (sextets[2] >> 2));
    if (count < 4) return;
    out += static_cast<char>(((sextets[2] & 0x03) << 6) | sextets[3]);
}

}  // namespace

bool RequiresEncoding(const QByteArray& s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // DEL (127) counts as needing encoding, like the other control characters.
        if (c < 32 || c > 126) return true;
    }
    return false;
}

// Returns the text from pos up to the delimiter, which is skipped, or up to and including the last
// break character once more than limit bytes are scanned. Without a break character the line runs
// on past the limit until one comes. Inside quotes neither delimiter nor break characters count,
// so an unclosed quote takes everything to the end.
QByteArray TakeNextLine(const QByteArray& text, int& pos, const QByteArray& delimiter,
                        const QByteArray& breakChars, const QByteArray& quoteChars, int limit) {
    const int n = text.size();
    const int start = pos;
    int i = pos;
    int scanned = 0;
    int lastBreak = -1;
    char quote = 0;
    while (i < n) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else {
            if (matchesAt(text, i, delimiter)) {
                pos = i + delimiter.size();
                return text.mid(start, i - start);
            }
            if (quoteChars.contains(c))
                quote = c;
            else if (breakChars.contains(c))
                lastBreak = i;
        }
        ++i;
        ++scanned;
        if (!quote && scanned > limit && lastBreak > start) {
            pos = lastBreak + 1;
            return text.mid(start, lastBreak + 1 - start);
        }
    }
    // Lies past the end, so a caller's loop on pos < size stops.
    pos = n + 1;
    return text.mid(start);
}

QList<QByteArray> FoldHeaderIntoLines(const QByteArray& line) {
    static const QByteArray kDelimiter = QByteArrayLiteral("\r\n\t");
    static const QByteArray kBreaks = QByteArrayLiteral("\t ,;>]");
    QList<QByteArray> lines;
    int pos = 0;
    // The body runs before the test, so an empty header still gives one empty line.
    do {
        const QByteArray piece =
            trimBlank(TakeNextLine(line, pos, kDelimiter, kBreaks, {}, kFoldLimit));
        lines.append(lines.isEmpty() ? piece : "\t" + piece);
    } while (pos < line.size());
    return lines;
}

// Encodes from pos until the text or the limit ends, leaving pos at the first byte not taken, so
// the next call goes on from there. A closing "=" marks that text remains; a literal "=" is
// written "=3D", so the two cannot be confused.
QByteArray QuotedPrintableChunk(const QByteArray& text, int limit, const QByteArray& specials,
                                bool fold, int& pos, bool spaceAsUnderscore) {
    if (!fold) limit = text.size();
    const int n = text.size();
    QByteArray out;
    while (pos < n) {
        const unsigned char c = byteAt(text, pos);
        // The first character is always taken, so that a limit too small for one
        // encoded character still makes progress.
        if (c == ' ' && spaceAsUnderscore) {
            if (!out.isEmpty() && out.size() >= limit - 1) break;
            out += '_';
        } else if (c >= 32 && c <= 126 && c != '=' && !specials.contains(static_cast<char>(c))) {
            // One column stays free for the closing "=".
            if (!out.isEmpty() && out.size() >= limit - 1) break;
            out += static_cast<char>(c);
        } else {
            // Three characters plus that "=" must fit: with limit 64 an escape may start after at
            // most 60 characters.
            if (!out.isEmpty() && out.size() >= limit - 3) break;
            out += '=';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 0x0F];
        }
        ++pos;
    }
    if (pos < n) out += '=';
    return out;
}

// Gives one output line per call and leaves pos where the next one starts. A CR LF in the text is
// consumed and ends the line without a mark; a line cut for length ends in "=", the soft break
// that a decoder removes. A CR or LF on its own is escaped as data.
QByteArray QuotedPrintableLine(const QByteArray& text, int& pos, int maxLength) {
    const int n = text.size();
    QByteArray out;
    while (pos < n) {
        if (matchesAt(text, pos, QByteArrayLiteral("\r\n"))) {
            pos += 2;
            return out;
        }
        const unsigned char c = byteAt(text, pos);
        const bool lineEnds = pos + 1 >= n || matchesAt(text, pos + 1, QByteArrayLiteral("\r\n"));
        const bool blank = c == ' ' || c == '\t';
        // A blank at the end of a text line is written "=20" or "=09", since transports may strip
        // trailing blanks.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || (blank && !lineEnds);
        const int width = literal ? 1 : 3;
        // Room is kept for the soft break unless this character ends the text line.
        const int room = lineEnds ? maxLength : maxLength - 1;
        // With maxLength 76, an escape inside the line needs 72 characters or fewer before it: 72
        // + 3 + 1 for the "=" makes 76. The first character is taken whatever the room, so each
        // call makes progress.
        if (!out.isEmpty() && out.size() + width > room) {
            out += '=';
            return out;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 0x0F];
        }
        ++pos;
    }
    return out;
}

QList<QByteArray> FoldToLineLimit(const QByteArray& line, int maxLength) {
    // Each forced cut puts a blank before the rest. With a limit of 1 it would remove one
    // character and add one, and the loop would never end.
    maxLength = std::max(maxLength, kShortestFoldedLine);
    QList<QByteArray> lines;
    QByteArray rest = line;
    while (rest.size() > maxLength) {
        // A fold puts the line break before a blank, which the continuation keeps; the
        // blank after the field name's colon would leave the name alone on its line.
        const int colon = lines.isEmpty() ? int(rest.indexOf(':')) : -1;
        // For "Subject: hello" the colon is at 7, so folds start at 9 and skip the blank at 8. On
        // a continuation, index 0 is its own leading blank; cutting there would make no progress.
        const int firstFold = colon >= 0 ? colon + 2 : 1;
        int cut = -1;
        // Starts at maxLength itself, a valid index since rest is longer: cutting before that
        // blank leaves exactly maxLength characters.
        for (int i = maxLength; i >= firstFold && cut < 0; --i)
            if (rest[i] == ' ' || rest[i] == '\t') cut = i;
        if (cut > 0) {
            lines.append(rest.left(cut));
            rest = rest.mid(cut);
            continue;
        }
        // With no usable blank, cuts after a "," or ";", and failing that at the limit. Both ways
        // insert a blank that the text did not have, which is why an existing blank is preferred.
        for (int i = maxLength - 1; i > 0 && cut < 0; --i)
            if (rest[i] == ',' || rest[i] == ';') cut = i + 1;
        if (cut < 0) cut = maxLength;
        lines.append(rest.left(cut));
        rest = ' ' + rest.mid(cut);
    }
    lines.append(rest);
    return lines;
}

// Turns text into one or more encoded words, each complete with its charset and type so that it
// can be decoded alone. An empty text gives an empty result. A charset name under four characters,
// or a type other than upper-case 'B' or 'Q', throws.
QByteArray HdrEncodeInLine(const QByteArray& text, const QByteArray& specials, char encType,
                           bool fold, int maxCol, const QByteArray& charSet) {
    if (fold && maxCol < kMinEncodedWordColumn) maxCol = kMinEncodedWordColumn;
    if (charSet.size() < kMinCharSetLength)
        throw std::runtime_error("Function 'HdrEncodeInLine', invalid CharSet: " +
                                 charSet.toStdString());
    if (encType != 'B' && encType != 'Q')
        throw std::runtime_error(std::string("Function 'HdrEncodeInLine', invalid EncType: ") +
                                 encType);

    const QByteArray prefix = "=?" + charSet.toLower() + "?" + encType + "?";
    const bool utf8 = isUtf8CharSet(charSet);
    QList<QByteArray> words;
    if (encType == 'B') {
        // Each word holds as many groups of three bytes as end before maxCol (one at least).
        const qsizetype firstColumn = prefix.size() + kEncodedWordFrame;
        // For "utf-8" the frame takes 12 columns, so maxCol 76 gives (76 - 4 - 12) / 4 + 1 = 16
        // groups, or 48 bytes a word.
        const qsizetype room =
            fold ? std::max<qsizetype>(1, (qsizetype(maxCol) - 4 - firstColumn) / 4 + 1) * 3
                 : text.size();
        qsizetype i = 0;
        while (i < text.size()) {
            qsizetype take = std::min(room, text.size() - i);
            // Steps back until the next word would start on a character's first byte. A 48-byte
            // word may shrink to 47 and end in "=" padding, which is fine as words are decoded
            // separately.
            while (utf8 && take > 1 && i + take < text.size() &&
                   isUtf8Continuation(byteAt(text, int(i + take))))
                --take;
            words.append(Base64EncodeText(text.mid(i, take)));
            i += take;
        }
    } else {
        // Spaces become "_", so a real "_" must be escaped, or it would read back as a space; a
        // bare "?" could end the word early.
        const QByteArray qSpecials = specials + " =?_";
        // With "utf-8" and maxCol 76 this is 76 - 10 - 2 = 64. One column of it goes to the "="
        // dropped below, so a folded word has at most 10 + 63 + 2 = 75 characters.
        const int limit = maxCol - prefix.size() - kEncodedWordFrame;
        int pos = 0;
        while (pos < text.size()) {
            QByteArray chunk = QuotedPrintableChunk(text, limit, qSpecials, fold, pos, true);
            // Encoded words have no soft break; the word's own "?=" closes it.
            if (chunk.endsWith('=')) chunk.chop(1);
            // Bytes outside ASCII are written "=XX"; the word gives back a cut character's.
            while (utf8 && pos < text.size() && isUtf8Continuation(byteAt(text, pos)) &&
                   chunk.size() > 3) {
                // If a word ends in "=C3" and the next byte is 0xA9, the escape is removed and pos
                // moves back, so the next word starts with "=C3=A9". The size test keeps at least
                // one escape in the word, so the loop still advances.
                chunk.chop(3);
                --pos;
            }
            if (chunk.isEmpty()) break;
            words.append(chunk);
        }
    }

    QByteArray out;
    for (const QByteArray& w : words) {
        // Readers drop the white space between adjacent encoded words, so this fold adds nothing
        // to the decoded text.
        if (!out.isEmpty()) out += "\r\n\t";
        out += prefix + w + "?=";
    }
    return out;
}

QByteArray Base64EncodeText(const QByteArray& s) {
    QByteArray out;
    // Rounds up to whole groups: 4 bytes need 8 characters.
    out.reserve((s.size() + 2) / 3 * 4);
    for (int i = 0; i < s.size(); i += 3) appendBase64Group(out, s, i);
    return out;
}

QByteArray Base64DecodeText(const QByteArray& s) {
    QByteArray out;
    int sextets[4] = {0, 0, 0, 0};
    int count = 0;
    for (char ch : s) {
        // Ends the group but not the decoding, so pieces that were padded separately and then
        // joined all decode. A second "=" finds no sextets and adds nothing.
        if (ch == '=') {
            flushSextets(out, sextets, count);
            count = 0;
            continue;
        }
        const int v = base64Value(static_cast<unsigned char>(ch));
        // Line breaks and other characters outside the alphabet are skipped.
        if (v < 0) continue;
        sextets[count++] = v;
        if (count == 4) {
            flushSextets(out, sextets, count);
            count = 0;
        }
    }
    // Text that lacks its closing "=" still gives its last bytes.
    flushSextets(out, sextets, count);
    return out;
}

// The limit is tested before each group of four, so only a multiple of four is kept exactly: 76
// takes 19 groups, or 57 bytes, and 75 gives the same 76 characters. At the end pos may lie up to
// two past the text, so compare it with "<". Only the last chunk can hold padding.
QByteArray Base64EncodeChunk(const QByteArray& text, int limit, int& pos) {
    QByteArray out;
    while (out.size() < limit && pos < text.size()) {
        appendBase64Group(out, text, pos);
        pos += 3;
    }
    return out;
}

// Takes one line at a time, since only a dot at the start of a line matters. A line holding just
// "." would end the SMTP message; the receiver removes the added dot.
QByteArray DotStuffLine(const QByteArray& line) {
    return line.startsWith('.') ? "." + line : line;
}

}  // namespace smtp
