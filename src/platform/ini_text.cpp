#include "platform/ini_text.h"

#include <utility>

#include "platform/name_bytes.h"

namespace platform {

namespace {

// The two line ends, shared by every line that has them.
const QByteArray kLf = QByteArrayLiteral("\n");
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

bool isComment(const QString& trimmed) {
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// Whether the line can be a section header: its first byte after ASCII blanks is "[",
// or a byte of a multi-byte character, which may decode to a Unicode blank that trimming
// drops as well. Most lines are told apart so without being decoded.
bool mayBeSection(const QByteArray& text) {
    for (const char c : text) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        return c == '[' || static_cast<unsigned char>(c) >= 0x80;
    }
    return false;
}

// "[name]" gives name; any other line gives nothing.
std::optional<QString> sectionName(const QByteArray& text) {
    if (!mayBeSection(text)) return std::nullopt;
    const QString t = decodeNameBytes(text).trimmed();
    if (!t.startsWith(u'[')) return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

// "key=value" gives key; comments, blank lines and lines without "=" give nothing.
// Only the byte "=" decodes to "=" and no character spans it (name_bytes.h), so the
// bytes before the first "=" decode to the key alone.
std::optional<QString> keyName(const QByteArray& text) {
    const qsizetype eq = text.indexOf('=');
    if (eq < 0) return std::nullopt;
    QString key = decodeNameBytes(text.left(eq)).trimmed();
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

TIniText::Line::Line(QByteArray lineText, QByteArray lineEnd)
    : text(std::move(lineText)),
      eol(std::move(lineEnd)),
      section(sectionName(text)),
      key(keyName(text)) {}

TIniText::TIniText(const QByteArray& all) {
    FLines.reserve(static_cast<std::size_t>(all.count('\n')) + 1);
    qsizetype start = 0;
    bool newLineKnown = false;
    while (start < all.size()) {
        const qsizetype lf = all.indexOf('\n', start);
        if (lf < 0) {
            FLines.emplace_back(all.mid(start), QByteArray());
            break;
        }
        qsizetype end = lf;
        if (end > start && all[end - 1] == '\r') --end;
        FLines.emplace_back(all.mid(start, end - start), lf > end ? kCrLf : kLf);
        start = lf + 1;
        if (!newLineKnown) {
            FNewLine = FLines.back().eol;
            newLineKnown = true;
        }
    }
}

std::optional<TIniText::SectionRange> TIniText::FindSection(const QString& section) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const auto& name = FLines[i].section;
        if (!name || !sameName(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < FLines.size() && !FLines[end].section) ++end;
        return SectionRange{i, i + 1, end};
    }
    return std::nullopt;
}

QStringList TIniText::ReadSection(const QString& section) const {
    QStringList keys;
    const auto range = FindSection(section);
    if (!range) return keys;
    for (std::size_t i = range->first; i < range->end; ++i) {
        if (const auto& key = FLines[i].key) keys << *key;
    }
    return keys;
}

QString TIniText::ReadString(const QString& section, const QString& key, const QString& def) const {
    const auto range = FindSection(section);
    if (!range) return def;
    for (std::size_t i = range->first; i < range->end; ++i) {
        const auto& name = FLines[i].key;
        if (!name || !sameName(*name, key)) continue;
        const QByteArray& text = FLines[i].text;
        return decodeNameBytes(text.mid(text.indexOf('=') + 1)).trimmed();
    }
    return def;
}

void TIniText::WriteString(const QString& section, const QString& key, const QString& value) {
    const auto range = FindSection(section);
    if (!range) {
        if (!FLines.empty() && FLines.back().eol.isEmpty()) FLines.back().eol = FNewLine;
        FLines.push_back(Line{encodeNameBytes(u'[' + section + u']'), FNewLine});
        FLines.push_back(Line{keyLine(key, value), FNewLine});
        return;
    }
    std::size_t lastContent = range->header;
    for (std::size_t i = range->first; i < range->end; ++i) {
        const auto& name = FLines[i].key;
        if (name && sameName(*name, key)) {
            // The key keeps the spelling it already had; only its value changes.
            FLines[i] = Line(keyLine(*name, value), FLines[i].eol);
            return;
        }
        if (!decodeNameBytes(FLines[i].text).trimmed().isEmpty()) lastContent = i;
    }
    // A new key goes after the section's last line that is not blank, so blank lines
    // that separate it from the next section stay where they were.
    Line& before = FLines[lastContent];
    if (before.eol.isEmpty()) before.eol = FNewLine;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                  Line{keyLine(key, value), FNewLine});
}

bool TIniText::DeleteKey(const QString& section, const QString& key) {
    const auto range = FindSection(section);
    if (!range) return false;
    bool removed = false;
    // Every line of the key goes, so a hand-made duplicate cannot keep a name listed.
    for (std::size_t i = range->end; i-- > range->first;) {
        const auto& name = FLines[i].key;
        if (name && sameName(*name, key)) {
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

QByteArray TIniText::Bytes() const {
    QByteArray bytes;
    for (const Line& line : FLines) bytes += line.text + line.eol;
    return bytes;
}

}  // namespace platform
