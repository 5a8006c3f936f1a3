#include "ui/redraw_pacer.h"

#include <algorithm>

namespace ui {

bool TRedrawPacer::tryDraw(std::int64_t nowMs) {
    if (waitFrom(nowMs) > 0) return false;
    drawn(nowMs);
    return true;
}

std::int64_t TRedrawPacer::waitFrom(std::int64_t nowMs) const {
    if (!FDrawnOnce) return 0;
    // A clock that went back never holds a draw for longer than one interval.
    const std::int64_t elapsed = nowMs - FLastDraw;
    if (elapsed < 0) return FIntervalMs;
    return std::max<std::int64_t>(0, FIntervalMs - elapsed);
}

void TRedrawPacer::drawn(std::int64_t nowMs) {
    FLastDraw = nowMs;
    FDrawnOnce = true;
}

}  // namespace ui
