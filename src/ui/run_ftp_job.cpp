#include "ui/run_ftp_job.h"

#include <memory>

#include "ui/status_window.h"

namespace ui {

void RunFTPJob(const QString& ConfigurationName) {
    // The window owns everything the batch uses; all of it ends with the window.
    const auto frm = std::make_unique<TfrmRunFTPJob>();
    frm->Job().RunFtpPhase(ConfigurationName);
    if (frm->Job().ConfigurationRead()) frm->Job().RunReportPhase();
}

}  // namespace ui
