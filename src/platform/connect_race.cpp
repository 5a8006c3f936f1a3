/*
 * Runs non-blocking TCP connects over a list of addresses until one succeeds or the list is used
 * up. start() launches the first attempt; from then on the step timer and the attempts' write
 * notifiers, both served by the event loop, lead back to launchNext() for further addresses.
 * finish() closes the losers and queues the outcome, while a lone address that fails in setup is
 * reported by start()'s return value instead. The two free functions at the end make the socket
 * calls and keep no race state.
 */
#include "platform/connect_race.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "platform/socket_address.h"
#include "platform/socket_errors.h"

namespace platform {

TConnectRace::TConnectRace(std::vector<QHostAddress> addresses, std::uint16_t port, Prepare prepare,
                           Trying trying, Done done, std::chrono::milliseconds step)
    : FAddresses(std::move(addresses)),
      FPort(port),
      FPrepare(std::move(prepare)),
      FTrying(std::move(trying)),
      FDone(std::move(done)) {
    FStepTimer.setSingleShot(true);
    FStepTimer.setInterval(step);
    connect(&FStepTimer, &QTimer::timeout, this, [this] { onStep(); });
}

// A winner still held here was never handed over, so it is closed along with the running attempts.
// The notifiers are children of this object and are deleted with it.
TConnectRace::~TConnectRace() {
    if (FResultFd >= 0) ::close(FResultFd);
    for (const Attempt& a : FInFlight) {
        a.notifier->setEnabled(false);
        ::close(a.fd);
    }
}

int TConnectRace::start() {
    if (launchNext()) return 0;
    // Nothing in flight: with a single address its failure is the caller's to raise,
    // as a connect that could not start.
    if (FAddresses.size() <= 1 && FSetupFailed) {
        FFinished = true;
        return FLastError;
    }
    failedOne(FLastError);
    return 0;
}

bool TConnectRace::launchNext() {
    while (FNext < FAddresses.size()) {
        const QHostAddress address = FAddresses[FNext++];
        const TConnectAttemptStart attempt = startConnectAttempt(address, FPort, FPrepare, FTrying);
        // Overwritten by every address tried, so start() sees the flag of the last one.
        FSetupFailed = attempt.setupFailed;
        if (attempt.fd < 0) {
            // Ruled out, or refused or unreachable at once: the next address goes now.
            FLastError = attempt.error;
            continue;
        }
        const int fd = attempt.fd;
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        // The handler captures the descriptor, not an index, because erasing an attempt shifts the
        // entries behind it.
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { onWritable(fd); });
        FInFlight.push_back({fd, address, notifier});
        // Restarts a timer already running, so each new attempt gets a full step before the next
        // address joins it.
        FStepTimer.start();
        return true;
    }
    return false;
}

void TConnectRace::onStep() {
    // With two in flight the single-shot timer is not rearmed; the next launch then comes from
    // failedOne().
    if (FFinished || FInFlight.size() >= static_cast<std::size_t>(kMaxInFlight)) return;
    launchNext();
}

void TConnectRace::onWritable(int fd) {
    std::size_t index = 0;
    while (index < FInFlight.size() && FInFlight[index].fd != fd) ++index;
    if (index == FInFlight.size() || FFinished) return;
    const int error = connectAttemptOutcome(fd);
    if (error == 0) {
        const QHostAddress address = FInFlight[index].address;
        // Inside its own signal: the notifier goes once it has returned.
        FInFlight[index].notifier->setEnabled(false);
        FInFlight[index].notifier->deleteLater();
        FInFlight.erase(FInFlight.begin() + static_cast<std::ptrdiff_t>(index));
        finish(fd, address, 0);
        return;
    }
    dropAttempt(index);
    failedOne(error);
}

void TConnectRace::dropAttempt(std::size_t index) {
    Attempt a = FInFlight[index];
    FInFlight.erase(FInFlight.begin() + static_cast<std::ptrdiff_t>(index));
    // The notifier must stop watching before the close, since the system may reuse the descriptor
    // number. Its deletion is deferred because this can run inside its own signal.
    a.notifier->setEnabled(false);
    a.notifier->deleteLater();
    ::close(a.fd);
}

// One attempt failed: the next address starts at once, unless two are still in flight.
void TConnectRace::failedOne(int error) {
    if (error != 0) FLastError = error;
    if (!FInFlight.empty() && FInFlight.size() >= static_cast<std::size_t>(kMaxInFlight)) return;
    // With A and B in flight and C left, a failure of A starts C; if B then fails, the race waits
    // for C, and only C's failure ends it, with C's error.
    if (launchNext() || !FInFlight.empty()) return;
    finish(-1, QHostAddress(), FLastError);
}

void TConnectRace::finish(int fd, const QHostAddress& address, int error) {
    FFinished = true;
    FStepTimer.stop();
    while (!FInFlight.empty()) dropAttempt(FInFlight.size() - 1);
    FResultFd = fd;
    FResultAddress = address;
    FResultError = error;
    // Never inside start(): the outcome is an event of its own. A race destroyed before
    // it comes closes the handle it still holds.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Everything needed is copied out and the handle given up before the call, because the
            // callback may destroy the race, whose destructor would otherwise close the receiver's
            // handle.
            const Done done = FDone;
            const int resultFd = FResultFd;
            const QHostAddress resultAddress = FResultAddress;
            FResultFd = -1;
            done(resultFd, resultAddress, FResultError);
        },
        Qt::QueuedConnection);
}

TConnectAttemptStart startConnectAttempt(const QHostAddress& address, std::uint16_t port,
                                         const TConnectRace::Prepare& prepare,
                                         const TConnectRace::Trying& trying) {
    sockaddr_storage remote{};
    const socklen_t length = makeSockAddr(address, port, remote);
    if (length == 0) return {-1, WSAEAFNOSUPPORT, true};
    const int fd = ::socket(addressFamily(address), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, winsockErrorFromErrno(errno), true};
    if (const int error = prepare ? prepare(fd, address) : 0) {
        ::close(fd);
        return {-1, error, true};
    }
    if (trying) trying(address);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), length);
    } while (rc != 0 && errno == EINTR);
    // EINPROGRESS is the normal answer of a non-blocking connect; it and an immediate success are
    // both settled later by writability.
    if (rc != 0 && errno != EINPROGRESS) {
        const int error = winsockErrorFromErrno(errno);
        ::close(fd);
        return {-1, error, false};
    }
    return {fd, 0, false};
}

int connectAttemptOutcome(int fd) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // Reading SO_ERROR also clears it, so the outcome can be asked for only once per attempt.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    return soError == 0 ? 0 : winsockErrorFromErrno(soError);
}

}  // namespace platform
