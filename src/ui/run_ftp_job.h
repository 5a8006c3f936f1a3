#pragma once
// The batch mode: one run of a named configuration, report included.

#include <QString>

#include "job/run_outcome.h"

namespace ui {

// Runs the batch of the configuration file ConfigurationName (a path, relative to the
// current directory) in its status window and returns when the report phase is over
// and the window is gone. Every outcome goes into the report; nothing is thrown. A
// stop signal while it runs ends the batch early, with its report (TFtpJob::Interrupt).
// lockedDescriptor, when not -1, is the configuration file as the caller holds it locked
// (job/run_lock.h); the configuration is read through it. Returns how the run ended.
job::TRunOutcome RunFTPJob(const QString& ConfigurationName, int lockedDescriptor = -1);

}  // namespace ui
