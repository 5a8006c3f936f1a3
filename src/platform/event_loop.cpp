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

}  // namespace

void processMessages() {
    QCoreApplication::processEvents();
}

void waitForInput(int ms) {
    if (ms <= 0 || applicationTerminating()) {
        QCoreApplication::processEvents();
        return;
    }
    if (QTimer* timer = wakeTimer()) {
        // A running wake-up that comes in time already bounds this wait.
        if (!timer->isActive() || timer->remainingTime() > ms) timer->start(ms);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    // Another thread: its own timer on its own event dispatcher.
    QTimer local;
    local.setSingleShot(true);
    local.start(ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
