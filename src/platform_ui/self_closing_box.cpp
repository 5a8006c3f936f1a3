/*
 * Runs an error box against a deadline fixed in the constructor. Each tick works out the time left
 * from the clock again, rewrites the countdown line, and either starts the single-shot timer anew
 * or closes the box, so late ticks do not add up.
 */
#include "platform_ui/self_closing_box.h"

#include <QPushButton>
#include <algorithm>

namespace platform_ui {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSecond{1000};

const QString kErrorCaption = QStringLiteral("Error");

milliseconds steadyNow() {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

// FClock must stay declared before FDeadline, because Now() already reads it while FDeadline is
// being initialised.
TSelfClosingErrorBox::TSelfClosingErrorBox(const QString& text, milliseconds closeAfter,
                                           QWidget* parent, Clock clock)
    : QMessageBox(QMessageBox::Critical, kErrorCaption, text, QMessageBox::NoButton, parent),
      FClock(std::move(clock)),
      FDeadline(Now() + closeAfter) {
    QPushButton* ok = addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    setDefaultButton(ok);
    setEscapeButton(ok);
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &TSelfClosingErrorBox::Tick);
    // Closing is left to the timer even when no time is given, so that the box closes
    // inside the exec that shows it, never before it.
    const milliseconds left = std::max(FDeadline - Now(), milliseconds::zero());
    setInformativeText(TimeLeftText(left));
    ScheduleTick(left);
}

milliseconds TSelfClosingErrorBox::Now() const {
    return FClock ? FClock() : steadyNow();
}

void TSelfClosingErrorBox::Tick() {
    const milliseconds left = FDeadline - Now();
    // A timer may fire slightly early: with 20 ms left the box stays, shows 0:01 and waits another
    // 20 ms.
    if (left <= milliseconds::zero()) {
        FTimer.stop();
        setInformativeText(TimeLeftText(milliseconds::zero()));
        // Set before done(), so code that runs on the closing already sees the right answer.
        FClosedByItself = true;
        done(0);
        return;
    }
    setInformativeText(TimeLeftText(left));
    ScheduleTick(left);
}

// The next tick comes when the whole seconds shown go down by one.
void TSelfClosingErrorBox::ScheduleTick(milliseconds left) {
    // With 4300 ms left the wait is 300 ms, when 0:05 becomes 0:04; at exactly 4000 ms the
    // remainder is 0, so a full second is used instead of an immediate repeat.
    const milliseconds intoSecond = left % kSecond;
    FTimer.start(intoSecond == milliseconds::zero() && left > milliseconds::zero() ? kSecond
                                                                                   : intoSecond);
}

QString TSelfClosingErrorBox::TimeLeftText(milliseconds left) {
    // Rounds up, so 1 ms still shows 0:01 and 0:00 appears only when the time is up.
    const auto seconds =
        left <= milliseconds::zero() ? 0 : (left + kSecond - milliseconds{1}) / kSecond;
    return QStringLiteral("This message closes by itself in %1:%2.")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace platform_ui
