/*
 * Builds the version line from QUILLON_VERSION, which must be a string literal.
 */
#include "ui/about_texts.h"

namespace ui {

QString versionLine() {
    return QStringLiteral("Version ") + QStringLiteral(QUILLON_VERSION);
}

}  // namespace ui
