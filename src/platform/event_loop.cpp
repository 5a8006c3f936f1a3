#include "platform/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

std::function<std::uint32_t()>& tickSource() {
    static std::function<std::uint32_t()> source;
    return source;
}

std::atomic<bool> gTerminating{false};

// The wake-up timer of waitForInput on the application's thread. It is kept (owned by
// the application object) instead of being created per call, because a synchronous
// wrapper calls waitForInput once per event and an upload produces hundreds of
// thousands of events; it only has to fire no later than the bound asked for.
QTimer* wakeTimer() {
    static QPointer<QTimer> timer;
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    if (!timer) {
        timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    return timer;
}

// A full pass over the event sources (the dispatcher's poll of every socket, the
// timers) is reused for this long by processMessages, which then delivers only the
// posted events. See processMessages.
constexpr std::chrono::microseconds kFullPassReuse{250};

// When this thread last ran a full pass through processMessages or waitForInput.
thread_local std::chrono::steady_clock::time_point tLastFullPass;

void fullPass(QEventLoop::ProcessEventsFlags flags) {
    QCoreApplication::processEvents(flags);
    tLastFullPass = std::chrono::steady_clock::now();
}

}  // namespace

// A progress handler calls this once per block of an upload, hundreds of thousands of
// times a second, and each full pass costs a poll of every socket plus the timer
// bookkeeping, about as much as sending the block itself. What a full pass could find
// that a pass of this thread's own did not find moments ago is input that arrived in
// between: readiness and timers have no order against this call that a caller could
// rely on at that scale, and whatever came is found by the next full pass, at most
// kFullPassReuse later (a millisecond timer cannot tell). So within that time of the
// last full pass only the posted messages are delivered; they are the ones whose order
// against this call the caller does control, and they are never held back. A caller
// that loops on this until something arrives still sees it, a quarter millisecond late
// at most. The waits (waitForInput, the application's loop) always make the full pass,
// so whatever they wait for is seen at once.
void processMessages() {
    if (std::chrono::steady_clock::now() - tLastFullPass < kFullPassReuse) {
        QCoreApplication::sendPostedEvents();
        return;
    }
    fullPass(QEventLoop::AllEvents);
}

void waitForInput(int ms) {
    if (ms <= 0 || applicationTerminating()) {
        fullPass(QEventLoop::AllEvents);
        return;
    }
    if (QTimer* timer = wakeTimer()) {
        // A running wake-up that comes in time already bounds this wait.
        if (!timer->isActive() || timer->remainingTime() > ms) timer->start(ms);
        fullPass(QEventLoop::WaitForMoreEvents);
        return;
    }
    // Another thread: its own timer on its own event dispatcher.
    QTimer local;
    local.setSingleShot(true);
    local.start(ms);
    fullPass(QEventLoop::WaitForMoreEvents);
}

std::uint32_t tickCount() {
    const auto& source = tickSource();
    if (source) return source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to 32 bits is the wrap: every user subtracts ticks unsigned.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void setTickSource(std::function<std::uint32_t()> source) {
    tickSource() = std::move(source);
}

void sleepZero() {
    std::this_thread::yield();
}

bool applicationTerminating() {
    return gTerminating.load(std::memory_order_relaxed) || QCoreApplication::closingDown();
}

void setApplicationTerminating(bool terminating) {
    gTerminating.store(terminating, std::memory_order_relaxed);
}

}  // namespace platform
