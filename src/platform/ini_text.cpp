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

// The blanks a decoded text trims among the ASCII bytes.
bool isAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether a byte from 0x80 up can begin a Unicode blank, which trimming drops as well:
// every one of them (U+0085, U+00A0, U+1680, U+2000 to U+205F, U+3000) begins with C2,
// E1, E2 or E3 in UTF-8. A line whose first byte that is no ASCII blank is another one
// needs no decoding to be told apart.
bool mayBeginBlank(unsigned char b) {
    return b == 0xC2 || (b >= 0xE1 && b <= 0xE3);
}

// Whether the line can be a section header: its first byte after ASCII blanks is "[",
// or may begin a Unicode blank.
bool mayBeSection(QByteArrayView text) {
    for (const char c : text) {
        if (isAsciiBlank(c)) continue;
        return c == '[' || mayBeginBlank(static_cast<unsigned char>(c));
    }
    return false;
}

// Whether the line is blank once decoded and trimmed. Only a line that may hold a
// Unicode blank is decoded to tell.
bool isBlank(QByteArrayView text) {
    for (const char c : text) {
        if (isAsciiBlank(c)) continue;
        return mayBeginBlank(static_cast<unsigned char>(c)) &&
               decodeNameBytes(text).trimmed().isEmpty();
    }
    return true;
}

// "[name]" gives name; any other line gives nothing.
std::optional<QString> sectionName(QByteArrayView text) {
    if (!mayBeSection(text)) return std::nullopt;
    // Only the byte "]" decodes to "]", so the header ends at the first of them, and what
    // follows it need not be decoded.
    const qsizetype closeByte = text.indexOf(']');
    if (closeByte < 0) return std::nullopt;
    const QString t = decodeNameBytes(text.first(closeByte + 1)).trimmed();
    if (!t.startsWith(u'[')) return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return std::nullopt;
    return t.mid(1, close - 1).trimmed();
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
