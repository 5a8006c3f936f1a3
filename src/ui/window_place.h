#pragma once
// Where the program's windows go, and the rule that follows a caption.

#include <QRect>

class QFrame;
class QLabel;
class QWidget;

namespace ui {

// Centres the window, frame included, on the screen it is on (the primary screen when it
// has none yet). Called when the window is shown, once its frame is known.
void centreOnScreen(QWidget* window);

// Centres the window over its owner; on the screen when there is none.
void centreOver(QWidget* window, const QWidget* owner);

// A sunken horizontal rule at its place, the bottom line only. A caption that the
// stand-in face draws wider than the narrow face it was placed for would run into the
// rule, so the rule then starts a few pixels after the caption and keeps its right end.
QFrame* makeRuleAfter(const QLabel* caption, const QRect& place, QWidget* parent);

}  // namespace ui
