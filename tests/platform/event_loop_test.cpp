// The event-loop glue: pending messages, the bounded wait, the wrapping tick, the
// terminating flag.
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/message_window.h"

using namespace platform;

namespace {

// Restores the steady clock and the flag whatever a test did.
class EventLoopTest : public ::testing::Test {
  protected:
    void TearDown() override {
        setTickSource(nullptr);
        setApplicationTerminating(false);
    }
};

}  // namespace

TEST_F(EventLoopTest, ProcessMessagesDeliversWhatIsPendingAndReturns) {
    int calls = 0;
    TMessageWindow window([&](unsigned, std::intptr_t) { ++calls; });
    window.post(1);
    window.post(2);
    processMessages();
    EXPECT_EQ(calls, 2);
    QElapsedTimer clock;
    clock.start();
    processMessages();  // nothing pending: no wait
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(EventLoopTest, WaitForInputReturnsByItsBoundWhenNothingComes) {
    for (int bound : {1, 30, 150}) {
        QElapsedTimer clock;
        clock.start();
        waitForInput(bound);
        EXPECT_LT(clock.elapsed(), bound + 2000) << "bound " << bound;
    }
}

TEST_F(EventLoopTest, WaitForInputReturnsWhenInputArrives) {
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    // A few passes at most: the timer's event ends the wait long before the bound.
    for (int pass = 0; pass < 5 && !fired; ++pass) waitForInput(10000);
    EXPECT_TRUE(fired);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(EventLoopTest, WaitForInputBlocksUntilInputOrItsBound) {
    // Twenty waits that returned at once would be over long before the timer fires;
    // an earlier, shorter wait's wake-up must not make them do so.
    waitForInput(5);
    bool fired = false;
    QTimer::singleShot(200, [&] { fired = true; });
    for (int pass = 0; pass < 20 && !fired; ++pass) waitForInput(1000);
    EXPECT_TRUE(fired);
}

TEST_F(EventLoopTest, TerminatingApplicationEndsWaitsAtOnce) {
    EXPECT_FALSE(applicationTerminating());
    setApplicationTerminating(true);
    EXPECT_TRUE(applicationTerminating());
    QElapsedTimer clock;
    clock.start();
    waitForInput(60000);
    EXPECT_LT(clock.elapsed(), 5000);
    setApplicationTerminating(false);
    EXPECT_FALSE(applicationTerminating());
}

TEST_F(EventLoopTest, TickFollowsTheSteadyClockIn32Bits) {
    const auto steadyMs = [] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    const std::uint32_t before = steadyMs();
    const std::uint32_t tick = tickCount();
    const std::uint32_t after = steadyMs();
    EXPECT_LE(std::uint32_t(tick - before), std::uint32_t(after - before));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::uint32_t(tickCount() - tick), 20u);
}

TEST_F(EventLoopTest, TickDifferencesAreRightAcrossTheWrap) {
    std::uint32_t now = 0xFFFFFFF0u;
    setTickSource([&] { return now; });
    const std::uint32_t start = tickCount();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    now = 0x00000010u;  // 32 ms later, past 0xFFFFFFFF -> 0
    EXPECT_EQ(tickCount(), 0x10u);
    EXPECT_EQ(std::uint32_t(tickCount() - start), 32u);
    // A deadline set before the wrap is still in the future just after it, as a
    // signed comparison of the difference says.
    const std::uint32_t deadline = start + 1000;
    EXPECT_LT(static_cast<std::int32_t>(tickCount() - deadline), 0);
    now = deadline + 1;
    EXPECT_GT(static_cast<std::int32_t>(tickCount() - deadline), 0);

    setTickSource(nullptr);  // back to the steady clock
    EXPECT_NE(tickCount(), now);
}
