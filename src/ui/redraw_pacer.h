#pragma once
// How often the status window draws. A batch reports progress once per block, thousands
// of times a second, and each label change, list line or bar step would otherwise cost
// a layout and a repaint (with a display, a round trip to the X server as well). The
// window keeps every value as it comes and draws at most once per interval; whatever
// changed after the last draw is drawn when the interval is over, so the last value is
// always shown. Time is passed in, so the rule is tested without waiting.

#include <cstdint>

namespace ui {

class TRedrawPacer {
  public:
    explicit TRedrawPacer(std::int64_t intervalMs) : FIntervalMs(intervalMs) {}

    // True when a draw may happen at nowMs; the draw is then counted as done.
    bool tryDraw(std::int64_t nowMs);
    // Milliseconds from nowMs until the next draw may happen; 0 when it may now.
    std::int64_t waitFrom(std::int64_t nowMs) const;
    // A draw that happened at nowMs for another reason (the pending changes went out).
    void drawn(std::int64_t nowMs);

  private:
    std::int64_t FIntervalMs;
    std::int64_t FLastDraw = 0;
    bool FDrawnOnce = false;
};

}  // namespace ui
