// The error box of an unattended run: it shows the time it has left and closes by
// itself when that is up, while OK still closes it at once.
#include "platform_ui/self_closing_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>

using namespace platform_ui;
using namespace std::chrono_literals;

namespace {

// Ends a box that failed to close by itself, so the test fails instead of hanging.
constexpr auto kGiveUp = 10s;

// The time left is rounded up to whole seconds: 299001 ms counts as 300 s and shows 5:00, while
// 299000 ms is exactly 299 s and shows 4:59. So 0:00 appears only when nothing is left. A negative
// rest is shown as zero, and minutes run past 59 instead of turning into hours.
TEST(SelfClosingErrorBox, TimeLeftIsShownInMinutesAndSecondsCountedUp) {
    const struct {
        std::chrono::milliseconds left;
        const char* shown;
    } cases[] = {
        {300000ms, "5:00"}, {299001ms, "5:00"}, {299000ms, "4:59"},   {61000ms, "1:01"},
        {60000ms, "1:00"},  {59999ms, "1:00"},  {10000ms, "0:10"},    {1ms, "0:01"},
        {0ms, "0:00"},      {-20ms, "0:00"},    {3600000ms, "60:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TSelfClosingErrorBox::TimeLeftText(c.left).toStdString(),
                  std::string("This message closes by itself in ") + c.shown + ".")
            << c.left.count() << " ms";
    }
}

TEST(SelfClosingErrorBox, CountsDownWithItsClockAndClosesWhenTheTimeIsUp) {
    // The box reads this variable through the lambda, so the test moves time by assignment.
    // Starting at 7000 ms rather than 0 shows that the box counts from its own creation.
    std::chrono::milliseconds now = 7000ms;
    TSelfClosingErrorBox box("ErrorLog not successfully sent because of error: x", 5min, nullptr,
                             [&] { return now; });
    EXPECT_EQ(box.windowTitle(), "Error");
    EXPECT_EQ(box.icon(), QMessageBox::Critical);
    ASSERT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.buttons().front()->text(), "OK");
    EXPECT_EQ(box.text(), "ErrorLog not successfully sent because of error: x");
    EXPECT_EQ(box.informativeText(), "This message closes by itself in 5:00.");

    box.show();
    const struct {
        std::chrono::milliseconds at;  // since the box was made
        const char* shown;
    } steps[] = {{999ms, "5:00"}, {1000ms, "4:59"}, {241500ms, "0:59"}, {299999ms, "0:01"}};
    // The third step leaves 300000 - 241500 = 58500 ms, rounded up to 0:59; the last leaves 1 ms,
    // and the box must still be open.
    for (const auto& s : steps) {
        now = 7000ms + s.at;
        box.Tick();
        EXPECT_EQ(box.informativeText().toStdString(),
                  std::string("This message closes by itself in ") + s.shown + ".")
            << s.at.count() << " ms";
        EXPECT_TRUE(box.isVisible());
        EXPECT_FALSE(box.ClosedByItself());
    }
    // Exactly at the limit nothing is left, and this Tick closes the box.
    now = 7000ms + 5min;
    box.Tick();
    EXPECT_TRUE(box.ClosedByItself());
    EXPECT_FALSE(box.isVisible());
}

// With the real clock and timer: the modal loop of exec ends by itself.
TEST(SelfClosingErrorBox, ExecReturnsByItselfWhenItsTimeIsUp) {
    TSelfClosingErrorBox box("Configuration Nightly could not be read: x", 1200ms);
    // With the box as context object the timer is dropped when the box is destroyed, so the lambda
    // cannot run on a dead one.
    QTimer::singleShot(kGiveUp, &box, [&box] { box.reject(); });
    QString shownWhileOpen;
    // The text begins at 0:02, as 1200 ms rounds up to two seconds. At 300 ms about 900 ms are
    // left, so 0:01 shows that the box's own timer has updated it.
    QTimer::singleShot(300ms, &box, [&] { shownWhileOpen = box.informativeText(); });
    const auto start = std::chrono::steady_clock::now();
    box.exec();
    EXPECT_TRUE(box.ClosedByItself()) << "the box waited until the test gave up";
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGiveUp);
    EXPECT_EQ(shownWhileOpen, "This message closes by itself in 0:01.");
    EXPECT_EQ(box.informativeText(), "This message closes by itself in 0:00.");
}

TEST(SelfClosingErrorBox, OkAndTheReturnKeyCloseItAtOnce) {
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Return" : "OK");
        TSelfClosingErrorBox box("text", 5min);
        QTimer::singleShot(kGiveUp, &box, [&box] { box.reject(); });
        bool pressed = false;
        // Queued before exec because exec blocks; it fires once the modal loop runs.
        QTimer::singleShot(0, &box, [&] {
            // Recorded here and checked after exec, which proves that the press reached a box
            // already on show.
            pressed = box.isVisible();
            if (byKey) {
                QTest::keyClick(&box, Qt::Key_Return);
            } else {
                box.defaultButton()->click();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        box.exec();
        EXPECT_TRUE(pressed);
        // Tells a press from a timeout, since exec returns in both cases.
        EXPECT_FALSE(box.ClosedByItself());
        EXPECT_LT(std::chrono::steady_clock::now() - start, kGiveUp);
    }
}

}  // namespace
