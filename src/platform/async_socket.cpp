// TAsyncSocket: a non-blocking POSIX TCP socket (IPv4 and IPv6) driven by the application's
// event loop. This file is the dispatch core: the events, the handle and its notifiers,
// readiness, the bytes in and out, and the public operations. Its companions:
// socket_connect.cpp (the connect state machine), connect_race (the connect to the
// addresses of a name), socket_tls.cpp (TLS between the bytes and the events),
// socket_address (address text of both families, ports, socket names), host_lookup (the lookup
// broker), socks_negotiation (SOCKS 4, 4A and 5 fed bytes) and send_queue (queued bytes, data-sent
// batching, TCP_CORK).
//
// How events come about:
// - Read readiness (QSocketNotifier) drives data-available, peer close, incoming
//   connections on a listening socket and the SOCKS replies.
// - Write readiness drives the end of a non-blocking connect to one address (a race
//   to several watches handles of its own) and the draining of the send buffer; it is
//   enabled only while one of those is outstanding.
// - The data-sent after a Send the kernel took whole comes from a zero-interval timer
//   (see send_queue.h).
// - Everything else that must happen "later, from the event loop" without readiness
//   (a lookup of a dotted address, a connect outcome known at once, a failure seen
//   inside Send or Receive) is an event posted to the private QObject. Each carries the
//   generation of the connection it belongs to, so an event left over from a closed
//   connection is ignored.
//
// The bytes of a connection enter through Impl::receiveFromKernel and leave through
// Impl::sendToKernel only; nothing else reads or writes the handle.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <cstring>

#include "platform/async_socket_impl.h"
#include "platform/host_lookup.h"
#include "platform/socket_address.h"

