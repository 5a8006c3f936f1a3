#include "ui/about_texts.h"

#include <QStringList>

namespace ui {

namespace {

// The windows show the version in four parts, as the product's own files name it.
constexpr int kVersionParts = 4;

}  // namespace

QString versionLine() {
    QStringList parts = QStringLiteral(QUILLON_VERSION).split(u'.');
    while (parts.size() < kVersionParts) parts << QStringLiteral("0");
    return QStringLiteral("Version ") + parts.join(u'.');
}

}  // namespace ui
