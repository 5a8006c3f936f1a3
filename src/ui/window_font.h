#pragma once
// The face every window of the program is drawn in: "MS Sans Serif", 8 point.

#include <QFont>

namespace ui {

// The places of the controls were laid out for a narrow 8-point face. The sans faces
// that stand in for it on Linux run about an eighth wider, enough to push captions into
// their neighbours, so a stand-in face is drawn semi-condensed (a condensed face where
// one is installed, horizontally scaled otherwise).
QFont windowFont();

}  // namespace ui
