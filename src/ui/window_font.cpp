/*
 * Asks which family the font system really matched, and narrows the font only when that is not the
 * wanted one.
 */
#include "ui/window_font.h"

#include <QFontInfo>

namespace ui {

namespace {

const QString kFontFamily = QStringLiteral("MS Sans Serif");
constexpr int kFontPointSize = 8;

}  // namespace

QFont windowFont() {
    QFont font(kFontFamily);
    font.setPointSize(kFontPointSize);
    if (QFontInfo(font).family().compare(kFontFamily, Qt::CaseInsensitive) != 0)
        font.setStretch(QFont::SemiCondensed);
    return font;
}

}  // namespace ui
