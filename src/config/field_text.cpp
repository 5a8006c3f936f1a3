#include "config/field_text.h"

namespace config {

namespace {

constexpr char16_t kLastLatin1 = 0xFF;

}  // namespace

QString toString(TFieldFit fit) {
    switch (fit) {
        case TFieldFit::Fits:
            return QStringLiteral("Fits");
        case TFieldFit::NotLatin1:
            return QStringLiteral("NotLatin1");
        case TFieldFit::TooLong:
            return QStringLiteral("TooLong");
    }
    return QStringLiteral("TFieldFit(%1)").arg(static_cast<int>(fit));
}

QString firstNonLatin1Character(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() <= kLastLatin1) continue;
        // U+1F600 is stored as two code units, so both are returned; a high surrogate ending the
        // text is returned alone.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        return text.mid(i, pair ? 2 : 1);
    }
    return QString();
}

TFieldFit fieldTextFit(const QString& text, int capacity) {
    // Latin-1 text has one code unit per character, so its size is its length.
    if (!firstNonLatin1Character(text).isEmpty()) return TFieldFit::NotLatin1;
    // Exactly capacity characters still fit: 50 in a 50-character field.
    return text.size() > capacity ? TFieldFit::TooLong : TFieldFit::Fits;
}

QString fieldValueRefusal(const QString& source, const char* field, int capacity,
                          const QString& value, bool secret) {
    QString why;
    switch (fieldTextFit(value, capacity)) {
        case TFieldFit::Fits:
            return QString();
        case TFieldFit::NotLatin1:
            why = secret ? QStringLiteral("it holds a character that is not Latin-1")
                         : QStringLiteral("it holds \"%1\", which is not Latin-1")
                               .arg(firstNonLatin1Character(value));
            why += QStringLiteral("; the field takes Latin-1 characters only, at most %1")
                       .arg(capacity);
            break;
        case TFieldFit::TooLong:
            why = QStringLiteral("it holds %1 characters; the field takes at most %2")
                      .arg(value.size())
                      .arg(capacity);
            break;
    }
    return QStringLiteral("%1 (%2) is refused: %3.").arg(source, QLatin1String(field), why);
}

}  // namespace config
