// TAsyncSocket: a non-blocking POSIX IPv4 TCP socket driven by the application's
// event loop. SOCKS 4 and 4A (the de-facto protocol descriptions), SOCKS 5 (RFC 1928)
// with user/password authentication (RFC 1929).
//
// How events come about:
// - Read readiness (QSocketNotifier) drives data-available, peer close, incoming
//   connections on a listening socket and the SOCKS replies.
// - Write readiness drives the end of a non-blocking connect and the draining of the
//   send buffer; it is enabled only while one of those is outstanding.
// - The data-sent after a Send the kernel took whole comes from a zero-interval timer
//   (see postDataSent).
// - Everything else that must happen "later, from the event loop" without readiness
//   (a lookup of a dotted address, a connect outcome known at once, a failure seen
//   inside Send or Receive) is an event posted to the private QObject below. Each
//   carries the generation of the connection it belongs to, so an event left over
//   from a closed connection is ignored.

#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBasicTimer>
#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "platform/socket_errors.h"
#include "platform/trace_logger.h"

namespace platform {

namespace {

constexpr int kListenBacklog = 5;
constexpr std::uint16_t kDefaultSocksPort = 1080;
constexpr std::size_t kInitialSendBuffer = 64 * 1024;
constexpr int kDiscardChunk = 4096;
constexpr int kDiscardRounds = 64;  // bounds one discarding pass; the notifier calls again
constexpr int kDataSentBurst = 8;   // data-sent events raised in one turn of the loop

// A send of this size or more fills whole segments by itself, and corking it cost
// throughput: 1 GiB on loopback in 64 KiB blocks went at 0.74 to 0.84 of curl's rate
// corked and at 1.03 uncorked. Only smaller sends are corked.
constexpr int kCorkedSendLimit = 16 * 1024;

// SOCKS wire constants.
constexpr unsigned char kSocks4Version = 4;
constexpr unsigned char kSocks5Version = 5;
constexpr unsigned char kSocksCmdConnect = 1;
constexpr unsigned char kSocks4Granted = 90;
constexpr unsigned char kSocks4Rejected = 91;
constexpr unsigned char kSocks4NoIdentd = 92;
constexpr unsigned char kSocks4IdentMismatch = 93;
constexpr unsigned char kSocks5MethodNone = 0x00;
constexpr unsigned char kSocks5MethodUserPass = 0x02;
constexpr unsigned char kSocks5NoAcceptableMethod = 0xFF;
constexpr unsigned char kSocks5AuthVersion = 1;  // RFC 1929 sub-negotiation version
constexpr unsigned char kSocks5AtypIPv4 = 1;
constexpr unsigned char kSocks5AtypDomain = 3;
constexpr unsigned char kSocks5AtypIPv6 = 4;
constexpr int kSocksFieldMax = 255;  // one length byte: user, password, host name

struct ServiceEntry {
    const char* name;
    std::uint16_t port;
};

// For systems whose services database lacks the names the clients use.
constexpr ServiceEntry kServiceFallback[] = {
    {"ftp", 21},   {"ftp-data", 20},    {"smtp", 25},    {"http", 80},
    {"pop3", 110}, {"submission", 587}, {"socks", 1080},
};

QEvent::Type socketEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

enum class Deferred { DnsDone, ConnectDone, ConnectionLost };

class TSocketDeferredEvent : public QEvent {
  public:
    TSocketDeferredEvent(Deferred kind, unsigned generation, int code)
        : QEvent(socketEventType()), FKind(kind), FGeneration(generation), FCode(code) {}
    Deferred FKind;
    unsigned FGeneration;
    int FCode;
};

int lastWinsockError() {
    return winsockErrorFromErrno(errno);
}

// A strict dotted IPv4 address, host order.
bool parseIPv4(const QString& text, std::uint32_t& ip) {
    const QByteArray a = text.trimmed().toLatin1();
    in_addr addr{};
    if (a.isEmpty() || inet_pton(AF_INET, a.constData(), &addr) != 1) return false;
    ip = ntohl(addr.s_addr);
    return true;
}

QString dotted(std::uint32_t ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((ip >> 24) & 0xFF)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

bool resolvePort(const QString& text, const QString& proto, std::uint16_t& port) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool isNumber = false;
    const uint n = t.toUInt(&isNumber, 10);
    if (isNumber) {
        if (n > 65535) return false;
        port = static_cast<std::uint16_t>(n);
        return true;
    }
    const QByteArray name = t.toLower().toLatin1();
    const QByteArray protoName =
        proto.trimmed().isEmpty() ? QByteArray("tcp") : proto.trimmed().toLower().toLatin1();
    servent entry{};
    servent* result = nullptr;
    char buffer[1024];
    if (getservbyname_r(name.constData(), protoName.constData(), &entry, buffer, sizeof buffer,
                        &result) == 0 &&
        result) {
        port = ntohs(static_cast<std::uint16_t>(result->s_port));
        return true;
    }
    for (const auto& e : kServiceFallback) {
        if (name == e.name) {
            port = e.port;
            return true;
        }
    }
    return false;
}

sockaddr_in makeAddr(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

[[noreturn]] void raise(const char* function, int code) {
    throw ESocketException(QStringLiteral("Error %1 in function %2: %3")
                               .arg(code)
                               .arg(QString::fromLatin1(function), WSocketErrorDesc(code)),
                           code);
}

// Result of a finished name lookup: the first IPv4 address, or a Winsock number.
int lookupOutcome(const QHostInfo& info, std::uint32_t& ip) {
    if (info.error() == QHostInfo::HostNotFound) return WSAHOST_NOT_FOUND;
    if (info.error() != QHostInfo::NoError) return WSATRY_AGAIN;
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            ip = a.toIPv4Address();
            return 0;
        }
    }
    return info.addresses().isEmpty() ? WSAHOST_NOT_FOUND : WSANO_DATA;
}

// Receives every name lookup of every socket. Qt 6.4 loses the callback object of a
// lookup whose context object is destroyed, or which is aborted, before the result
// arrives; this receiver lives as long as the application, and a socket that goes
// away (or cancels) only withdraws its ticket, so the late result finds nobody.
class TLookupBroker : public QObject {
  public:
    using Done = std::function<void(const QHostInfo&)>;

