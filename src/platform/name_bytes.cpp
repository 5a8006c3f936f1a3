#include "platform/name_bytes.h"

namespace platform {

namespace {

// Stand-ins are U+DC80 to U+DCFF: only bytes from 0x80 up can be outside valid UTF-8.
constexpr char16_t kStandInBase = 0xDC00;
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr char32_t kReplacement = 0xFFFD;
constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length (1 to 4) of the valid UTF-8 sequence at p with its code point, or 0 when
// the bytes there are none: a stray continuation byte, a cut-off sequence, an overlong
// form, an encoded surrogate or a code point beyond U+10FFFF (RFC 3629 section 4).
int validSequence(const unsigned char* p, qsizetype left, char32_t& codePoint) {
    const unsigned char lead = p[0];
    int length = 0;
    char32_t least = 0;
    if (lead < kFirstNonAscii) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms of code points below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // This has to come before the loop, which reads length - 1 bytes past the lead.
    if (left < length) return 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(p[i])) return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 has the right shape but yields 0, below the 0x800 a three-byte form must reach; F4
    // 90 80 80 yields 0x110000, above the limit.
    if (codePoint < least || codePoint > 0x10FFFF) return 0;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

// Does not check for surrogates; the caller has to sort them out first.
void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

QString decodeNameBytes(QByteArrayView bytes) {
    // Most names and lines are valid UTF-8 (ASCII above all), which decodes to the same
    // characters in one pass of the framework's decoder; but that one drops a leading
    // byte order mark, which is a name's own character here.
    if (!bytes.startsWith(kByteOrderMark) && bytes.isValidUtf8()) return QString::fromUtf8(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    // No byte gives more than one code unit (four give a surrogate pair), so the units
    // are written in place and the text cut to their count once.
    QString out(n, Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    qsizetype count = 0;
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int length = validSequence(p + i, n - i, cp);
        if (length == 0) {
            units[count++] = static_cast<char16_t>(kStandInBase + p[i]);
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(cp)) {
            units[count++] = QChar::highSurrogate(cp);
            units[count++] = QChar::lowSurrogate(cp);
        } else {
            units[count++] = static_cast<char16_t>(cp);
        }
        i += length;
    }
    out.truncate(count);
    return out;
}

QByteArray encodeNameBytes(const QString& name) {
    // Text with no lone surrogate (so no stand-in) encodes as the framework's encoder
    // writes UTF-8.
    if (QStringView(name).isValidUtf16()) return name.toUtf8();
    QByteArray out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = name.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && name.at(i + 1).isLowSurrogate()) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, name.at(i + 1).unicode()));
            ++i;
        } else if (const std::optional<unsigned char> byte = escapedNameByte(unit)) {
            out += static_cast<char>(*byte);
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::optional<unsigned char> escapedNameByte(char16_t unit) {
    // The range is U+DC80 to U+DCFF; U+DCE9 gives back E9.
    if (unit < kStandInBase + kFirstNonAscii || unit > kStandInBase + 0xFF) return std::nullopt;
    return static_cast<unsigned char>(unit - kStandInBase);
}

}  // namespace platform
