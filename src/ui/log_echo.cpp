#include "ui/log_echo.h"

namespace ui {

void TLogEcho::setStream(std::FILE* out) {
    finish();
    flush();
    FOut = out;
}

void TLogEcho::writeLine(const QString& line) {
    finish();
    put(line);
}

void TLogEcho::writeProgress(const QString& line, std::int64_t nowMs) {
    if (!FProgressRunning) {
        // The first line of a file starts its five seconds; it is not written itself.
        FProgressRunning = true;
        FLastProgressMs = nowMs;
        FHeldProgress = line;
        return;
    }
    const std::int64_t elapsed = nowMs - FLastProgressMs;
    if (elapsed >= kProgressIntervalMs || elapsed < 0) {
        FHeldProgress.clear();
        FLastProgressMs = nowMs;
        put(line);
        flush();
        return;
    }
    FHeldProgress = line;
}

void TLogEcho::finish() {
    FProgressRunning = false;
    if (FHeldProgress.isEmpty()) return;
    const QString held = FHeldProgress;
    FHeldProgress.clear();
    put(held);
}

void TLogEcho::put(const QString& line) {
    if (!FOut) return;
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    checkWritten(std::fwrite(bytes.constData(), 1, bytes.size(), FOut) ==
                 std::size_t(bytes.size()));
    FUnflushed = FOut != nullptr;
}

void TLogEcho::flush() {
    FUnflushed = false;
    if (FOut) checkWritten(std::fflush(FOut) == 0);
}

bool TLogEcho::flushIfDue(std::int64_t nowMs) {
    if (!FUnflushed) return false;
    const bool due =
        !FLastFlushMs || nowMs - *FLastFlushMs >= kFlushIntervalMs || nowMs < *FLastFlushMs;
    if (!due) return true;
    FLastFlushMs = nowMs;
    flush();
    return false;
}

// A reader that went away takes the echo with it, and nothing else.
void TLogEcho::checkWritten(bool written) {
    if (!written) FOut = nullptr;
}

}  // namespace ui
