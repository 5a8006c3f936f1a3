#pragma once
// The exit status of a batch. Scripts and schedulers written for this program rely on
// its ending with 0 whatever happened, so that stays; a service manager that should see
// a failed night (systemd's "failed" state, OnFailure=) asks with QUILLON_EXIT_STATUS=1:
//
//   0  every file arrived and the report went out
//   1  a file failed: the report holds an error line
//   2  the report could not be sent (its text is on standard error and in unsent/)
//   3  the configuration could not be run: missing, unreadable, or run by another
//
// When several hold, the highest counts: a run that did not run has nothing else to
// say, and a report that did not go out outranks the failed file it would have named,
// since nobody has been told of that failure.

#include "job/run_outcome.h"

namespace app {

inline constexpr const char* kExitStatusVariable = "QUILLON_EXIT_STATUS";

// QUILLON_EXIT_STATUS is exactly "1"; any other value, or none, keeps the status 0.
bool exitStatusRequested();

int exitStatusOf(job::TRunOutcome outcome, bool requested);

}  // namespace app