    static TLookupBroker* instance() {
        static QPointer<TLookupBroker> broker;
        if (!broker) broker = new TLookupBroker(QCoreApplication::instance());
        return broker;
    }

    // Starts a lookup; `done` is called from the event loop unless withdrawn first.
    std::uint64_t start(const QString& name, Done done) {
        const std::uint64_t ticket = FNextTicket++;
        FPending.emplace(ticket, std::move(done));
        QHostInfo::lookupHost(name, this, [this, ticket](const QHostInfo& info) {
            const auto it = FPending.find(ticket);
            if (it == FPending.end()) return;
            Done call = std::move(it->second);
            FPending.erase(it);
            call(info);
        });
        return ticket;
    }

    void withdraw(std::uint64_t ticket) {
        if (ticket) FPending.erase(ticket);
    }

  private:
    explicit TLookupBroker(QObject* parent) : QObject(parent) {}
    std::unordered_map<std::uint64_t, Done> FPending;
    std::uint64_t FNextTicket = 1;
};

}  // namespace

// ---------------------------------------------------------------------------------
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
        Socks5Method,
        Socks5Auth,
        Socks5Reply,
        Socks4Reply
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

    // Send buffer: bytes [FHead, FTail) of FBuf are queued. Kept between sends, so the
    // steady state allocates nothing.
    std::vector<char> FBuf;
    std::size_t FHead = 0;
    std::size_t FTail = 0;
    bool FDataSentDue = false;   // a Send went out whole: data-sent is to be raised
    QBasicTimer FDataSentTimer;  // zero-interval while data-sent events are due
    bool FPaused = false;
    bool FInDataSentBurst = false;  // a data-sent handler of the timer is running
    bool FCorked = false;           // TCP_CORK is on (see setCorked)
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
    enum class SocksLevel { V4, V4A, V5 } FSocksLevel = SocksLevel::V5;
    QString FSocksHost;
    std::uint16_t FSocksPort = kDefaultSocksPort;
    unsigned char FSocksBuf[512];
    int FSocksHave = 0;
    int FSocksNeed = 0;

    // --- events
    bool fire(TSocketEvent TAsyncSocket::*member, int error);
    void backgroundException(const std::exception& e);
    void post(Deferred kind, int code, unsigned generation);
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Immediate failures: LastError holds the number the exception carries.
    [[noreturn]] void fail(const char* function, int code) {
        FLastError = code;
        raise(function, code);
    }
    bool tracing(TLogOption option) const {
        return q->TraceLogger && q->TraceLogger->enabled(option);
    }
    void trace(TLogOption option, const QString& line) const {
        if (tracing(option)) q->TraceLogger->log(option, line);
    }

    // --- handle and notifiers
    void setReadArmed();
    void teardown();
    bool closeEstablished(int error);
    void applyLinger();
    void applyNoDelay();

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
    void socksSend(const QByteArray& bytes);
    void socksExpect(ConnectStage stage, int need);
    void socksRead();
    void socksStep();
    void socks5SendRequest();

    // --- data
    void onReadReady();
    void onWriteReady();
    void onDataReady();
    void discardAvailable();
    void flush();
    void queue(const char* data, std::size_t len);
    void postDataSent();
    void setCorked(bool on);
    bool bufferEmpty() const { return FHead == FTail; }
};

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
        TLookupBroker::instance()->withdraw(FDnsTicket);
        TLookupBroker::instance()->withdraw(FConnectTicket);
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
        case Deferred::DnsDone:
            break;
    }
}

// ---------------------------------------------------------------------------------
// Handle and notifiers

void TAsyncSocket::Impl::setReadArmed() {
    const bool on = FFd >= 0 && FReadWanted && !FReadDisarmed && !FPaused;
    if (FReadNotifier->isEnabled() != on) FReadNotifier->setEnabled(on);
}

