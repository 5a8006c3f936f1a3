#pragma once
// The hidden window of a component: messages posted to it are delivered later, in
// order, from the event loop, and never inside the call that posted them. Destroying
// the window drops the messages still pending for it.

#include <QObject>
#include <cstdint>
#include <functional>

namespace platform {

constexpr unsigned WM_USER = 0x0400;

class TMessageWindow : public QObject {
  public:
    using WindowProc = std::function<void(unsigned msg, std::intptr_t param)>;

    explicit TMessageWindow(WindowProc proc);
    ~TMessageWindow() override;

    // PostMessage: queue (msg, param) for delivery to the window procedure.
    void post(unsigned msg, std::intptr_t param = 0);

    void setWindowProc(WindowProc proc) { FProc = std::move(proc); }

  protected:
    void customEvent(QEvent* event) override;

  private:
    WindowProc FProc;
};

}  // namespace platform
