#pragma once
// The headless copy of the status window's log list on standard output, as a cron mail
// or a journal keeps it. Every line goes out as it comes, except the per-block progress
// lines: of those, a file's last one is written when its upload ends (the next other
// line, or the end of the run) and at most one every five seconds in between, so a
// 1 GiB upload gives a handful of lines instead of one per block. A failed write (the
// reader went away) ends the echo, and nothing else.

#include <QString>
#include <cstdint>
#include <cstdio>

namespace ui {

class TLogEcho {
  public:
    // At most one progress line per this many milliseconds while a file is being sent.
    static constexpr std::int64_t kProgressIntervalMs = 5000;

    explicit TLogEcho(std::FILE* out = nullptr) : FOut(out) {}
    ~TLogEcho() { finish(); }
    TLogEcho(const TLogEcho&) = delete;
    TLogEcho& operator=(const TLogEcho&) = delete;

    // A new stream (nullptr stops the echo); a progress line held for the old one is
    // written there first.
    void setStream(std::FILE* out);
    std::FILE* stream() const { return FOut; }

    // A line of the conversation: the progress line held back, then this one.
    void writeLine(const QString& line);
    // A progress line at nowMs (milliseconds of a steady clock).
    void writeProgress(const QString& line, std::int64_t nowMs);
    // Writes the progress line still held back.
    void finish();

  private:
    void put(const QString& line);

    std::FILE* FOut;
    QString FHeldProgress;
    bool FProgressRunning = false;     // a file's progress lines are coming
    std::int64_t FLastProgressMs = 0;  // when its last line was written, or its first came
};

}  // namespace ui
