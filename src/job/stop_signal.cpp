// How a stop signal governs a batch: both phases see it. The FTP phase stops at its
// next look (StopIfInterrupted); the report phase still runs, within the stop's limit.

#include "job/stop_signal.h"

#include "job/ftp_job.h"
#include "job/report_text.h"
#include "platform/event_loop.h"

namespace job {

// A stop asked for from outside: a service manager's SIGTERM, a Ctrl-C, a closed
// terminal. The running transfer is aborted, which resets its data connection, so the
// server sees the upload cut off instead of a whole file; the line makes the run a
// failure, so nothing is deleted; and the report still goes out, within a short time.
void TFtpJob::Interrupt(const QString& signalName) {
    if (FInterrupted) return;
    FInterrupted = true;
    FStopDeadline = platform::tickCount() + kStoppedReportTimeLimit * kMillisecondsPerSecond;
    const QString line = FUploading ? kInterruptedWhileSending.arg(signalName, FCurrentFile)
                                    : kInterrupted.arg(signalName);
    FView.AddLogLine(line);
    // Once the report is written, it says what the batch did; the stop only shortens
    // the time it may take to go out.
    if (FReportWritten) return;
    FErrorLog << line;
    if (ftpMain.Connected() || ftpMain.State() != ftp::fssReady) ftpMain.Abort();
    for (const auto& session : FExtraSessions)
        if (session->Connected() || session->State() != ftp::fssReady) session->Abort();
}

void TFtpJob::StopIfInterrupted() const {
    if (FInterrupted) throw JobInterrupted();
}

}  // namespace job
