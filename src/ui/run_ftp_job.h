#pragma once
// The batch mode: one run of a named configuration, report included.

#include <QString>

namespace ui {

// Runs the batch of the configuration file ConfigurationName (a path, relative to the
// current directory) in its status window and returns when the report phase is over
// and the window is gone. Every outcome goes into the report; nothing is thrown. A
// stop signal while it runs ends the batch early, with its report (TFtpJob::Interrupt).
void RunFTPJob(const QString& ConfigurationName);

}  // namespace ui
