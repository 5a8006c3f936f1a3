#include "platform/ini_file.h"

#include <sys/types.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/name_bytes.h"
#include "platform/whole_file.h"

namespace platform {

namespace {

// One line of the file as it was read: its bytes without the line end, and the line
// end itself, so lines the writer does not change are written back byte for byte.
struct Line {
    QByteArray text;
    QByteArray eol;
};

// A new list file: the user's own, like everything beside the key.
constexpr mode_t kNewListMode = 0600;

struct Document {
    std::vector<Line> lines;
    QByteArray newLine = "\n";  // for added lines: the file's own line end, once known
    bool unreadable = false;    // the file exists but could not be read
};

Document readDocument(const QString& fileName) {
    Document doc;
    QFile file(fileName);
    if (!file.exists()) return doc;
    if (!file.open(QIODevice::ReadOnly)) {
        doc.unreadable = true;
        return doc;
    }
    const QByteArray all = file.readAll();
    qsizetype start = 0;
    bool newLineKnown = false;
    while (start < all.size()) {
        const qsizetype lf = all.indexOf('\n', start);
        Line line;
        if (lf < 0) {
            line.text = all.mid(start);
            start = all.size();
        } else {
            qsizetype end = lf;
            if (end > start && all[end - 1] == '\r') --end;
            line.text = all.mid(start, end - start);
            line.eol = all.mid(end, lf + 1 - end);
            start = lf + 1;
            if (!newLineKnown) {
                doc.newLine = line.eol;
                newLineKnown = true;
            }
        }
        doc.lines.push_back(line);
    }
    return doc;
}

bool isComment(const QString& trimmed) {
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// "[name]" gives name; any other line gives nothing.
std::optional<QString> sectionName(const QByteArray& text) {
    const QString t = decodeNameBytes(text).trimmed();
    if (!t.startsWith(u'[')) return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

// "key=value" gives key; comments, blank lines and lines without "=" give nothing.
std::optional<QString> keyName(const QByteArray& text) {
    const QString t = decodeNameBytes(text).trimmed();
    if (t.isEmpty() || isComment(t)) return std::nullopt;
    const qsizetype eq = t.indexOf(u'=');
    if (eq <= 0) return std::nullopt;
    return t.left(eq).trimmed();
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Lines [first, end) of the first section of that name; first is the line after the
// header. Nothing when the section is missing.
struct SectionRange {
    std::size_t header;
    std::size_t first;
    std::size_t end;
};

std::optional<SectionRange> findSection(const Document& doc, const QString& section) {
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const auto name = sectionName(doc.lines[i].text);
        if (!name || !sameName(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < doc.lines.size() && !sectionName(doc.lines[end].text)) ++end;
        return SectionRange{i, i + 1, end};
    }
    return std::nullopt;
}

// The new file is written whole beside the old one and renamed over it, so a failed
// write (a full disk) never leaves an empty or half list behind. On failure problem says
// why.
bool writeDocument(const QString& fileName, const Document& doc, QString& problem) {
    const QString path = QFileInfo(fileName).absoluteFilePath();
    // Writing what could not be read would replace the file with a nearly empty one.
    if (doc.unreadable) {
        problem = QStringLiteral("Unable to write to %1: it could not be read").arg(path);
        return false;
    }
    // A file the user made read-only stays unchanged, as a profile writer would leave it.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isWritable()) {
        problem = QStringLiteral("Unable to write to %1: %2").arg(path, systemErrorReason(EACCES));
        return false;
    }
    QByteArray bytes;
    for (const Line& line : doc.lines) bytes += line.text + line.eol;
    return writeWholeFile(path, bytes, kNewListMode, TExisting::Replace, problem);
}

QByteArray keyLine(const QString& key, const QString& value) {
    return encodeNameBytes(key + u'=' + value);
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}

QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    const Document doc = readDocument(FFileName);
    const auto range = findSection(doc, section);
    if (!range) return keys;
    for (std::size_t i = range->first; i < range->end; ++i) {
        if (const auto key = keyName(doc.lines[i].text)) keys << *key;
    }
    return keys;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Document doc = readDocument(FFileName);
    const auto range = findSection(doc, section);
    if (!range) return def;
    for (std::size_t i = range->first; i < range->end; ++i) {
        const auto name = keyName(doc.lines[i].text);
        if (!name || !sameName(*name, key)) continue;
        const QString t = decodeNameBytes(doc.lines[i].text);
        return t.mid(t.indexOf(u'=') + 1).trimmed();
    }
    return def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Document doc = readDocument(FFileName);
    const auto range = findSection(doc, section);
    bool written = false;
    if (range) {
        std::size_t lastContent = range->header;
        for (std::size_t i = range->first; i < range->end; ++i) {
            const auto name = keyName(doc.lines[i].text);
            if (name && sameName(*name, key)) {
                // The key keeps the spelling it already had; only its value changes.
                doc.lines[i].text = keyLine(*name, value);
                written = true;
                break;
            }
            if (!decodeNameBytes(doc.lines[i].text).trimmed().isEmpty()) lastContent = i;
        }
        if (!written) {
            // A new key goes after the section's last line that is not blank, so blank
            // lines that separate it from the next section stay where they were.
            Line& before = doc.lines[lastContent];
            if (before.eol.isEmpty()) before.eol = doc.newLine;
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                             Line{keyLine(key, value), doc.newLine});
        }
    } else {
        if (!doc.lines.empty() && doc.lines.back().eol.isEmpty())
            doc.lines.back().eol = doc.newLine;
        doc.lines.push_back(Line{encodeNameBytes(u'[' + section + u']'), doc.newLine});
        doc.lines.push_back(Line{keyLine(key, value), doc.newLine});
    }
    QString problem;
    if (!writeDocument(FFileName, doc, problem)) throw EIniFileException(problem.toStdString());
}

bool TIniFile::DeleteKey(const QString& section, const QString& key, QString* problem) {
    Document doc = readDocument(FFileName);
    const auto range = findSection(doc, section);
    if (!range) return true;
    bool removed = false;
    // Every line of the key goes, so a hand-made duplicate cannot keep a name listed.
    for (std::size_t i = range->end; i-- > range->first;) {
        const auto name = keyName(doc.lines[i].text);
        if (name && sameName(*name, key)) {
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    if (!removed) return true;
    QString why;
    const bool written = writeDocument(FFileName, doc, why);
    if (!written && problem) *problem = why;
    return written;
}

}  // namespace platform
