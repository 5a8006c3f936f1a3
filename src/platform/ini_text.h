#pragma once
// The text of an INI file in memory, by the rules of ini_file.h: every line kept as it
// was read (its bytes and its own line end) unless a write changes it, section and key
// names compared without regard to case, ";" and "#" comments, lines without "=" not
// keys, only the first of two sections with one name used. No file is touched here:
// TIniFile reads the file into one of these and writes its Bytes() back, and a caller
// holding the bytes (a test, a fuzz target) parses them directly.

#include <QByteArray>
#include <QByteArrayView>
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
    enum class TLineEnd : unsigned char { None, Lf, CrLf };
    // What a line is read as. A header that also reads as a key ("[a]=1") is a header:
    // the key lines looked at are those between headers.
    enum class TLineKind : unsigned char { Other, Section, Key };
    // A line with what it names, read once when the line is made: queries then compare
    // names without decoding the text again. Its text is a range of the bytes read or of
    // those the writes added, so reading a text makes no copy of each of its lines.
    struct Line {
        bool added;    // the text is in FAdded, not in FRead
        TLineEnd eol;  // the last line may have none
        TLineKind kind;
        qsizetype from;  // where the text starts, without its line end
        qsizetype size;
        QString name;  // "[name]" gives name, "name=value" gives name
    };
    // The header line of the first section of a name, and its lines [first, end).
    struct SectionRange {
        std::size_t header;
        std::size_t first;
        std::size_t end;
    };
    std::optional<SectionRange> FindSection(const QString& section) const;
    QByteArrayView TextOf(const Line& line) const;
    static Line ReadLine(bool added, qsizetype from, QByteArrayView text, TLineEnd eol);
    // Whether the line is a line of that key (compared without case).
    static bool IsKey(const Line& line, const QString& key);
    // A line a write makes: its text goes after those added before. A text lives only
    // as long as one read and write, so a replaced line's old text is left where it is.
    Line AddedLine(const QByteArray& text, TLineEnd eol);
    // Finds the header lines again after lines were added, changed or removed.
    void IndexHeaders();

    QByteArray FRead;   // the bytes read, shared with the caller's copy
    QByteArray FAdded;  // the texts of the lines writes made, one after another
    std::vector<Line> FLines;
    std::vector<std::size_t> FHeaders;  // the header lines in text order, so that finding a
                                        // section passes over no other line
    TLineEnd FNewLine = TLineEnd::Lf;   // for added lines: the text's own line end, once known
};

}  // namespace platform
