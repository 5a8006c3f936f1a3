#include "ui/window_place.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>

namespace ui {

namespace {

constexpr int kRuleGap = 4;  // between a caption's last pixel and its rule

// Moves the window so that its frame, title bar and border included, has its centre at
// `centre`. The frame's size is known once the window exists, which it does by the time
// it is shown; before that it is the client area's.
void centreAt(QWidget* window, const QPoint& centre) {
    const QRect frame = window->frameGeometry();
    window->move(centre - QPoint((frame.width() - 1) / 2, (frame.height() - 1) / 2));
}

}  // namespace

void centreOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    centreAt(window, screen->availableGeometry().center());
}

void centreOver(QWidget* window, const QWidget* owner) {
    if (!owner) {
        centreOnScreen(window);
        return;
    }
    centreAt(window, owner->window()->frameGeometry().center());
}

QFrame* makeRuleAfter(const QLabel* caption, const QRect& place, QWidget* parent) {
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    const int captionEnd =
        caption->x() + caption->fontMetrics().horizontalAdvance(caption->text()) + kRuleGap;
    const int left = std::max(place.left(), captionEnd);
    // Drawn on the bottom pixels of its place: a sunken line is two pixels high.
    rule->setGeometry(left, place.top(), place.right() + 1 - left, place.height());
    return rule;
}

}  // namespace ui
