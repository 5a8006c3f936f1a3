#pragma once
// The headless copy of the status window's log list on standard output, as a cron mail
// or a journal keeps it. Every line goes out as it comes, except the per-block progress
// lines: of those, a file's last one is written when its upload ends (the next other
// line, or the end of the run) and at most one every five seconds in between, so a
// 1 GiB upload gives a handful of lines instead of one per block. A failed write (the
// reader went away) ends the echo, and nothing else.
//
// Lines are handed to the stream's buffer and reach the file or pipe on flush(). The
// status window calls flushIfDue whenever the event loop is about to wait, and again
// from a timer while lines stay buffered: a batch of small files writes about nine lines
// per file and the loop waits two or three times per file, so a write at every wait was
// a system call per reply, made between a reply and the next command, while the server
// waited. At most one hand-over per kFlushIntervalMs lets the stream's buffer gather
// many files' lines into one write, and a reader following the run sees each line
// within that interval. What a stopped run printed is still all there (the window
// flushes when it goes); a progress line of the five-second rule is flushed at once.

#include <QString>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace ui {

class TLogEcho {
  public:
    // At most one progress line per this many milliseconds while a file is being sent.
    static constexpr std::int64_t kProgressIntervalMs = 5000;
    // At most one hand-over of buffered lines per this many milliseconds (flushIfDue).
    static constexpr std::int64_t kFlushIntervalMs = 100;

    explicit TLogEcho(std::FILE* out = nullptr) : FOut(out) {}
    ~TLogEcho() {
        finish();
        flush();
    }
    TLogEcho(const TLogEcho&) = delete;
    TLogEcho& operator=(const TLogEcho&) = delete;

    // A new stream (nullptr stops the echo); a progress line held for the old one is
    // written there first, and the old one is flushed.
    void setStream(std::FILE* out);
    std::FILE* stream() const { return FOut; }

    // A line of the conversation: the progress line held back, then this one.
    void writeLine(const QString& line);
    // A progress line at nowMs (milliseconds of a steady clock).
    void writeProgress(const QString& line, std::int64_t nowMs);
    // Writes the progress line still held back.
    void finish();
    // Hands what the stream buffers to the file or pipe.
    void flush();
    // At nowMs (the clock of writeProgress): flushes when lines are buffered and the
    // last flush of this call is kFlushIntervalMs or more ago. True when lines stay
    // buffered, so the caller is to come back within kFlushIntervalMs.
    bool flushIfDue(std::int64_t nowMs);

  private:
    void put(const QString& line);
    void checkWritten(bool written);

    std::FILE* FOut;
    QString FHeldProgress;
    bool FProgressRunning = false;             // a file's progress lines are coming
    std::int64_t FLastProgressMs = 0;          // when its last line was written, or its first came
    bool FUnflushed = false;                   // lines were put since the last flush
    std::optional<std::int64_t> FLastFlushMs;  // when flushIfDue last flushed
};

}  // namespace ui
