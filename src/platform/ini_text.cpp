#include "platform/ini_text.h"

#include <utility>

#include "platform/name_bytes.h"

namespace platform {

namespace {

constexpr QByteArrayView kLf("\n");
constexpr QByteArrayView kCrLf("\r\n");

bool isComment(const QString& trimmed) {
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// The byte length of the blank at text[at] that a decoded text trims, or 0 for any
// other character. Besides the ASCII blanks these are the Unicode ones (U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), whose UTF-8 forms
// are told here from the bytes, so that no line is decoded to be told apart.
qsizetype blankLength(QByteArrayView text, qsizetype at) {
    const auto byte = [&](qsizetype k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
    };
    const unsigned char b = byte(0);
    if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
    if (b == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
    if (b == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    if (b == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    if (b != 0xE2) return 0;
    const unsigned char b1 = byte(1), b2 = byte(2);
    const bool blank =
        (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
        (b1 == 0x81 && b2 == 0x9F);
    return blank ? 3 : 0;
}

// Where the first character that is no blank starts (text.size() when there is none).
qsizetype firstNonBlank(QByteArrayView text) {
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype blank = blankLength(text, at);
        if (blank == 0) break;
        at += blank;
    }
    return at;
}

// Whether the line is blank once decoded and trimmed.
bool isBlank(QByteArrayView text) {
    return firstNonBlank(text) == text.size();
}

// "[name]" gives name (its first character after blanks is "[", and the name ends at
// the first "]"); any other line gives nothing. Only the bytes "[" and "]" decode to
// those characters and no character spans them, so the name is decoded from its own
// bytes alone.
std::optional<QString> sectionName(QByteArrayView text) {
    const qsizetype open = firstNonBlank(text);
    if (open == text.size() || text[open] != '[') return std::nullopt;
    const qsizetype close = text.indexOf(']', open);
    if (close < 0) return std::nullopt;
    return decodeNameBytes(text.sliced(open + 1, close - open - 1)).trimmed();
}

// "key=value" gives key; comments, blank lines and lines without "=" give nothing.
// Only the byte "=" decodes to "=" and no character spans it (name_bytes.h), so the
// bytes before the first "=" decode to the key alone.
std::optional<QString> keyName(QByteArrayView text) {
    const qsizetype eq = text.indexOf('=');
    if (eq < 0) return std::nullopt;
    QString key = decodeNameBytes(text.first(eq)).trimmed();
    if (key.isEmpty() || isComment(key)) return std::nullopt;
    return key;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray keyLine(const QString& key, const QString& value) {
    return encodeNameBytes(key + u'=' + value);
}

}  // namespace

TIniText::TIniText(const QByteArray& all) : FRead(all) {
    FLines.reserve(static_cast<std::size_t>(all.count('\n')) + 1);
    const QByteArrayView text(FRead);
    qsizetype start = 0;
    bool newLineKnown = false;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf('\n', start);
        if (lf < 0) {
            FLines.push_back(ReadLine(false, start, text.sliced(start), TLineEnd::None));
            break;
        }
        qsizetype end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        FLines.push_back(ReadLine(false, start, text.sliced(start, end - start),
                                  lf > end ? TLineEnd::CrLf : TLineEnd::Lf));
        start = lf + 1;
        if (!newLineKnown) {
            FNewLine = FLines.back().eol;
            newLineKnown = true;
        }
    }
    IndexHeaders();
}

TIniText::Line TIniText::ReadLine(bool added, qsizetype from, QByteArrayView text, TLineEnd eol) {
    Line line{added, eol, TLineKind::Other, from, text.size(), QString()};
    if (std::optional<QString> section = sectionName(text)) {
        line.kind = TLineKind::Section;
        line.name = std::move(*section);
    } else if (std::optional<QString> key = keyName(text)) {
        line.kind = TLineKind::Key;
        line.name = std::move(*key);
    }
    return line;
}

bool TIniText::IsKey(const Line& line, const QString& key) {
    return line.kind == TLineKind::Key && sameName(line.name, key);
}

QByteArrayView TIniText::TextOf(const Line& line) const {
    return QByteArrayView(line.added ? FAdded : FRead).sliced(line.from, line.size);
}

TIniText::Line TIniText::AddedLine(const QByteArray& text, TLineEnd eol) {
    const qsizetype from = FAdded.size();
    FAdded += text;
    return ReadLine(true, from, text, eol);
}

void TIniText::IndexHeaders() {
    FHeaders.clear();
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].kind == TLineKind::Section) FHeaders.push_back(i);
}

std::optional<TIniText::SectionRange> TIniText::FindSection(const QString& section) const {
    for (std::size_t h = 0; h < FHeaders.size(); ++h) {
        const std::size_t header = FHeaders[h];
        if (!sameName(FLines[header].name, section)) continue;
        const std::size_t end = h + 1 < FHeaders.size() ? FHeaders[h + 1] : FLines.size();
        return SectionRange{header, header + 1, end};
    }
    return std::nullopt;
}

QStringList TIniText::ReadSection(const QString& section) const {
    QStringList keys;
    const auto range = FindSection(section);
    if (!range) return keys;
    for (std::size_t i = range->first; i < range->end; ++i) {
        if (FLines[i].kind == TLineKind::Key) keys << FLines[i].name;
    }
    return keys;
}

QString TIniText::ReadString(const QString& section, const QString& key, const QString& def) const {
    const auto range = FindSection(section);
    if (!range) return def;
    for (std::size_t i = range->first; i < range->end; ++i) {
        if (!IsKey(FLines[i], key)) continue;
        const QByteArrayView text = TextOf(FLines[i]);
        return decodeNameBytes(text.sliced(text.indexOf('=') + 1)).trimmed();
    }
    return def;
}

void TIniText::WriteString(const QString& section, const QString& key, const QString& value) {
    const auto range = FindSection(section);
    if (!range) {
        if (!FLines.empty() && FLines.back().eol == TLineEnd::None) FLines.back().eol = FNewLine;
        FLines.push_back(AddedLine(encodeNameBytes(u'[' + section + u']'), FNewLine));
        FLines.push_back(AddedLine(keyLine(key, value), FNewLine));
        IndexHeaders();
        return;
    }
    std::size_t lastContent = range->header;
    for (std::size_t i = range->first; i < range->end; ++i) {
        if (IsKey(FLines[i], key)) {
            // The key keeps the spelling it already had; only its value changes. (A value
            // with "]" can make a line "[key=]" of a key "[key" a header.)
            FLines[i] = AddedLine(keyLine(FLines[i].name, value), FLines[i].eol);
            IndexHeaders();
            return;
        }
        if (!isBlank(TextOf(FLines[i]))) lastContent = i;
    }
    // A new key goes after the section's last line that is not blank, so blank lines
    // that separate it from the next section stay where they were.
    Line& before = FLines[lastContent];
    if (before.eol == TLineEnd::None) before.eol = FNewLine;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                  AddedLine(keyLine(key, value), FNewLine));
    IndexHeaders();
}

bool TIniText::DeleteKey(const QString& section, const QString& key) {
    const auto range = FindSection(section);
    if (!range) return false;
    bool removed = false;
    // Every line of the key goes, so a hand-made duplicate cannot keep a name listed.
    for (std::size_t i = range->end; i-- > range->first;) {
        if (IsKey(FLines[i], key)) {
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    if (removed) IndexHeaders();
    return removed;
}

QByteArray TIniText::Bytes() const {
    const auto endOf = [](TLineEnd eol) {
        return eol == TLineEnd::CrLf ? kCrLf : eol == TLineEnd::Lf ? kLf : QByteArrayView();
    };
    qsizetype size = 0;
    for (const Line& line : FLines) size += line.size + endOf(line.eol).size();
    if (size == 0) return QByteArray();
    QByteArray bytes;
    bytes.reserve(size);
    for (const Line& line : FLines) bytes.append(TextOf(line)).append(endOf(line.eol));
    return bytes;
}

}  // namespace platform
