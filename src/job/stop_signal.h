#pragma once
// A stop signal during a batch: TFtpJob::Interrupt (stop_signal.cpp) records it, and
// the FTP phase's steps throw JobInterrupted at their next look (StopIfInterrupted), so
// the phase ends where it stands and the report phase runs with its shortened limit.

namespace job {

// A stop signal ended the FTP phase; its line is written already.
struct JobInterrupted {};

}  // namespace job
