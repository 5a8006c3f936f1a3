/*
 * Maps a batch's outcome to the process exit status, which is 0 for every outcome unless the
 * caller passes requested as true.
 */
#include "app/exit_status.h"

#include <QByteArray>
#include <QtGlobal>

namespace app {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitReportNotSent = 2;
constexpr int kExitNotRun = 3;

}  // namespace

bool exitStatusRequested() {
    return qgetenv(kExitStatusVariable) == "1";
}

int exitStatusOf(job::TRunOutcome outcome, bool requested) {
    if (!requested) return kExitSuccess;
    switch (outcome) {
        case job::TRunOutcome::Success:
            return kExitSuccess;
        case job::TRunOutcome::FileFailed:
            return kExitFileFailed;
        case job::TRunOutcome::ReportNotSent:
            return kExitReportNotSent;
        case job::TRunOutcome::NotRun:
            return kExitNotRun;
    }
    // An outcome that no case names ends here and reports 3, so it cannot pass for a success.
    return kExitNotRun;
}

}  // namespace app
