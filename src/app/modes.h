#pragma once
// The two modes of the program. Each runs to its end before the process ends.

#include <QString>

#include "job/run_outcome.h"

// The configuration editor; returns the exit status.
int runEditorMode();

// The batch of one configuration, report included, while it holds that configuration
// locked; a configuration that another run holds is not run at all.
job::TRunOutcome runJobMode(const QString& configurationName);
