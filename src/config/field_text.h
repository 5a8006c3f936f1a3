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
