#pragma once
// The private part of TAsyncSocket, shared by its implementation files only:
// async_socket.cpp (the dispatch core: events, handle, readiness, the bytes in and out,
// the public operations), socket_connect.cpp (the connect state machine and the SOCKS
// negotiation's transport) and socket_tls.cpp (the TLS stage between the bytes and the
// events). Nothing outside src/platform includes it.

#include <sys/socket.h>
#include <sys/types.h>

#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async_socket.h"
#include "platform/connect_race.h"
#include "platform/send_queue.h"
#include "platform/socket_errors.h"
#include "platform/socks_negotiation.h"
#include "platform/tls_session.h"
#include "platform/trace_logger.h"

class QEvent;
class QTimerEvent;

namespace platform {

constexpr std::uint16_t kDefaultSocksPort = 1080;

// What is posted to the socket for the event loop to carry out later.
// TlsProgress: decrypted data, or the end of a TLS stream, waits for a handler that
// the kernel's readiness will not call again (the bytes are no longer in the kernel).
enum class Deferred { DnsDone, ConnectDone, ConnectionLost, TlsProgress };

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

    // The names of a connected socket do not change while it lives: each is read from
    // the kernel once and then kept, since the FTP client asks for them with every
    // transfer. Forgotten with the handle.
    struct KnownName {
        bool FKnown = false;
        QHostAddress FAddress;
        std::uint16_t FPort = 0;
    };
    mutable KnownName FLocalName;
    mutable KnownName FPeerName;
    // The linger setting the handle has, when known: a new socket starts with none, and
    // setting the same value again would be a system call per transfer for nothing.
    std::optional<linger> FAppliedLinger;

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
    std::vector<QHostAddress> FDnsAddresses;  // every address of the last lookup, in order

    // Connect in progress.
    ConnectStage FStage = ConnectStage::None;
    bool FTargetIsIp = false;
    QHostAddress FTargetAddress;                 // when FTargetIsIp: the one SOCKS names
    std::vector<QHostAddress> FTargetAddresses;  // the addresses a direct connect tries
    QByteArray FTargetHost;
    std::uint16_t FTargetPort = 0;
    bool FLocalAny = true;  // no local address given (or the "any" address)
    QHostAddress FLocalAddress;
    std::uint16_t FLocalPort = 0;
    bool FViaSocks = false;
    TSocksLevel FSocksLevel = TSocksLevel::V5;
    QString FSocksHost;
    std::vector<QHostAddress> FSocksAddresses;  // of FSocksHost, once known
    std::unique_ptr<TConnectRace> FRace;        // the TCP connect to several addresses
    std::uint16_t FSocksPort = kDefaultSocksPort;
    std::optional<TSocksNegotiation> FSocks;

    // TLS (socket_tls.cpp). The session stays after the connection closed, so its
    // outcome can still be read, until the next connection or StartTls.
    std::unique_ptr<TTlsSession> FTls;
    QString FTlsProblem;
    bool FTlsAnnounced = false;         // OnTlsDone was raised for this session
    bool FTlsWroteEarly = false;        // bytes were sent while the handshake ran
    bool FTlsShutdownDeferred = false;  // ShutDown(1) came during the handshake
    bool FTlsKickPosted = false;        // a TlsProgress event is on its way
    int FTlsEndCode = -1;       // >= 0: the stream ended so; announced once its data is read
    bool FTlsStopping = false;  // StopTls: the peer's close_notify leads to plain text
    std::unique_ptr<TTlsSession> FTlsEnded;  // the session StopTls ended, for Tls()
    QByteArray FPlainAhead;                  // plain bytes that came with the peer's close_notify
    std::vector<char> FTlsScratch;
    int FPeerFinTimer = 0;  // the wait for the peer's FIN after the close_notify alerts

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
    void setLinger(bool on, int seconds);
    // A socket this object created itself: its linger is the kernel's default, off.
    void noteFreshSocket() { FAppliedLinger = linger{}; }
    bool knownName(KnownName& cache, bool (*read)(int, QHostAddress&, std::uint16_t&),
                   QHostAddress& address, std::uint16_t& port) const;
    void applyNoDelay();

    // --- the only two places that move a connection's bytes (EINTR retried)
    ssize_t sendToKernel(const char* data, std::size_t len, bool moreFollows = false);
    ssize_t receiveFromKernel(void* buffer, std::size_t len);

    // --- connect
    void startConnect();
    void resolveThen(const QString& name, ConnectStage stage);
    void onConnectLookup(unsigned generation, const QHostInfo& info);
    void continueConnect();
    bool takeTargetAddresses(const std::vector<QHostAddress>& addresses);
    int startTcp(const std::vector<QHostAddress>& addresses, std::uint16_t port);
    int prepareAttempt(int fd, const QHostAddress& address) const;
    void onRaceDone(int fd, const QHostAddress& address, int error);
    void onTcpAttemptWritable();
    void onTcpHandleConnected();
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
    // How a call of the data-available handler ended. Held: not called, since a nested
    // loop of the running handler has not read yet (the next read arms it again); Gone:
    // the handler destroyed, closed or replaced the connection; Read and Unread: it
    // did or did not read.
    enum class Offer { Held, Gone, Read, Unread };
    // Offers available data to the handler, from the kernel or from the TLS session.
    Offer offerData();
    void discardAvailable();
    void flush();
    // Send and SendBeforeEnd; moreFollows lets the kernel hold plain bytes until the
    // next send or the half-close.
    int send(const void* data, int len, bool moreFollows);
    // Hands bytes to the kernel, queueing what it does not take; reportSent: a data-sent
    // is due when they went out whole. False when the connection is lost (the close
    // comes from the event loop).
    bool transmit(const char* bytes, std::size_t len, bool reportSent, bool moreFollows = false);

    // --- TLS (socket_tls.cpp)
    void tlsBegin(std::unique_ptr<TTlsSession> session);
    void tlsForget();
    void tlsProgress();
    bool tlsPull();
    bool tlsSettleHandshake();
    void tlsDispatch();
    void tlsFinish();
    void tlsNoteEnd(int code);
    bool awaitsPeerFin() const;
    void tlsAwaitPeerFin();
    void tlsPeerFinWaitOver();
    void tlsKick();
    void tlsTransmit();
    bool tlsMayReportSent() const { return !FTls || FTls->HandshakeCompleted(); }
    int tlsSend(const char* bytes, int len);
    int tlsReceive(void* buffer, int len);
    // false: the half-close waits for the handshake to end
    bool tlsShutDownSend();
    void tlsCloseNotify();
    void tlsStopped();
};

}  // namespace platform
