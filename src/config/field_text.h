#pragma once
// Whether a text can be stored in a field of the configuration record exactly as it
// is. The record holds Latin-1 characters only, and only as many as the field's
// capacity; writing a text that does not fit changes it (characters cut off, others
// turned into "?"), so whoever takes a value from a person checks it here first and
// refuses it instead of storing something else.

#include <QString>

namespace config {

enum class TFieldFit { Fits, NotLatin1, TooLong };
QString toString(TFieldFit fit);

// capacity: the field's TShortString::kCapacity. A text outside Latin-1 is NotLatin1
// whatever its length.
TFieldFit fieldTextFit(const QString& text, int capacity);

// The first character of text that is not Latin-1 (both halves of a surrogate pair),
// or empty when there is none.
QString firstNonLatin1Character(const QString& text);

}  // namespace config

namespace config {

// Why value cannot be stored in its record field as given, or empty when it can: one
// sentence naming where the value came from (source: an option, a field of a window),
// the record field and its limit, e.g. "--ftp-host (FTPHostName) is refused: it holds
// 51 characters; the field takes at most 50." A secret value is never shown, not even
// the character that is refused. The editor and quillon-config-tool refuse with the
// same rule and the same words.
QString fieldValueRefusal(const QString& source, const char* field, int capacity,
                          const QString& value, bool secret);

}  // namespace config
