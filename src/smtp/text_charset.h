#pragma once
// The bytes in which a text of the message travels and the character set that names
// them. The configured character set is a Latin-1 one; a text that Latin-1 cannot hold
// goes in UTF-8 instead, so that a file name such as "żółw.txt" reaches the reader as it
// is rather than with a "?" in it.

#include <QByteArray>
#include <QString>

namespace smtp {

inline const QString kUtf8CharSet = QStringLiteral("utf-8");

// True when every character of text is in Latin-1 (at most U+00FF).
bool FitsLatin1(const QString& text);

struct CharSetText {
    QByteArray bytes;
    QString charSet;
};

// Text that fits Latin-1 as its Latin-1 bytes under charSet, as it always went; any
// other text as UTF-8 under "utf-8".
CharSetText EncodeInCharSet(const QString& text, const QString& charSet);

}  // namespace smtp
