#pragma once
// The headless copy of the status window's log list on standard output, as a cron mail
// or a journal keeps it. Every line goes out as it comes, except the per-block progress
// lines: of those, a file's last one is written when its upload ends (the next other
// line, or the end of the run) and at most one every five seconds in between, so a
// 1 GiB upload gives a handful of lines instead of one per block. A failed write (the
// reader went away) ends the echo, and nothing else.
//
// Lines are handed to the stream's buffer and reach the file or pipe on flush(), which
// the status window calls whenever the event loop is about to wait: a batch of small
// files writes about nine lines per file, and a system call for each, made between a
// reply and the next command, was time the server spent waiting. What a stopped run
// printed is still all there, since the loop waits at least once for every reply; a
// progress line of the five-second rule is flushed at once, for a reader following a
// long upload.

#include <QString>
#include <cstdint>
#include <cstdio>

namespace ui {

class TLogEcho {
  public:
    // At most one progress line per this many milliseconds while a file is being sent.
    static constexpr std::int64_t kProgressIntervalMs = 5000;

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

  private:
    void put(const QString& line);
    void checkWritten(bool written);

    std::FILE* FOut;
    QString FHeldProgress;
    bool FProgressRunning = false;     // a file's progress lines are coming
    std::int64_t FLastProgressMs = 0;  // when its last line was written, or its first came
};

}  // namespace ui
