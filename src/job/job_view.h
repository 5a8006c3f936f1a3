#pragma once
// What the batch shows while it runs. The status window implements it; the job itself
// never touches a widget or a dialog, so it only says what happened and the window
// draws it. All calls come on the one thread, often from inside a client's event while
// a synchronous request waits.

#include <QString>
#include <cstdint>
#include <cstdio>

namespace job {

class TJobView {
  public:
    virtual ~TJobView() = default;

    // The window comes on screen (not modally) when the FTP phase begins.
    virtual void ShowStatus() = 0;

    virtual void SetCurrentFileName(const QString& caption) = 0;
    virtual void SetBytesTransferred(const QString& caption) = 0;

    // The job progress bar runs from 0 to fileCount and starts at 0.
    virtual void SetJobRange(int fileCount) = 0;
    virtual void StepJobProgress() = 0;

    // One line of the log list.
    virtual void AddLogLine(const QString& line) = 0;

    // Count bytes of the current file are sent (one call per block).
    virtual void ShowTransferProgress(std::int64_t count) = 0;

    // A failure that ends the run without a report, or that kept the report from the
    // mail server: nobody may be watching, so it must not wait for anyone for long.
    virtual void ShowError(const QString& text) = 0;

    // The whole text of a report that could not be sent, after the error that says so:
    // without it the outcome of the run would be nowhere. It goes to standard error,
    // where an unattended run's output is kept (a cron mail, the journal), after what
    // standard output holds so far.
    virtual void ShowUnsentReport(const QString& text) {
        std::fflush(stdout);
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }
};

}  // namespace job
