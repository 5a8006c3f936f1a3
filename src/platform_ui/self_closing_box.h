#pragma once
// The error box of a run that nobody may be watching. A modal box on a desktop holds
// the process until someone presses OK, and a scheduled run on a machine left logged
// in would stay alive for days; this one shows the time it has left under its text and
// closes by itself when that time is up. OK still closes it at once.

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace platform_ui {

class TSelfClosingErrorBox : public QMessageBox {
    Q_OBJECT
  public:
    // A steady clock; tests pass one they move by hand.
    using Clock = std::function<std::chrono::milliseconds()>;

    // Error icon, caption "Error", one "OK" button; the time starts now.
    TSelfClosingErrorBox(const QString& text, std::chrono::milliseconds closeAfter,
                         QWidget* parent = nullptr, Clock clock = {});

    // Brings the time left shown up to the clock, and closes the box once none is left.
    // The box's own timer calls it whenever the whole seconds shown change.
    void Tick();

    // Whether the box closed because its time was up, not by a button or a key.
    bool ClosedByItself() const { return FClosedByItself; }

    // The line under the text: "This message closes by itself in 4:59.", the time left
    // in minutes and seconds, counted up to a whole second.
    static QString TimeLeftText(std::chrono::milliseconds left);

  private:
    std::chrono::milliseconds Now() const;
    void ScheduleTick(std::chrono::milliseconds left);

    Clock FClock;
    std::chrono::milliseconds FDeadline;
    QTimer FTimer;
    bool FClosedByItself = false;
};

}  // namespace platform_ui
