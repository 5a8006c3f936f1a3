#pragma once
// A small INI file reader and writer: keeps line order and every line it does not
// change (byte for byte, line ends included); section and key names are compared
// without regard to case. Lines beginning with ";" or "#" are comments, lines without
// "=" are not keys, and of two sections with one name only the first is used. Text is
// UTF-8, and bytes that are not UTF-8 keep their bytes (name_bytes.h), as file names
// do. A write goes to a temporary file that replaces the old one (whole_file.h), so a
// failed write leaves the old file whole; a file without write permission is not
// replaced. The reading and editing of the text is TIniText's (ini_text.h); this class
// adds the file.

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace platform {

class EIniFileException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
  public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }

    // Key names of a section in file order; a missing file or section gives none.
    QStringList ReadSection(const QString& section) const;
    // Value of a key, or def.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Write a key (an existing key, compared without case, is overwritten in place; a new
    // one goes to the end of its section; file and section are created when missing).
    // Throws EIniFileException "Unable to write to <path>: <reason>" when the file cannot
    // be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Delete a key (every line of it, should a hand edit have doubled it). False when the
    // file could not be written, with the reason in *problem when given; a missing key
    // or section is no failure.
    bool DeleteKey(const QString& section, const QString& key, QString* problem = nullptr);

  private:
    QString FFileName;
};

}  // namespace platform
