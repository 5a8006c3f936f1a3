#include "platform/message_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <exception>

namespace platform {

namespace {

// One event type for every window, registered once with Qt.
QEvent::Type messageEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class TWindowMessageEvent : public QEvent {
  public:
    TWindowMessageEvent(unsigned msg, std::intptr_t param)
        : QEvent(messageEventType()), FMsg(msg), FParam(param) {}
    unsigned FMsg;
    std::intptr_t FParam;
};

}  // namespace

TMessageWindow::TMessageWindow(WindowProc proc) : FProc(std::move(proc)) {}

// QObject's destructor removes the events still posted to this window, so a message
// never reaches a window procedure whose owner is gone.
TMessageWindow::~TMessageWindow() = default;

void TMessageWindow::post(unsigned msg, std::intptr_t param) {
    // Posted events of one receiver and one priority are delivered in posting order,
    // always from the event loop and never from inside postEvent.
    QCoreApplication::postEvent(this, new TWindowMessageEvent(msg, param));
}

void TMessageWindow::customEvent(QEvent* event) {
    if (event->type() != messageEventType()) return;
    const auto* m = static_cast<TWindowMessageEvent*>(event);
    // Call a copy: the procedure may replace itself, or destroy the window's owner
    // (and with it this window); nothing of `this` is touched after the call.
    WindowProc proc = FProc;
    if (!proc) return;
    try {
        proc(m->FMsg, m->FParam);
    } catch (const std::exception& e) {
        // Qt's event loop is not exception safe; a component's procedure catches its
        // own failures, so one arriving here is a program error worth a line.
        std::fprintf(stderr, "TMessageWindow: exception in window procedure: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "TMessageWindow: unknown exception in window procedure\n");
    }
}

}  // namespace platform
