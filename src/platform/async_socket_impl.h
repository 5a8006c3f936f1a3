#pragma once
// The private part of TAsyncSocket, shared by its implementation files only:
// async_socket.cpp (the dispatch core: events, handle, readiness, the bytes in and out,
// the public operations) and socket_connect.cpp (the connect state machine and the
// SOCKS negotiation's transport). Nothing outside src/platform includes it.

#include <sys/types.h>

#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <optional>

#include "platform/async_socket.h"
#include "platform/send_queue.h"
#include "platform/socket_errors.h"
#include "platform/socks_negotiation.h"
#include "platform/trace_logger.h"

class QEvent;
class QTimerEvent;

namespace platform {

constexpr std::uint16_t kDefaultSocksPort = 1080;

// What is posted to the socket for the event loop to carry out later.
enum class Deferred { DnsDone, ConnectDone, ConnectionLost };

inline int lastWinsockError() {
    return winsockErrorFromErrno(errno);
}

// Throws the ESocketException of an immediate failure of `function`.
[[noreturn]] void raiseSocketError(const char* function, int code);

// The private part: a QObject so that notifiers, lookups and posted events have a
// receiver whose destruction takes them along.

struct TAsyncSocket::Impl : public QObject {
    explicit Impl(TAsyncSocket* owner);
    ~Impl() override;

    // A frame on the stack of every handler call; the destructor marks all of them,
    // so a handler that destroys the socket does not make the caller touch freed state.
    struct Guard {
        explicit Guard(Impl* d) : FImpl(d), FPrev(d->FGuards) { d->FGuards = this; }
        ~Guard() {
            if (!FDead) FImpl->FGuards = FPrev;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Impl* FImpl;
        Guard* FPrev;
        bool FDead = false;
    };

    enum class ConnectStage {
        None,
        ResolvingTarget,  // name of Addr (direct, or SOCKS 4 which needs an address)
        ResolvingSocks,   // name of SocksServer
        Tcp,              // non-blocking connect running
        Socks             // connected to the SOCKS server, negotiating
    };

    TAsyncSocket* q;
    int FFd = -1;
    TSocketState FState = wsClosed;
    int FLastError = 0;
    bool FEstablished = false;  // announced connected (or attached): close events apply
    unsigned FGeneration = 0;   // changes whenever the handle is closed
    Guard* FGuards = nullptr;

    QSocketNotifier* FReadNotifier;
    QSocketNotifier* FWriteNotifier;
    bool FReadWanted = false;    // the connection state wants read readiness
    bool FReadDisarmed = false;  // a handler did not read/accept: wait for it to do so

    TSendQueue FSend{this};
    bool FPaused = false;
    bool FShutdownPending = false;  // ShutDown(1) waits for the buffer to drain
    bool FSendShut = false;

    // Read side, per data-available dispatch.
    int FReadDispatchDepth = 0;
    bool FReceiveCalled = false;
    bool FAcceptCalled = false;
    bool FAcceptDispatch = false;
    bool FEofSeen = false;
    int FReadError = 0;

    // DnsLookup.
    unsigned FDnsSerial = 0;
    std::uint64_t FDnsTicket = 0;      // lookup of DnsLookup in progress
    std::uint64_t FConnectTicket = 0;  // lookup of a connect in progress
    bool FInDnsLookupCall = false;
    QString FDnsResult;

    // Connect in progress.
    ConnectStage FStage = ConnectStage::None;
    std::uint32_t FTargetIp = 0;
    bool FTargetIsIp = false;
    QByteArray FTargetHost;
    std::uint16_t FTargetPort = 0;
    std::uint32_t FLocalIp = 0;
    std::uint16_t FLocalPort = 0;
    bool FViaSocks = false;
    TSocksLevel FSocksLevel = TSocksLevel::V5;
    QString FSocksHost;
    std::uint16_t FSocksPort = kDefaultSocksPort;
    std::optional<TSocksNegotiation> FSocks;

    // --- events
    bool fire(TSocketEvent TAsyncSocket::*member, int error);
    void backgroundException(const std::exception& e);
    void post(Deferred kind, int code, unsigned generation);
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Immediate failures: LastError holds the number the exception carries.
    [[noreturn]] void fail(const char* function, int code) {
        FLastError = code;
        raiseSocketError(function, code);
    }
    bool tracing(TLogOption option) const {
        return q->TraceLogger && q->TraceLogger->enabled(option);
    }
    void trace(TLogOption option, const QString& line) const {
        if (tracing(option)) q->TraceLogger->log(option, line);
    }

    // --- handle and notifiers
    void adopt(int fd);
    void setReadArmed();
    void teardown();
    bool closeEstablished(int error);
    void applyLinger();
    void applyNoDelay();

    // --- the only two places that move a connection's bytes (EINTR retried)
    ssize_t sendToKernel(const char* data, std::size_t len);
    ssize_t receiveFromKernel(void* buffer, std::size_t len);

    // --- connect
    void startConnect();
    void resolveThen(const QString& name, ConnectStage stage);
    void onConnectLookup(unsigned generation, const QHostInfo& info);
    void continueConnect();
    int startTcp(std::uint32_t ip, std::uint16_t port);
    void onTcpConnected();
    void connectFailed(int error);
    void announceConnected();

    // --- SOCKS
    TSocksRequest socksRequest() const;
    void socksSend(const QByteArray& bytes);
    void socksRead();

    // --- data
    void onReadReady();
    void onWriteReady();
    void onDataReady();
    void discardAvailable();
    void flush();
};

}  // namespace platform
