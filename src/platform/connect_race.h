#pragma once
// The TCP connect to a host with several addresses (RFC 8305's "happy eyeballs", in a
// simple form): the addresses are tried in the order given (the system's lookup order,
// RFC 6724), the next one starts when the one before fails or has not connected within
// the step time (250 ms), at most two attempts are in flight, and the first connection
// made wins; the others are closed. Each attempt has its own non-blocking handle; the
// winner's handle is handed over, the socket that started the race adopts it. A target
// of one address needs no race: the socket starts that one attempt on its own handle
// with the same two functions below.

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace platform {

class TConnectRace : public QObject {
  public:
    // Made ready a fresh handle for the address (bind, options): 0, or the Winsock
    // number that rules this address out.
    using Prepare = std::function<int(int fd, const QHostAddress& address)>;
    // An attempt starts (for the trace).
    using Trying = std::function<void(const QHostAddress& address)>;
    // The end: a connected handle (now the receiver's) and its address, or -1 and the
    // Winsock number of the last attempt that failed. Always from the event loop; the
    // race may be destroyed inside.
    using Done = std::function<void(int fd, const QHostAddress& address, int error)>;

    static constexpr std::chrono::milliseconds kStep{250};
    static constexpr int kMaxInFlight = 2;

    TConnectRace(std::vector<QHostAddress> addresses, std::uint16_t port, Prepare prepare,
                 Trying trying, Done done, std::chrono::milliseconds step = kStep);
    ~TConnectRace() override;
    TConnectRace(const TConnectRace&) = delete;
    TConnectRace& operator=(const TConnectRace&) = delete;

    // Starts the first attempt. When nothing could even start (no handle, or the only
    // address ruled out by Prepare), returns that Winsock number and reports nothing;
    // otherwise 0, and every outcome comes through Done.
    int start();

  private:
    struct Attempt {
        int fd;
        QHostAddress address;
        QSocketNotifier* notifier;
    };

    // Starts attempts until one is in flight or none is left; false when none is left.
    bool launchNext();
    void onStep();
    void onWritable(int fd);
    void dropAttempt(std::size_t index);
    void failedOne(int error);
    void finish(int fd, const QHostAddress& address, int error);

    std::vector<QHostAddress> FAddresses;
    std::uint16_t FPort;
    Prepare FPrepare;
    Trying FTrying;
    Done FDone;
    std::size_t FNext = 0;
    std::vector<Attempt> FInFlight;
    int FLastError = 0;
    bool FFinished = false;
    bool FSetupFailed = false;  // the last address was ruled out before its connect
    int FResultFd = -1;         // the winner, until handed over
    QHostAddress FResultAddress;
    int FResultError = 0;
    QTimer FStepTimer;
};

// One attempt started: a fresh non-blocking handle for the address, made ready by
// `prepare` and announced to `trying` (either may be empty), its connect issued. With fd
// >= 0 it is connected or still connecting, and its writability tells which
// (connectAttemptOutcome). Otherwise `error` says why there is none, and `setupFailed`
// whether that came before the connect (no handle, or the address ruled out).
struct TConnectAttemptStart {
    int fd = -1;
    int error = 0;
    bool setupFailed = false;
};
TConnectAttemptStart startConnectAttempt(const QHostAddress& address, std::uint16_t port,
                                         const TConnectRace::Prepare& prepare,
                                         const TConnectRace::Trying& trying);

// The outcome of an attempt whose handle became writable: 0 when connected, or the
// Winsock number of its failure.
int connectAttemptOutcome(int fd);

}  // namespace platform
