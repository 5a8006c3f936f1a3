#include "ui/run_ftp_job.h"

#include <memory>

#include "platform/stop_signals.h"
#include "platform_ui/message_box.h"
#include "ui/status_window.h"

namespace ui {

job::TRunOutcome RunFTPJob(const QString& ConfigurationName, int lockedDescriptor) {
    // The window owns everything the batch uses; all of it ends with the window.
    const auto frm = std::make_unique<TfrmRunFTPJob>(
        nullptr, platform_ui::hasDisplay() ? TfrmRunFTPJob::TDrawing::OnScreen
                                           : TfrmRunFTPJob::TDrawing::Undrawn);
    // From here a SIGTERM, SIGINT or SIGHUP no longer ends the process at once: the
    // window hears of it from the event loop, the batch aborts its transfer and mails
    // its report. A second one still ends the process at once.
    platform::TStopSignals stopSignals;
    stopSignals.OnStopSignal = [&frm](int signalNumber) { frm->StopSignalReceived(signalNumber); };
    frm->Job().Config().LockedDescriptor = lockedDescriptor;
    frm->Job().RunFtpPhase(ConfigurationName);
    if (frm->Job().ConfigurationRead()) frm->Job().RunReportPhase();
    return frm->Job().Outcome();
}

}  // namespace ui
