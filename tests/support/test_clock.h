#pragma once
// A clock the test moves by hand, in place of the steady millisecond tick that the
// time-outs of the clients and of the job read; the real one comes back when it goes.

#include <QTimer>
#include <cstdint>
#include <functional>

#include "platform/event_loop.h"

namespace testsupport {

class TestClock {
  public:
    explicit TestClock(std::uint32_t start = 100000) : now_(start) {
        platform::setTickSource([this] { return now_; });
        QObject::connect(&pass_, &QTimer::timeout, &pass_, [this] {
            if (runaway_ || (when_ && when_())) advance(stepMs_);
        });
        // A wait on a clock that the test does not move (its condition never comes
        // true) must still end: then the clock runs by itself, and the test fails on
        // what it sees instead of hanging.
        runawayLimit_.setSingleShot(true);
        QObject::connect(&runawayLimit_, &QTimer::timeout, &runawayLimit_, [this] {
            runaway_ = true;
            if (stepMs_ == 0) stepMs_ = kRunawayStepMs;
            pass_.start(kPassMs);
        });
        runawayLimit_.start(kRunawayAfterMs);
    }
    ~TestClock() { platform::setTickSource({}); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void advance(std::uint32_t ms) { now_ += ms; }
    std::uint32_t now() const { return now_; }

    // From now on the clock moves `stepMs` in each pass of the event loop, a few real
    // milliseconds apart, in which `when` holds: a wait of seconds on this clock ends
    // after a handful of real passes, and only once the test's condition (a stalled
    // peer, say) lets time pass.
    void advanceWhile(std::function<bool()> when, std::uint32_t stepMs) {
        when_ = std::move(when);
        stepMs_ = stepMs;
        pass_.start(kPassMs);
    }

  private:
    static constexpr int kPassMs = 5;
    static constexpr int kRunawayAfterMs = 20000;
    static constexpr std::uint32_t kRunawayStepMs = 1000;
    std::uint32_t now_;
    std::function<bool()> when_;
    std::uint32_t stepMs_ = 0;
    bool runaway_ = false;
    QTimer pass_;
    QTimer runawayLimit_;
};

}  // namespace testsupport
