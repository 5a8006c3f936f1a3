#pragma once
// The signals that ask a running batch to stop: SIGTERM (a service manager stopping
// it), SIGINT (Ctrl-C) and SIGHUP (its terminal closed). Ended at once, a batch would
// leave a cut-off upload on the server and mail no report, so the first such signal is
// handed to the event loop instead, where the batch can abort its transfer and still
// send the report; the second one ends the process at once, for an operator who does
// not want to wait.
//
// Event contract: OnStopSignal(signalNumber) runs once, for the first of these signals
// received while this object lives, on the thread of the event loop and from the loop
// (never inside the signal handler, never inside a call that waits for nothing). The
// signal handler only writes the number into
// a pipe whose other end a QSocketNotifier watches, which is all a handler may safely
// do. A second signal, of any of the three, is not handed over: the handler restores
// that signal's default action and raises it again, so the process ends as the signal
// says, whatever the loop is doing. A signal the process was started with ignored (as
// `nohup` does with SIGHUP) stays ignored. The destructor restores the actions that were
// in place before. One object at a time.

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class TStopSignals {
  public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    std::function<void(int signalNumber)> OnStopSignal;

    // "SIGTERM", "SIGINT", "SIGHUP"; another number as "signal <n>".
    static QString signalName(int signalNumber);

  private:
    void readPipe();

    int FReadFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace platform
