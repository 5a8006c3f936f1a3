#pragma once
// How a batch ended, as the exit status tells a service manager when it asks for one.

namespace job {

enum class TRunOutcome {
    Success,        // every file arrived and the report went out
    FileFailed,     // the report went out and holds at least one error line
    ReportNotSent,  // the report did not reach the mail server
    NotRun,         // the configuration could not be run: missing, unreadable, or run by another
};

}  // namespace job
