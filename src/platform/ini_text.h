#pragma once
// The text of an INI file in memory, by the rules of ini_file.h: every line kept as it
// was read (its bytes and its own line end) unless a write changes it, section and key
// names compared without regard to case, ";" and "#" comments, lines without "=" not
// keys, only the first of two sections with one name used. No file is touched here:
// TIniFile reads the file into one of these and writes its Bytes() back, and a caller
// holding the bytes (a test, a fuzz target) parses them directly.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

namespace platform {

class TIniText {
  public:
    explicit TIniText(const QByteArray& bytes = QByteArray());

    // Key names of a section in text order; a missing section gives none.
    QStringList ReadSection(const QString& section) const;
    // Value of a key, or def.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // An existing key (compared without case) keeps its place and its spelling and takes
    // the new value; a new one goes after its section's last line that is not blank; a
    // missing section is added at the end. Added lines take the text's first line end.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Removes every line of the key; false when it had none.
    bool DeleteKey(const QString& section, const QString& key);

    // The text as a write would store it: unchanged lines byte for byte as read.
    QByteArray Bytes() const;

  private:
    // A line with what it names, read once when the line is made: queries then compare
    // names without decoding the text again.
    struct Line {
        Line(QByteArray text, QByteArray eol);
        QByteArray text;                 // without its line end
        QByteArray eol;                  // "\n", "\r\n" or empty (the last line without one)
        std::optional<QString> section;  // "[name]" gives name
        std::optional<QString> key;      // "key=value" gives key
    };
    // The header line of the first section of a name, and its lines [first, end).
    struct SectionRange {
        std::size_t header;
        std::size_t first;
        std::size_t end;
    };
    std::optional<SectionRange> FindSection(const QString& section) const;

    std::vector<Line> FLines;
    QByteArray FNewLine = "\n";  // for added lines: the text's own line end, once known
};

}  // namespace platform