namespace platform {

namespace {

constexpr int kListenBacklog = 5;
constexpr int kDiscardChunk = 4096;
constexpr int kDiscardRounds = 64;  // bounds one discarding pass; the notifier calls again

QEvent::Type socketEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class TSocketDeferredEvent : public QEvent {
  public:
    TSocketDeferredEvent(Deferred kind, unsigned generation, int code)
        : QEvent(socketEventType()), FKind(kind), FGeneration(generation), FCode(code) {}
    Deferred FKind;
    unsigned FGeneration;
    int FCode;
};

}  // namespace

void raiseSocketError(const char* function, int code) {
    throw ESocketException(QStringLiteral("Error %1 in function %2: %3")
                               .arg(code)
                               .arg(QString::fromLatin1(function), WSocketErrorDesc(code)),
                           code);
}

TAsyncSocket::Impl::Impl(TAsyncSocket* owner)
    : q(owner),
      FReadNotifier(new QSocketNotifier(QSocketNotifier::Read, this)),
      FWriteNotifier(new QSocketNotifier(QSocketNotifier::Write, this)) {
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    connect(FReadNotifier, &QSocketNotifier::activated, this, [this] { onReadReady(); });
    connect(FWriteNotifier, &QSocketNotifier::activated, this, [this] { onWriteReady(); });
}

TAsyncSocket::Impl::~Impl() {
    for (Guard* g = FGuards; g; g = g->FPrev) g->FDead = true;
    if (QCoreApplication::instance()) {
        THostLookupBroker::instance()->withdraw(FDnsTicket);
        THostLookupBroker::instance()->withdraw(FConnectTicket);
    }
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    if (FFd >= 0) ::close(FFd);
}

// Every handler runs through a copy, so it may replace or clear any handler, itself
// included. An exception is caught here and treated as the socket's background
// exception. Returns false when the handler destroyed the socket.
bool TAsyncSocket::Impl::fire(TSocketEvent TAsyncSocket::*member, int error) {
    const TSocketEvent& slot = q->*member;
    if (!slot) return true;
    TSocketEvent handler = slot;
    Guard guard(this);
    try {
        handler(q, static_cast<std::uint16_t>(error));
    } catch (const std::exception& e) {
        if (guard.FDead) return false;
        backgroundException(e);
    } catch (...) {
        if (guard.FDead) return false;
        backgroundException(std::runtime_error("unknown exception in a socket event handler"));
    }
    return !guard.FDead;
}

void TAsyncSocket::Impl::backgroundException(const std::exception& e) {
    trace(loWsockErr,
          QStringLiteral("Exception in event handler: %1").arg(QString::fromLocal8Bit(e.what())));
    bool canClose = true;
    if (q->OnBgException) {
        TBgExceptionEvent handler = q->OnBgException;
        Guard guard(this);
        try {
            handler(q, e, canClose);
        } catch (...) {
            // A failing exception handler must not take the event loop down.
        }
        if (guard.FDead) return;
    }
    if (canClose) {
        try {
            q->Abort();
        } catch (...) {
        }
    }
}

void TAsyncSocket::Impl::post(Deferred kind, int code, unsigned generation) {
    QCoreApplication::postEvent(this, new TSocketDeferredEvent(kind, generation, code));
}

void TAsyncSocket::Impl::customEvent(QEvent* event) {
    if (event->type() != socketEventType()) return;
    const auto* e = static_cast<TSocketDeferredEvent*>(event);
    if (e->FKind == Deferred::DnsDone) {
        if (e->FGeneration == FDnsSerial) fire(&TAsyncSocket::OnDnsLookupDone, e->FCode);
        return;
    }
    if (e->FGeneration != FGeneration) return;  // belongs to a connection that is gone
    switch (e->FKind) {
        case Deferred::ConnectDone:
            // A failure may also come from the SOCKS negotiation.
            if (e->FCode != 0 && (FState == wsConnecting || FState == wsSocksConnected))
                connectFailed(e->FCode);
            else if (e->FCode == 0 && FState == wsConnecting)
                onTcpConnected();
            break;
        case Deferred::ConnectionLost:
            if (FState == wsConnected) closeEstablished(e->FCode);
            break;
        case Deferred::TlsProgress:
            FTlsKickPosted = false;
            if (FState == wsConnected && FTls)
                tlsProgress();
            else if (FState == wsConnected && !FPaused && !FPlainAhead.isEmpty())
                onDataReady();
            break;
        case Deferred::DnsDone:
            break;
    }
}

void TAsyncSocket::Impl::timerEvent(QTimerEvent* event) {
    if (FPeerFinTimer != 0 && event->timerId() == FPeerFinTimer) {
        tlsPeerFinWaitOver();
        return;
    }
    if (!FSend.isDataSentTimer(event->timerId())) return;
    FSend.runDataSentTurn(
        [this] { return FState == wsConnected && !FPaused && tlsMayReportSent(); },
        [this] { return fire(&TAsyncSocket::OnDataSent, 0); });
}

// ---------------------------------------------------------------------------------
// Handle and notifiers

void TAsyncSocket::Impl::adopt(int fd) {
    tlsForget();
    FFd = fd;
    FLocalName = {};
    FPeerName = {};
    FAppliedLinger.reset();  // an accepted handle has what its listener had
    FReadNotifier->setSocket(fd);
    FWriteNotifier->setSocket(fd);
    FSend.attach(fd);
}

void TAsyncSocket::Impl::setReadArmed() {
    const bool on = FFd >= 0 && FReadWanted && !FReadDisarmed && !FPaused;
    if (FReadNotifier->isEnabled() != on) FReadNotifier->setEnabled(on);
}

// Closes the handle without any event and forgets everything of the connection.
void TAsyncSocket::Impl::teardown() {
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    if (FConnectTicket) {
        THostLookupBroker::instance()->withdraw(FConnectTicket);
        FConnectTicket = 0;
    }
    FRace.reset();
    if (FPeerFinTimer != 0) {
        killTimer(FPeerFinTimer);
        FPeerFinTimer = 0;
    }
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FLocalName = {};
    FPeerName = {};
    FAppliedLinger.reset();
    ++FGeneration;
    FState = wsClosed;
    FEstablished = false;
    FStage = ConnectStage::None;
    FReadWanted = false;
    FReadDisarmed = false;
    FSend.reset();
    FPaused = false;
    FShutdownPending = false;
    FSendShut = false;
    FEofSeen = false;
    FReadError = 0;
    FAcceptDispatch = false;
    FSocks.reset();
}

// The end of an established connection: the handle goes, then OnSessionClosed once.
bool TAsyncSocket::Impl::closeEstablished(int error) {
    const bool announce = FEstablished;
    if (error) FLastError = error;
    if (tracing(error ? loWsockErr : loWsockInfo))
        trace(error ? loWsockErr : loWsockInfo,
              QStringLiteral("Session closed, error #%1").arg(error));
    teardown();
    if (announce) return fire(&TAsyncSocket::OnSessionClosed, error);
    return true;
}

void TAsyncSocket::Impl::applyLinger() {
    if (FFd < 0 || q->LingerOnOff == wsLingerNoSet) return;
    setLinger(q->LingerOnOff == wsLingerOn, q->LingerTimeout);
}

void TAsyncSocket::Impl::setLinger(bool on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = on ? seconds : 0;
    if (FAppliedLinger && FAppliedLinger->l_onoff == l.l_onoff &&
        FAppliedLinger->l_linger == l.l_linger)
        return;
    if (::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
        FLastError = lastWinsockError();
        FAppliedLinger.reset();
        return;
    }
    FAppliedLinger = l;
}

bool TAsyncSocket::Impl::knownName(KnownName& cache,
                                   bool (*read)(int, QHostAddress&, std::uint16_t&),
                                   QHostAddress& address, std::uint16_t& port) const {
    if (cache.FKnown) {
        address = cache.FAddress;
        port = cache.FPort;
        return true;
    }
    if (!read(FFd, address, port)) return false;
    // Only an established connection's names are final; a socket still connecting or
    // listening is asked again.
    if (FState == wsConnected) cache = {true, address, port};
    return true;
}

void TAsyncSocket::Impl::applyNoDelay() {
    if (FFd < 0 || !(q->ComponentOptions & wsoTcpNoDelay)) return;
    const int on = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

ssize_t TAsyncSocket::Impl::sendToKernel(const char* data, std::size_t len, bool moreFollows) {
    const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
    ssize_t n;
    do {
        n = ::send(FFd, data, len, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t TAsyncSocket::Impl::receiveFromKernel(void* buffer, std::size_t len) {
    if (!FPlainAhead.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(FPlainAhead.size(), static_cast<qsizetype>(len));
        memcpy(buffer, FPlainAhead.constData(), static_cast<std::size_t>(n));
        FPlainAhead.remove(0, n);
        return n;
    }
    ssize_t n;
    do {
        n = ::recv(FFd, buffer, len, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// ---------------------------------------------------------------------------------
// Readiness

void TAsyncSocket::Impl::onReadReady() {
    switch (FState) {
        case wsListening: {
            if (FAcceptDispatch && !FAcceptCalled) {
                FReadDisarmed = true;  // nested loop before the handler accepted
                setReadArmed();
                return;
            }
            FAcceptCalled = false;
            const unsigned generation = FGeneration;
            FAcceptDispatch = true;
            if (!fire(&TAsyncSocket::OnSessionAvailable, 0)) return;
            FAcceptDispatch = false;
            // Nobody took the connection: wait until Accept is called instead of being
            // told again at every turn of the loop.
            if (generation == FGeneration && FState == wsListening && !FAcceptCalled) {
                FReadDisarmed = true;
                setReadArmed();
            }
            return;
        }
        case wsSocksConnected:
            socksRead();
            return;
        case wsConnected:
            if (FTls)
                tlsProgress();
            else
                onDataReady();
            return;
        default:
            FReadNotifier->setEnabled(false);
            return;
    }
}

void TAsyncSocket::Impl::onDataReady() {
    if (!q->OnDataAvailable) {
        discardAvailable();
        return;
    }
    const Offer offer = offerData();
    if (offer == Offer::Held || offer == Offer::Gone) return;
    if (FReadError) {
        closeEstablished(FReadError);
    } else if (FEofSeen) {
        closeEstablished(0);
    } else if (offer == Offer::Unread) {
        // No new notification until the handler reads, as with the Winsock model,
        // instead of being told again at every turn of the loop.
        FReadDisarmed = true;
        setReadArmed();
    } else if (!FPlainAhead.isEmpty()) {
        tlsKick();  // not in the kernel: readiness would not bring the handler back
    }
}

TAsyncSocket::Impl::Offer TAsyncSocket::Impl::offerData() {
    if (FReadDispatchDepth > 0 && !FReceiveCalled) {
        // A nested event loop inside the running handler (a progress handler that
        // pumps messages) before it has read: as with the Winsock model, no new
        // notification until it reads, instead of calling it again recursively.
        FReadDisarmed = true;
        setReadArmed();
        return Offer::Held;
    }
    const unsigned generation = FGeneration;
    const bool outerReceived = FReceiveCalled;
    FReceiveCalled = false;
    ++FReadDispatchDepth;
    if (!fire(&TAsyncSocket::OnDataAvailable, 0)) return Offer::Gone;
    --FReadDispatchDepth;
    const bool received = FReceiveCalled;
    FReceiveCalled = outerReceived || received;
    if (generation != FGeneration || FState != wsConnected) return Offer::Gone;
    return received ? Offer::Read : Offer::Unread;
}

// Without a data-available handler the bytes are dropped, so that the end of the
// connection is still seen.
void TAsyncSocket::Impl::discardAvailable() {
    char scrap[kDiscardChunk];
    for (int round = 0; round < kDiscardRounds; ++round) {
        const ssize_t n = receiveFromKernel(scrap, sizeof scrap);
        if (n > 0) continue;
        if (n == 0) {
            closeEstablished(0);
        } else if (errno != EAGAIN) {
            closeEstablished(lastWinsockError());
        }
        return;
    }
}

void TAsyncSocket::Impl::onWriteReady() {
    if (FState == wsConnecting && FStage == ConnectStage::Tcp) {
        onTcpAttemptWritable();
        return;
    }
    flush();
}

// Hands queued bytes to the kernel. When the buffer empties: a pending half-close is
// carried out, and an established connection reports data-sent (this runs from the
// event loop, never inside Send).
void TAsyncSocket::Impl::flush() {
    while (!FSend.empty()) {
        const ssize_t n = sendToKernel(FSend.data(), FSend.size());
        if (n > 0) {
            FSend.consume(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) return;  // the notifier stays on
        const int error = lastWinsockError();
        if (FState == wsSocksConnected)
            connectFailed(error);
        else
            closeEstablished(error);
        return;
    }
    FWriteNotifier->setEnabled(false);
    FSend.noteDrained();
    if (FShutdownPending) {
        FShutdownPending = false;
        FSendShut = true;
        ::shutdown(FFd, SHUT_WR);
    }
    if (FState == wsConnected && !FPaused && tlsMayReportSent()) fire(&TAsyncSocket::OnDataSent, 0);
}

bool TAsyncSocket::Impl::transmit(const char* bytes, std::size_t len, bool reportSent,
                                  bool moreFollows) {
    if (!FSend.empty()) {
        // The write notifier is on already.
        FSend.append(bytes, len);
        return true;
    }
    ssize_t n = sendToKernel(bytes, len, moreFollows);
    if (n == static_cast<ssize_t>(len)) {
        if (reportSent) FSend.noteSentWhole();
        return true;
    }
    if (n < 0) {
        if (errno != EAGAIN) {
            // The connection is gone; it is closed from the event loop, not in here.
            FLastError = lastWinsockError();
            post(Deferred::ConnectionLost, FLastError, FGeneration);
            return false;
        }
        n = 0;
    }
    FSend.append(bytes + n, len - static_cast<std::size_t>(n));
    FWriteNotifier->setEnabled(true);
    return true;
}

// ---------------------------------------------------------------------------------
// TAsyncSocket

TAsyncSocket::TAsyncSocket() : d(std::make_unique<Impl>(this)) {}

// No events from the destructor: the owner is being torn down.
TAsyncSocket::~TAsyncSocket() = default;

void TAsyncSocket::DnsLookup(const QString& hostName) {
    CancelDnsLookup();
    d->FDnsResult.clear();
    d->FDnsAddresses.clear();
    const unsigned serial = d->FDnsSerial;
    const QString name = hostName.trimmed();
    QHostAddress literal;
    if (name.isEmpty()) {
        d->post(Deferred::DnsDone, WSAHOST_NOT_FOUND, serial);
        return;
    }
    if (parseIpAddress(name, literal)) {
        d->FDnsAddresses = {literal};
        d->FDnsResult = addressText(literal);
        d->post(Deferred::DnsDone, 0, serial);
        return;
    }
    d->FInDnsLookupCall = true;
    Impl* impl = d.get();
    d->FDnsTicket =
        THostLookupBroker::instance()->start(name, [impl, serial](const QHostInfo& info) {
            impl->FDnsTicket = 0;
            if (serial != impl->FDnsSerial) return;
            const int error = lookupOutcome(info, impl->FDnsAddresses);
            if (!error) impl->FDnsResult = addressText(impl->FDnsAddresses.front());
            if (impl->FInDnsLookupCall)
                impl->post(Deferred::DnsDone, error, serial);
            else
                impl->fire(&TAsyncSocket::OnDnsLookupDone, error);
        });
    d->FInDnsLookupCall = false;
}

// The lookup itself runs to its end; its result is dropped (see THostLookupBroker).
void TAsyncSocket::CancelDnsLookup() {
    THostLookupBroker::instance()->withdraw(d->FDnsTicket);
    d->FDnsTicket = 0;
    ++d->FDnsSerial;  // an announcement already posted is dropped too
}

QString TAsyncSocket::DnsResult() const {
    return d->FDnsResult;
}

QStringList TAsyncSocket::DnsResults() const {
    QStringList all;
    for (const QHostAddress& a : d->FDnsAddresses) all << addressText(a);
    return all;
}

void TAsyncSocket::Connect() {
    d->startConnect();
}

void TAsyncSocket::Listen() {
    if (d->FState != wsClosed) d->fail("Listen", WSAEISCONN);
    const QString proto = Proto.trimmed();
    if (!proto.isEmpty() && proto.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0)
        d->fail("Listen", WSAEPROTONOSUPPORT);
    QHostAddress local(QHostAddress::AnyIPv4);
    const QString addr = Addr.trimmed();
    if (!addr.isEmpty() && !parseIpAddress(addr, local)) {
        d->FLastError = WSAEINVAL;
        d->fail("Listen (address)", WSAEINVAL);
    }
    std::uint16_t port = 0;
    if (!resolvePort(Port.trimmed().isEmpty() ? QStringLiteral("0") : Port, proto, port)) {
        d->FLastError = WSAEINVAL;
        d->fail("Listen (port)", WSAEINVAL);
    }
    const int fd = ::socket(addressFamily(local), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        d->FLastError = lastWinsockError();
        d->fail("socket", d->FLastError);
    }
    // Lets a port of the data port range be used again while an earlier data
    // connection on it is in TIME_WAIT; a port that another socket listens on still
    // fails with "address in use".
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage sa{};
    const socklen_t length = makeSockAddr(local, port, sa);
    const char* failed = nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0)
        failed = "bind";
    else if (::listen(fd, kListenBacklog) != 0)
        failed = "listen";
    if (failed) {
        d->FLastError = lastWinsockError();
        ::close(fd);
        d->fail(failed, d->FLastError);
    }
    d->adopt(fd);
    d->noteFreshSocket();
    d->FLastError = 0;
    d->applyLinger();
    d->FState = wsListening;
    d->FReadWanted = true;
    d->setReadArmed();
    if (d->tracing(loWsockInfo))
        d->trace(loWsockInfo, QStringLiteral("Listening on %1").arg(GetXAddrWithPort()));
}

int TAsyncSocket::Accept() {
    if (d->FState != wsListening) {
        d->FLastError = WSAEINVAL;
        return -1;
    }
    d->FAcceptCalled = true;
    if (d->FReadDisarmed) {
        d->FReadDisarmed = false;
        d->setReadArmed();
    }
    int h;
    do {
        h = ::accept4(d->FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (h < 0 && errno == EINTR);
    if (h < 0) {
        d->FLastError = lastWinsockError();
        return -1;
    }
    return h;
}

void TAsyncSocket::Dup(int handle) {
    if (handle < 0) d->fail("Dup", WSAENOTSOCK);
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        d->FLastError = lastWinsockError();
        d->fail("Dup", d->FLastError);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (d->FFd >= 0 || d->FState != wsClosed) d->teardown();
    d->adopt(fd);
    d->FLastError = 0;
    d->FState = wsConnected;
    d->FEstablished = true;
    d->FReadWanted = true;
    d->applyLinger();
    d->applyNoDelay();
    d->setReadArmed();
}

void TAsyncSocket::CloseHandle(int handle) {
    if (handle >= 0) ::close(handle);
}

bool TAsyncSocket::ResolvePort(const QString& port, const QString& proto, std::uint16_t& result) {
    return resolvePort(port, proto, result);
}

int TAsyncSocket::Send(const void* data, int len) {
    return d->send(data, len, false);
}

int TAsyncSocket::SendBeforeEnd(const void* data, int len) {
    return d->send(data, len, true);
}

int TAsyncSocket::Impl::send(const void* data, int len, bool moreFollows) {
    if (FState != wsConnected || FFd < 0) {
        FLastError = WSAENOTCONN;
        return -1;
    }
    if (FSendShut || FShutdownPending) {
        FLastError = WSAESHUTDOWN;
        return -1;
    }
    if (len <= 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    FSend.corkForSend(len);
    if (FTls) return tlsSend(bytes, len);
    return transmit(bytes, static_cast<std::size_t>(len), true, moreFollows) ? len : -1;
}

int TAsyncSocket::SendStr(const QByteArray& data) {
    return Send(data.constData(), data.size());
}

int TAsyncSocket::SendStr(const QString& text) {
    return SendStr(text.toLatin1());
}

int TAsyncSocket::BufferedByteCount() const {
    return static_cast<int>(d->FSend.size());
}

int TAsyncSocket::Receive(void* buffer, int len) {
    if (d->FFd < 0 || d->FState != wsConnected) {
        d->FLastError = WSAENOTCONN;
        return -1;
    }
    if (len <= 0) return 0;
    if (d->FTls) return d->tlsReceive(buffer, len);
    d->FReceiveCalled = true;
    if (d->FReadDisarmed) {
        d->FReadDisarmed = false;
        d->setReadArmed();
        if (!d->FPlainAhead.isEmpty() && d->FReadDispatchDepth == 0) d->tlsKick();
    }
    const ssize_t n = d->receiveFromKernel(buffer, static_cast<std::size_t>(len));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        // End of the data: the close is announced once the handler has returned.
        if (!d->FEofSeen && d->FReadDispatchDepth == 0)
            d->post(Deferred::ConnectionLost, 0, d->FGeneration);
        d->FEofSeen = true;
        return 0;
    }
    if (errno == EAGAIN) return 0;
    d->FLastError = lastWinsockError();
    if (!d->FReadError && d->FReadDispatchDepth == 0)
        d->post(Deferred::ConnectionLost, d->FLastError, d->FGeneration);
    d->FReadError = d->FLastError;
    return -1;
}

void TAsyncSocket::Pause() {
    d->FPaused = true;
    d->FSend.uncork();
    d->setReadArmed();
}

void TAsyncSocket::Resume() {
    if (!d->FPaused) return;
    d->FPaused = false;
    d->setReadArmed();
    // Queued bytes report data-sent when they have gone out; otherwise the socket can
    // write now and says so, later.
    if (d->FState == wsConnected && d->FSend.empty()) d->FSend.noteSentWhole();
    // Decrypted data is not in the kernel: readiness does not bring it back.
    if (d->FState == wsConnected && (d->FTls || !d->FPlainAhead.isEmpty())) d->tlsKick();
}

void TAsyncSocket::ShutDown(int how) {
    if (d->FFd < 0 || d->FState != wsConnected) return;
    d->FSend.uncork();
    if (how == 1) {
        if (d->FTls && !d->tlsShutDownSend()) return;
        // The queued bytes go out first: the half-close is done when the buffer drains.
        if (d->FSend.empty()) {
            d->FSendShut = true;
            ::shutdown(d->FFd, SHUT_WR);
        } else {
            d->FShutdownPending = true;
        }
    } else if (how == 0) {
        ::shutdown(d->FFd, SHUT_RD);
    } else {
        // Both directions at once: what is still queued is dropped.
        d->FSend.clear();
        d->FWriteNotifier->setEnabled(false);
        d->FShutdownPending = false;
        d->FSendShut = true;
        ::shutdown(d->FFd, SHUT_RDWR);
    }
}

void TAsyncSocket::Close() {
    if (d->FState == wsConnected && d->FTls) d->tlsCloseNotify();
    if (d->FState == wsConnected && !d->FSend.empty()) {
        // A graceful close hands over what the kernel takes now; the rest is dropped.
        const ssize_t n = d->sendToKernel(d->FSend.data(), d->FSend.size());
        (void)n;
    }
    if (d->FFd < 0 && d->FState == wsClosed) return;
    d->closeEstablished(0);
}

void TAsyncSocket::Abort() {
    CancelDnsLookup();
    if (d->FFd < 0 && d->FState == wsClosed) return;
    if (d->FFd >= 0 && d->FState == wsConnected) {
        // A reset, not an orderly end: the peer must not take an aborted transfer for
        // a complete one. Set whatever the handle is known to have.
        d->FAppliedLinger.reset();
        d->setLinger(true, 0);
    }
    d->FSend.clear();
    d->closeEstablished(0);
}

void TAsyncSocket::SetLingerOption() {
    d->applyLinger();
}

TSocketState TAsyncSocket::State() const {
    return d->FState;
}

int TAsyncSocket::LastError() const {
    return d->FLastError;
}

void TAsyncSocket::SetLastError(int err) {
    d->FLastError = err;
}

int TAsyncSocket::GetSndBufSize() const {
    if (d->FFd < 0) return -1;
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(d->FFd, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) {
        d->FLastError = lastWinsockError();
        return -1;
    }
    return size;
}

bool TAsyncSocket::GetSockName(QHostAddress& address, std::uint16_t& port) const {
    return d->knownName(d->FLocalName, localNameOf, address, port);
}

bool TAsyncSocket::GetSockName(std::uint32_t& ipv4, std::uint16_t& port) const {
    QHostAddress address;
    if (!GetSockName(address, port) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    ipv4 = address.toIPv4Address();
    return true;
}

QString TAsyncSocket::GetXAddr() const {
    QHostAddress address;
    std::uint16_t port = 0;
    return GetSockName(address, port) ? addressText(address) : QString();
}

QString TAsyncSocket::GetXPort() const {
    QHostAddress address;
    std::uint16_t port = 0;
    return GetSockName(address, port) ? QString::number(port) : QString();
}

QString TAsyncSocket::GetXAddrWithPort() const {
    QHostAddress address;
    std::uint16_t port = 0;
    return GetSockName(address, port) ? addressWithPort(address, port) : QString();
}

bool TAsyncSocket::GetPeerName(QHostAddress& address, std::uint16_t& port) const {
    return d->knownName(d->FPeerName, peerNameOf, address, port);
}

bool TAsyncSocket::GetPeerName(std::uint32_t& ipv4, std::uint16_t& port) const {
    QHostAddress address;
    if (!GetPeerName(address, port) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    ipv4 = address.toIPv4Address();
    return true;
}

bool TAsyncSocket::PeerNameOfHandle(int handle, std::uint32_t& ipv4, std::uint16_t& port) {
    return peerNameOf(handle, ipv4, port);
}

bool TAsyncSocket::PeerNameOfHandle(int handle, QHostAddress& address, std::uint16_t& port) {
    return peerNameOf(handle, address, port);
}

QString TAsyncSocket::GetPeerAddr() const {
    QHostAddress address;
    std::uint16_t port = 0;
    return GetPeerName(address, port) ? addressText(address) : QString();
}

QString TAsyncSocket::GetPeerPort() const {
    QHostAddress address;
    std::uint16_t port = 0;
    return GetPeerName(address, port) ? QString::number(port) : QString();
}

QString TAsyncSocket::GetPeerAddrWithPort() const {
    QHostAddress address;
    std::uint16_t port = 0;
    return GetPeerName(address, port) ? addressWithPort(address, port) : QString();
}

int TAsyncSocket::Handle() const {
    return d->FFd;
}

}  // namespace platform
