/*
 * Turns the first SIGTERM, SIGINT or SIGHUP into a callback made from the Qt event loop. The
 * constructor opens a pipe, watches its read end and only then installs the handler; the handler
 * writes the signal number as one byte, and readPipe hands it to the callback. The write end, the
 * count and the saved actions are file-wide, because a plain handler function has no object to
 * reach.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// Shared with the signal handler, which may touch nothing else.
int gWriteFd = -1;
volatile std::sig_atomic_t gSignalsSeen = 0;
struct sigaction gPrevious[kStopSignals.size()];
// True where the constructor replaced the action. The destructor restores only those, as gPrevious
// holds no saved action for the others.
bool gInstalled[kStopSignals.size()] = {};

extern "C" void onStopSignal(int signalNumber) {
    if (gSignalsSeen > 0) {
        // The second one: the default action, now. Both calls are async-signal-safe.
        std::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        // The signal is blocked while its handler runs, so the raised one is delivered on return.
        return;
    }
    gSignalsSeen = gSignalsSeen + 1;
    // The handler may interrupt code that is about to look at errno, and write can change it.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(gWriteFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

TStopSignals::TStopSignals() {
    int fds[2];
    // Non-blocking, so that the loop in readPipe ends once the pipe is empty instead of holding up
    // the event loop.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their actions
    FReadFd = fds[0];
    gWriteFd = fds[1];
    gSignalsSeen = 0;
    FNotifier = std::make_unique<QSocketNotifier>(FReadFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                     [this] { readPipe(); });

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);  // one handler at a time
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        struct sigaction current {};
        ::sigaction(kStopSignals[i], nullptr, &current);
        gInstalled[i] = current.sa_handler != SIG_IGN;
        if (gInstalled[i]) ::sigaction(kStopSignals[i], &action, &gPrevious[i]);
    }
}

TStopSignals::~TStopSignals() {
    // The old actions come back before the pipe closes, so a later signal does not write to a
    // closed descriptor.
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        if (gInstalled[i]) ::sigaction(kStopSignals[i], &gPrevious[i], nullptr);
        gInstalled[i] = false;
    }
    FNotifier.reset();
    if (FReadFd >= 0) ::close(FReadFd);
    if (gWriteFd >= 0) ::close(gWriteFd);
    gWriteFd = -1;
}

void TStopSignals::readPipe() {
    unsigned char received[16];
    for (;;) {
        const ssize_t n = ::read(FReadFd, received, sizeof received);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
            if (OnStopSignal) OnStopSignal(received[i]);
    }
}

QString TStopSignals::signalName(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        default:
            return QStringLiteral("signal %1").arg(signalNumber);
    }
}

}  // namespace platform
