#pragma once
// What the batch shows while it runs. The status window implements it; the job itself
// never touches a widget, so it only says what happened and the window draws it.

#include <QString>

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
};

}  // namespace job
