/*
 * Picks bytes and character set for a message text: empty text keeps charSet, one character above
 * U+00FF moves everything to UTF-8.
 */
#include "smtp/text_charset.h"

#include <algorithm>

namespace smtp {

bool FitsLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

CharSetText EncodeInCharSet(const QString& text, const QString& charSet) {
    if (FitsLatin1(text)) return {text.toLatin1(), charSet};
    return {text.toUtf8(), kUtf8CharSet};
}

}  // namespace smtp