// Closes the handle without any event and forgets everything of the connection.
void TAsyncSocket::Impl::teardown() {
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    if (FConnectTicket) {
        TLookupBroker::instance()->withdraw(FConnectTicket);
        FConnectTicket = 0;
    }
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    ++FGeneration;
    FState = wsClosed;
    FEstablished = false;
    FStage = ConnectStage::None;
    FReadWanted = false;
    FReadDisarmed = false;
    FHead = FTail = 0;
    FDataSentDue = false;
    FDataSentTimer.stop();
    FInDataSentBurst = false;
    FCorked = false;
    FPaused = false;
    FShutdownPending = false;
    FSendShut = false;
    FEofSeen = false;
    FReadError = 0;
    FAcceptDispatch = false;
    FSocksHave = FSocksNeed = 0;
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
    linger l{};
    l.l_onoff = q->LingerOnOff == wsLingerOn ? 1 : 0;
    l.l_linger = q->LingerOnOff == wsLingerOn ? q->LingerTimeout : 0;
    if (::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        FLastError = lastWinsockError();
}

void TAsyncSocket::Impl::applyNoDelay() {
    if (FFd < 0 || !(q->ComponentOptions & wsoTcpNoDelay)) return;
    const int on = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// ---------------------------------------------------------------------------------
// Connect

void TAsyncSocket::Impl::startConnect() {
    if (FState != wsClosed) fail("Connect", WSAEISCONN);
    const QString proto = q->Proto.trimmed();
    if (!proto.isEmpty() && proto.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0)
        fail("Connect", WSAEPROTONOSUPPORT);
    const QString addr = q->Addr.trimmed();
    if (addr.isEmpty()) fail("Connect", WSAEDESTADDRREQ);
    if (!resolvePort(q->Port, proto, FTargetPort)) fail("Connect (port)", WSAEINVAL);
    const QString localAddr = q->LocalAddr.trimmed();
    FLocalIp = 0;
    if (!localAddr.isEmpty() && !parseIPv4(localAddr, FLocalIp))
        fail("Connect (local address)", WSAEINVAL);
    FLocalPort = 0;
    if (!q->LocalPort.trimmed().isEmpty() && !resolvePort(q->LocalPort, proto, FLocalPort))
        fail("Connect (local port)", WSAEINVAL);

    FTargetIsIp = parseIPv4(addr, FTargetIp);
    FTargetHost = addr.toLatin1();
    FViaSocks = !q->SocksServer.trimmed().isEmpty();
    if (FViaSocks) {
        const QString level = q->SocksLevel.trimmed().toUpper();
        if (level == QLatin1String("5"))
            FSocksLevel = SocksLevel::V5;
        else if (level == QLatin1String("4A"))
            FSocksLevel = SocksLevel::V4A;
        else if (level == QLatin1String("4"))
            FSocksLevel = SocksLevel::V4;
        else
            fail("Connect (SOCKS level)", WSAEINVAL);
        FSocksHost = q->SocksServer.trimmed();
        FSocksPort = kDefaultSocksPort;
        if (!q->SocksPort.trimmed().isEmpty() && !resolvePort(q->SocksPort, proto, FSocksPort))
            fail("Connect (SOCKS port)", WSAEINVAL);
        if (FTargetHost.size() > kSocksFieldMax ||
            q->SocksUsercode.toLatin1().size() > kSocksFieldMax ||
            q->SocksPassword.toLatin1().size() > kSocksFieldMax)
            fail("Connect (SOCKS field too long)", WSAENAMETOOLONG);
    }

    FLastError = 0;
    FState = wsConnecting;
    if (tracing(loWsockInfo)) {
        QString line = QStringLiteral("Connect to %1:%2").arg(addr).arg(FTargetPort);
        if (FViaSocks)
            line += QStringLiteral(" through SOCKS %1 server %2:%3")
                        .arg(q->SocksLevel, FSocksHost)
                        .arg(FSocksPort);
        trace(loWsockInfo, line);
    }
    // SOCKS 4 carries an address, so the target is resolved here; 4A and 5 pass the
    // name to the SOCKS server.
    const bool needTargetIp = !FTargetIsIp && (!FViaSocks || FSocksLevel == SocksLevel::V4);
    if (needTargetIp) {
        resolveThen(addr, ConnectStage::ResolvingTarget);
        return;
    }
    try {
        continueConnect();
    } catch (...) {
        teardown();
        throw;
    }
}

void TAsyncSocket::Impl::resolveThen(const QString& name, ConnectStage stage) {
    FStage = stage;
    const unsigned generation = FGeneration;
    FConnectTicket =
        TLookupBroker::instance()->start(name, [this, generation](const QHostInfo& info) {
            FConnectTicket = 0;
            onConnectLookup(generation, info);
        });
}

void TAsyncSocket::Impl::onConnectLookup(unsigned generation, const QHostInfo& info) {
    // A result for a connection closed meanwhile finds another generation.
    if (generation != FGeneration || FState != wsConnecting) return;
    std::uint32_t ip = 0;
    const int error = lookupOutcome(info, ip);
    if (error) {
        connectFailed(error);
        return;
    }
    if (FStage == ConnectStage::ResolvingTarget) {
        FTargetIp = ip;
        FTargetIsIp = true;
        FTargetHost = dotted(ip).toLatin1();
    } else {
        FSocksHost = dotted(ip);
    }
    try {
        continueConnect();
    } catch (const ESocketException& e) {
        connectFailed(e.code());
    }
}

// The next step of a connect once the names are known: resolve the SOCKS server if
// needed, then start the TCP connect. An immediate failure throws (inside Connect) or
// is announced (after a lookup).
void TAsyncSocket::Impl::continueConnect() {
    std::uint32_t ip = FTargetIp;
    std::uint16_t port = FTargetPort;
    if (FViaSocks) {
        if (!parseIPv4(FSocksHost, ip)) {
            resolveThen(FSocksHost, ConnectStage::ResolvingSocks);
            return;
        }
        port = FSocksPort;
    }
    const int error = startTcp(ip, port);
    if (error) fail("Connect", error);
}

int TAsyncSocket::Impl::startTcp(std::uint32_t ip, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FLastError = lastWinsockError();
    FFd = fd;
    FReadNotifier->setSocket(fd);
    FWriteNotifier->setSocket(fd);
    if (FLocalIp != 0 || FLocalPort != 0) {
        const sockaddr_in local = makeAddr(FLocalIp, FLocalPort);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            FLastError = lastWinsockError();
            const int error = FLastError;
            teardown();
            FLastError = error;
            return error;
        }
    }
    applyLinger();
    applyNoDelay();
    FStage = ConnectStage::Tcp;
    FState = wsConnecting;
    const sockaddr_in remote = makeAddr(ip, port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        post(Deferred::ConnectDone, 0, FGeneration);
    } else if (errno == EINPROGRESS) {
        FWriteNotifier->setEnabled(true);
    } else {
        // Refused, unreachable, ...: the outcome of the connect, told like a late one.
        post(Deferred::ConnectDone, lastWinsockError(), FGeneration);
    }
    return 0;
}

void TAsyncSocket::Impl::onTcpConnected() {
    FWriteNotifier->setEnabled(false);
    FReadWanted = true;
    if (!FViaSocks) {
        announceConnected();
        return;
    }
    FState = wsSocksConnected;
    setReadArmed();
    const QByteArray user = q->SocksUsercode.toLatin1();
    if (FSocksLevel == SocksLevel::V5) {
        QByteArray hello;
        hello.append(char(kSocks5Version));
        if (q->SocksAuthentication == socksAuthenticateUsercode) {
            hello.append(char(2))
                .append(char(kSocks5MethodNone))
                .append(char(kSocks5MethodUserPass));
        } else {
            hello.append(char(1)).append(char(kSocks5MethodNone));
        }
        socksSend(hello);
        socksExpect(ConnectStage::Socks5Method, 2);
        return;
    }
    // SOCKS 4 / 4A: version, command, port, address, user id, NUL [, host name, NUL].
    const bool useName = FSocksLevel == SocksLevel::V4A && !FTargetIsIp;
    const std::uint32_t ip = useName ? 1u : FTargetIp;  // 0.0.0.1 asks the server to resolve
    QByteArray request;
    request.append(char(kSocks4Version)).append(char(kSocksCmdConnect));
    request.append(char(FTargetPort >> 8)).append(char(FTargetPort & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8) request.append(char((ip >> shift) & 0xFF));
    request.append(user).append('\0');
    if (useName) request.append(FTargetHost).append('\0');
    socksSend(request);
    socksExpect(ConnectStage::Socks4Reply, 8);
}

void TAsyncSocket::Impl::announceConnected() {
    FState = wsConnected;
    FEstablished = true;
    FStage = ConnectStage::None;
    FReadWanted = true;
    setReadArmed();
    if (tracing(loWsockInfo))
        trace(loWsockInfo,
              QStringLiteral("Connected to %1:%2").arg(q->GetPeerAddr(), q->GetPeerPort()));
    fire(&TAsyncSocket::OnSessionConnected, 0);
}

void TAsyncSocket::Impl::connectFailed(int error) {
    if (tracing(loWsockErr))
        trace(loWsockErr, QStringLiteral("Connect failed, error #%1").arg(error));
    teardown();
    FLastError = error;
    fire(&TAsyncSocket::OnSessionConnected, error);
}

// ---------------------------------------------------------------------------------
// SOCKS negotiation. Replies are read with exact lengths, so bytes the destination
// sends right after the reply stay in the socket for the data-available handler.

void TAsyncSocket::Impl::socksSend(const QByteArray& bytes) {
    if (bufferEmpty()) {
        ssize_t n;
        do {
            n = ::send(FFd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n == bytes.size()) return;
        if (n < 0 && errno != EAGAIN) {
            post(Deferred::ConnectDone, lastWinsockError(), FGeneration);
            return;
        }
        if (n < 0) n = 0;
        queue(bytes.constData() + n, bytes.size() - n);
        FWriteNotifier->setEnabled(true);
        return;
    }
    queue(bytes.constData(), bytes.size());
}

void TAsyncSocket::Impl::socksExpect(ConnectStage stage, int need) {
    FStage = stage;
    FSocksHave = 0;
    FSocksNeed = need;
}

void TAsyncSocket::Impl::socksRead() {
    ssize_t n;
    do {
        n = ::recv(FFd, FSocksBuf + FSocksHave, FSocksNeed - FSocksHave, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        connectFailed(WSOCKS_PROTOCOL_ERROR);  // the SOCKS server hung up mid-negotiation
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN) connectFailed(lastWinsockError());
        return;
    }
    FSocksHave += static_cast<int>(n);
    if (FSocksHave == FSocksNeed) socksStep();
}

void TAsyncSocket::Impl::socks5SendRequest() {
    QByteArray request;
    request.append(char(kSocks5Version)).append(char(kSocksCmdConnect)).append('\0');
    if (FTargetIsIp) {
        request.append(char(kSocks5AtypIPv4));
        for (int shift = 24; shift >= 0; shift -= 8)
            request.append(char((FTargetIp >> shift) & 0xFF));
    } else {
        request.append(char(kSocks5AtypDomain))
            .append(char(FTargetHost.size()))
            .append(FTargetHost);
    }
    request.append(char(FTargetPort >> 8)).append(char(FTargetPort & 0xFF));
    socksSend(request);
    // Version, reply, reserved, address type and the first address byte; the rest of
    // the length follows from the address type.
    socksExpect(ConnectStage::Socks5Reply, 5);
}

void TAsyncSocket::Impl::socksStep() {
    const unsigned char* b = FSocksBuf;
    switch (FStage) {
        case ConnectStage::Socks5Method:
            if (b[0] != kSocks5Version) return connectFailed(WSOCKS_PROTOCOL_ERROR);
            if (b[1] == kSocks5MethodNone) return socks5SendRequest();
            if (b[1] == kSocks5MethodUserPass &&
                q->SocksAuthentication == socksAuthenticateUsercode) {
                const QByteArray user = q->SocksUsercode.toLatin1();
                const QByteArray pass = q->SocksPassword.toLatin1();
                QByteArray auth;
                auth.append(char(kSocks5AuthVersion)).append(char(user.size())).append(user);
                auth.append(char(pass.size())).append(pass);
                socksSend(auth);
                return socksExpect(ConnectStage::Socks5Auth, 2);
            }
            if (b[1] == kSocks5NoAcceptableMethod) return connectFailed(WSOCKS_AUTH_METHOD);
            return connectFailed(WSOCKS_PROTOCOL_ERROR);
        case ConnectStage::Socks5Auth:
            if (b[1] != 0) return connectFailed(WSOCKS_AUTH_FAILED);
            return socks5SendRequest();
        case ConnectStage::Socks5Reply: {
            if (b[0] != kSocks5Version) return connectFailed(WSOCKS_PROTOCOL_ERROR);
            static constexpr int kReplyError[] = {0,
                                                  WSOCKS_GENERAL_FAILURE,
                                                  WSAEACCES,
                                                  WSAENETUNREACH,
                                                  WSAEHOSTUNREACH,
                                                  WSAECONNREFUSED,
                                                  WSAETIMEDOUT,
                                                  WSAEOPNOTSUPP,
                                                  WSAEAFNOSUPPORT};
            if (b[1] != 0)
                return connectFailed(b[1] < std::size(kReplyError) ? kReplyError[b[1]]
                                                                   : WSOCKS_PROTOCOL_ERROR);
            if (FSocksNeed == 5) {
                // 4 header bytes, the bound address, 2 port bytes.
                int total;
                if (b[3] == kSocks5AtypIPv4)
                    total = 4 + 4 + 2;
                else if (b[3] == kSocks5AtypDomain)
                    total = 4 + 1 + b[4] + 2;
                else if (b[3] == kSocks5AtypIPv6)
                    total = 4 + 16 + 2;
                else
                    return connectFailed(WSOCKS_PROTOCOL_ERROR);
                FSocksNeed = total;
                return;  // the rest comes with the next readiness
            }
            trace(loWsockInfo, QStringLiteral("SOCKS 5 connection established"));
            return announceConnected();
        }
        case ConnectStage::Socks4Reply:
            if (b[1] == kSocks4Granted) {
                trace(loWsockInfo, QStringLiteral("SOCKS 4 connection established"));
                return announceConnected();
            }
            if (b[1] == kSocks4Rejected) return connectFailed(WSOCKS_REJECTED);
            if (b[1] == kSocks4NoIdentd || b[1] == kSocks4IdentMismatch)
                return connectFailed(WSOCKS_AUTH_FAILED);
            return connectFailed(WSOCKS_PROTOCOL_ERROR);
        default:
            return;
    }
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
    if (FReadDispatchDepth > 0 && !FReceiveCalled) {
        // A nested event loop inside the running handler (a progress handler that
        // pumps messages) before it has read: as with the Winsock model, no new
        // notification until it reads, instead of calling it again recursively.
        FReadDisarmed = true;
        setReadArmed();
        return;
    }
    const unsigned generation = FGeneration;
    const bool outerReceived = FReceiveCalled;
    FReceiveCalled = false;
    ++FReadDispatchDepth;
    if (!fire(&TAsyncSocket::OnDataAvailable, 0)) return;
    --FReadDispatchDepth;
    const bool received = FReceiveCalled;
    FReceiveCalled = outerReceived || received;
    if (generation != FGeneration || FState != wsConnected) return;  // closed by the handler
    if (FReadError) {
        closeEstablished(FReadError);
    } else if (FEofSeen) {
        closeEstablished(0);
    } else if (!received) {
        // No new notification until the handler reads, as with the Winsock model,
        // instead of being told again at every turn of the loop.
        FReadDisarmed = true;
        setReadArmed();
    }
}

// Without a data-available handler the bytes are dropped, so that the end of the
// connection is still seen.
void TAsyncSocket::Impl::discardAvailable() {
    char scrap[kDiscardChunk];
    for (int round = 0; round < kDiscardRounds; ++round) {
        const ssize_t n = ::recv(FFd, scrap, sizeof scrap, 0);
        if (n > 0) continue;
        if (n == 0) {
            closeEstablished(0);
        } else if (errno != EAGAIN && errno != EINTR) {
            closeEstablished(lastWinsockError());
        }
        return;
    }
}

void TAsyncSocket::Impl::onWriteReady() {
    if (FState == wsConnecting && FStage == ConnectStage::Tcp) {
        FWriteNotifier->setEnabled(false);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        if (soError != 0)
            connectFailed(winsockErrorFromErrno(soError));
        else
            onTcpConnected();
        return;
    }
    flush();
}

// Hands queued bytes to the kernel. When the buffer empties: a pending half-close is
// carried out, and an established connection reports data-sent (this runs from the
// event loop, never inside Send).
void TAsyncSocket::Impl::flush() {
    while (!bufferEmpty()) {
        const ssize_t n = ::send(FFd, FBuf.data() + FHead, FTail - FHead, MSG_NOSIGNAL);
        if (n > 0) {
            FHead += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // the notifier stays on
        const int error = lastWinsockError();
        if (FState == wsSocksConnected)
            connectFailed(error);
        else
            closeEstablished(error);
        return;
    }
    FHead = FTail = 0;
    FDataSentDue = false;  // this report covers every earlier whole send too
    FWriteNotifier->setEnabled(false);
    setCorked(false);  // the stream waited for the peer; nothing is held back meanwhile
    if (FShutdownPending) {
        FShutdownPending = false;
        FSendShut = true;
        ::shutdown(FFd, SHUT_WR);
    }
    if (FState == wsConnected && !FPaused) fire(&TAsyncSocket::OnDataSent, 0);
}

void TAsyncSocket::Impl::queue(const char* data, std::size_t len) {
    if (FTail + len > FBuf.size()) {
        const std::size_t used = FTail - FHead;
        if (FHead > 0) {
            std::memmove(FBuf.data(), FBuf.data() + FHead, used);
            FHead = 0;
            FTail = used;
        }
        if (FTail + len > FBuf.size())
            FBuf.resize(std::max({FBuf.size() * 2, FTail + len, kInitialSendBuffer}));
    }
    std::memcpy(FBuf.data() + FTail, data, len);
    FTail += len;
}

// At most one data-sent event is due at a time: sends that all went out before it is
// raised form one batch and are reported once.
//
// The deferral is a zero-interval timer kept running while an upload goes on rather
// than a posted event: a posted event costs an allocation and a wake-up of the event
// dispatcher (two system calls) per block, the running timer costs neither, and Qt
// never delivers a timer recursively, so a handler that pumps messages cannot nest
// data-sent events inside itself. The timer stops at the first turn with nothing due.
void TAsyncSocket::Impl::postDataSent() {
    FDataSentDue = true;
    if (!FDataSentTimer.isActive()) FDataSentTimer.start(0, Qt::PreciseTimer, this);
}

// A handler that hands its next block over whole is told again within the same turn,
// up to kDataSentBurst times: each call still comes after the previous Send has
// returned and its bytes are with the kernel, and the other events of the loop wait
// for at most that many blocks. This halves the cost of a block-per-event upload.
void TAsyncSocket::Impl::timerEvent(QTimerEvent* event) {
    if (event->timerId() != FDataSentTimer.timerId()) return;
    if (!FDataSentDue) {
        // The handler has stopped sending: what the kernel holds goes out now.
        FDataSentTimer.stop();
        setCorked(false);
        return;
    }
    for (int i = 0; i < kDataSentBurst && FDataSentDue; ++i) {
        FDataSentDue = false;
        // Paused: Resume reports it. Bytes queued since: the drain reports it.
        if (FState != wsConnected || FPaused || !bufferEmpty()) return;
        FInDataSentBurst = true;
        if (!fire(&TAsyncSocket::OnDataSent, 0)) return;
        FInDataSentBurst = false;
    }
    if (!FDataSentDue) setCorked(false);  // the last handler sent nothing
}

// A handler that answers each data-sent with its next block streams small sends, and
// on loopback every send would otherwise be its own segment, transmitted, received and
// acknowledged inside the send call. While such a stream goes on, the kernel is told to
// fill whole segments (TCP_CORK); each Send still hands its bytes to the kernel before
// it returns and data-sent still follows each one. The cork comes off, which sends what
// it held, as soon as the stream stops: when a handler returns without sending, at a
// turn of the loop with nothing due, on Pause, before a Send from anywhere else, when a
// backlog of queued bytes has drained, on a half-close and with the handle. So the
// kernel holds bytes only while the next Send is at most a turn of the loop away.
void TAsyncSocket::Impl::setCorked(bool on) {
    if (FCorked == on || FFd < 0) return;
    const int value = on ? 1 : 0;
    if (::setsockopt(FFd, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0) FCorked = on;
}

// ---------------------------------------------------------------------------------
// TAsyncSocket

TAsyncSocket::TAsyncSocket() : d(std::make_unique<Impl>(this)) {}

// No events from the destructor: the owner is being torn down.
TAsyncSocket::~TAsyncSocket() = default;

void TAsyncSocket::DnsLookup(const QString& hostName) {
    CancelDnsLookup();
    d->FDnsResult.clear();
    const unsigned serial = d->FDnsSerial;
    const QString name = hostName.trimmed();
    std::uint32_t ip = 0;
    if (name.isEmpty()) {
        d->post(Deferred::DnsDone, WSAHOST_NOT_FOUND, serial);
        return;
    }
    if (parseIPv4(name, ip)) {
        d->FDnsResult = dotted(ip);
        d->post(Deferred::DnsDone, 0, serial);
        return;
    }
    d->FInDnsLookupCall = true;
    Impl* impl = d.get();
    d->FDnsTicket = TLookupBroker::instance()->start(name, [impl, serial](const QHostInfo& info) {
        impl->FDnsTicket = 0;
        if (serial != impl->FDnsSerial) return;
        std::uint32_t found = 0;
        const int error = lookupOutcome(info, found);
        if (!error) impl->FDnsResult = dotted(found);
        if (impl->FInDnsLookupCall)
            impl->post(Deferred::DnsDone, error, serial);
        else
            impl->fire(&TAsyncSocket::OnDnsLookupDone, error);
    });
    d->FInDnsLookupCall = false;
}

// The lookup itself runs to its end; its result is dropped (see TLookupBroker).
void TAsyncSocket::CancelDnsLookup() {
    TLookupBroker::instance()->withdraw(d->FDnsTicket);
    d->FDnsTicket = 0;
    ++d->FDnsSerial;  // an announcement already posted is dropped too
}

QString TAsyncSocket::DnsResult() const {
    return d->FDnsResult;
}

void TAsyncSocket::Connect() {
    d->startConnect();
}

void TAsyncSocket::Listen() {
    if (d->FState != wsClosed) d->fail("Listen", WSAEISCONN);
    const QString proto = Proto.trimmed();
    if (!proto.isEmpty() && proto.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0)
        d->fail("Listen", WSAEPROTONOSUPPORT);
    std::uint32_t ip = 0;
    const QString addr = Addr.trimmed();
    if (!addr.isEmpty() && !parseIPv4(addr, ip)) {
        d->FLastError = WSAEINVAL;
        d->fail("Listen (address)", WSAEINVAL);
    }
    std::uint16_t port = 0;
    if (!resolvePort(Port.trimmed().isEmpty() ? QStringLiteral("0") : Port, proto, port)) {
        d->FLastError = WSAEINVAL;
        d->fail("Listen (port)", WSAEINVAL);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        d->FLastError = lastWinsockError();
        d->fail("socket", d->FLastError);
    }
    // Lets a port of the data port range be used again while an earlier data
    // connection on it is in TIME_WAIT; a port that another socket listens on still
    // fails with "address in use".
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in local = makeAddr(ip, port);
    const char* failed = nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        failed = "bind";
    else if (::listen(fd, kListenBacklog) != 0)
        failed = "listen";
    if (failed) {
        d->FLastError = lastWinsockError();
        ::close(fd);
        d->fail(failed, d->FLastError);
    }
    d->FFd = fd;
    d->FReadNotifier->setSocket(fd);
    d->FWriteNotifier->setSocket(fd);
    d->FLastError = 0;
    d->applyLinger();
    d->FState = wsListening;
    d->FReadWanted = true;
    d->setReadArmed();
    if (d->tracing(loWsockInfo))
        d->trace(loWsockInfo, QStringLiteral("Listening on %1:%2").arg(GetXAddr(), GetXPort()));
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
    d->FFd = fd;
    d->FReadNotifier->setSocket(fd);
    d->FWriteNotifier->setSocket(fd);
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
    if (d->FState != wsConnected || d->FFd < 0) {
        d->FLastError = WSAENOTCONN;
        return -1;
    }
    if (d->FSendShut || d->FShutdownPending) {
        d->FLastError = WSAESHUTDOWN;
        return -1;
    }
    if (len <= 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    d->setCorked(d->FInDataSentBurst && len < kCorkedSendLimit);
    if (!d->bufferEmpty()) {
        d->queue(bytes, static_cast<std::size_t>(len));  // the write notifier is on already
        return len;
    }
    ssize_t n;
    do {
        n = ::send(d->FFd, bytes, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == len) {
        d->postDataSent();
        return len;
    }
    if (n < 0) {
        if (errno != EAGAIN) {
            // The connection is gone; it is closed from the event loop, not in here.
            d->FLastError = lastWinsockError();
            d->post(Deferred::ConnectionLost, d->FLastError, d->FGeneration);
            return -1;
        }
        n = 0;
    }
    d->queue(bytes + n, static_cast<std::size_t>(len - n));
    d->FWriteNotifier->setEnabled(true);
    return len;
}

int TAsyncSocket::SendStr(const QByteArray& data) {
    return Send(data.constData(), data.size());
}

int TAsyncSocket::SendStr(const QString& text) {
    return SendStr(text.toLatin1());
}

int TAsyncSocket::BufferedByteCount() const {
    return static_cast<int>(d->FTail - d->FHead);
}

int TAsyncSocket::Receive(void* buffer, int len) {
    if (d->FFd < 0 || d->FState != wsConnected) {
        d->FLastError = WSAENOTCONN;
        return -1;
    }
    if (len <= 0) return 0;
    d->FReceiveCalled = true;
    if (d->FReadDisarmed) {
        d->FReadDisarmed = false;
        d->setReadArmed();
    }
    ssize_t n;
    do {
        n = ::recv(d->FFd, buffer, static_cast<std::size_t>(len), 0);
    } while (n < 0 && errno == EINTR);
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
    d->setCorked(false);
    d->setReadArmed();
}

void TAsyncSocket::Resume() {
    if (!d->FPaused) return;
    d->FPaused = false;
    d->setReadArmed();
    // Queued bytes report data-sent when they have gone out; otherwise the socket can
    // write now and says so, later.
    if (d->FState == wsConnected && d->bufferEmpty()) d->postDataSent();
}

void TAsyncSocket::ShutDown(int how) {
    if (d->FFd < 0 || d->FState != wsConnected) return;
    d->setCorked(false);
    if (how == 1) {
        // The queued bytes go out first: the half-close is done when the buffer drains.
        if (d->bufferEmpty()) {
            d->FSendShut = true;
            ::shutdown(d->FFd, SHUT_WR);
        } else {
            d->FShutdownPending = true;
        }
    } else if (how == 0) {
        ::shutdown(d->FFd, SHUT_RD);
    } else {
        // Both directions at once: what is still queued is dropped.
        d->FHead = d->FTail = 0;
        d->FWriteNotifier->setEnabled(false);
        d->FShutdownPending = false;
        d->FSendShut = true;
        ::shutdown(d->FFd, SHUT_RDWR);
    }
}

void TAsyncSocket::Close() {
    if (d->FState == wsConnected && !d->bufferEmpty()) {
        // A graceful close hands over what the kernel takes now; the rest is dropped.
        const ssize_t n =
            ::send(d->FFd, d->FBuf.data() + d->FHead, d->FTail - d->FHead, MSG_NOSIGNAL);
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
        // a complete one.
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        ::setsockopt(d->FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    d->FHead = d->FTail = 0;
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

bool TAsyncSocket::GetSockName(std::uint32_t& ipv4, std::uint16_t& port) const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (d->FFd < 0 || ::getsockname(d->FFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return false;
    ipv4 = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return true;
}

QString TAsyncSocket::GetXAddr() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    return GetSockName(ip, port) ? dotted(ip) : QString();
}

QString TAsyncSocket::GetXPort() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    return GetSockName(ip, port) ? QString::number(port) : QString();
}

namespace {

bool peerNameOf(int fd, std::uint32_t& ipv4, std::uint16_t& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return false;
    ipv4 = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return true;
}

}  // namespace

bool TAsyncSocket::GetPeerName(std::uint32_t& ipv4, std::uint16_t& port) const {
    return peerNameOf(d->FFd, ipv4, port);
}

bool TAsyncSocket::PeerNameOfHandle(int handle, std::uint32_t& ipv4, std::uint16_t& port) {
    return peerNameOf(handle, ipv4, port);
}

QString TAsyncSocket::GetPeerAddr() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    return GetPeerName(ip, port) ? dotted(ip) : QString();
}

QString TAsyncSocket::GetPeerPort() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    return GetPeerName(ip, port) ? QString::number(port) : QString();
}

int TAsyncSocket::Handle() const {
    return d->FFd;
}

}  // namespace platform
