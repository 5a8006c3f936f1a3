// The connect state machine of TAsyncSocket: settings checked inside Connect, the
// names looked up (the target, or the SOCKS server), the non-blocking TCP connect, and
// for a connect through SOCKS the transport of the negotiation's bytes, until the
// connection is announced or the failure is.

#include <sys/socket.h>

#include <algorithm>

#include "platform/async_socket_impl.h"
#include "platform/host_lookup.h"
#include "platform/socket_address.h"

namespace platform {

namespace {

bool isAnyAddress(const QHostAddress& a) {
    return a == QHostAddress(QHostAddress::AnyIPv4) || a == QHostAddress(QHostAddress::AnyIPv6);
}

// SOCKS 4 and 4A carry an IPv4 address only: the first IPv4 address of a list.
const QHostAddress* firstIPv4(const std::vector<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return &a;
    return nullptr;
}

}  // namespace

void TAsyncSocket::Impl::startConnect() {
    if (FState != wsClosed) fail("Connect", WSAEISCONN);
    const QString proto = q->Proto.trimmed();
    if (!proto.isEmpty() && proto.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0)
        fail("Connect", WSAEPROTONOSUPPORT);
    const QString addr = q->Addr.trimmed();
    if (addr.isEmpty()) fail("Connect", WSAEDESTADDRREQ);
    if (!resolvePort(q->Port, proto, FTargetPort)) fail("Connect (port)", WSAEINVAL);
    const QString localAddr = q->LocalAddr.trimmed();
    FLocalAny = true;
    FLocalAddress.clear();
    if (!localAddr.isEmpty()) {
        if (!parseIpAddress(localAddr, FLocalAddress)) fail("Connect (local address)", WSAEINVAL);
        FLocalAny = isAnyAddress(FLocalAddress);
    }
    FLocalPort = 0;
    if (!q->LocalPort.trimmed().isEmpty() && !resolvePort(q->LocalPort, proto, FLocalPort))
        fail("Connect (local port)", WSAEINVAL);

    FViaSocks = !q->SocksServer.trimmed().isEmpty();
    if (FViaSocks && !parseSocksLevel(q->SocksLevel, FSocksLevel))
        fail("Connect (SOCKS level)", WSAEINVAL);
    QHostAddress literal;
    FTargetIsIp = parseIpAddress(addr, literal);
    FTargetHost = addr.toLatin1();
    FTargetAddresses.clear();
    if (FTargetIsIp) {
        // The first address of this socket's own lookup stands for all of them: the
        // clients look a name up first and connect to its result.
        if (!FDnsAddresses.empty() && FDnsAddresses.front() == literal)
            FTargetAddresses = FDnsAddresses;
        else
            FTargetAddresses = {literal};
        if (!takeTargetAddresses(FTargetAddresses))
            fail("Connect (SOCKS 4 and IPv6)", WSOCKS_NO_IPV6);
    }
    FSocksAddresses.clear();
    if (FViaSocks) {
        FSocksHost = q->SocksServer.trimmed();
        FSocksPort = kDefaultSocksPort;
        if (!q->SocksPort.trimmed().isEmpty() && !resolvePort(q->SocksPort, proto, FSocksPort))
            fail("Connect (SOCKS port)", WSAEINVAL);
        if (const int error = socksRequestError(socksRequest()))
            fail("Connect (SOCKS field too long)", error);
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
    const bool needTargetIp = !FTargetIsIp && (!FViaSocks || FSocksLevel == TSocksLevel::V4);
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

// The addresses of the target are known: the one a SOCKS request names is the first,
// or for SOCKS 4 and 4A the first IPv4 one. False when SOCKS 4 has none to name.
bool TAsyncSocket::Impl::takeTargetAddresses(const std::vector<QHostAddress>& addresses) {
    FTargetAddresses = addresses;
    FTargetIsIp = true;
    FTargetAddress = addresses.front();
    if (FViaSocks && FSocksLevel != TSocksLevel::V5) {
        const QHostAddress* v4 = firstIPv4(addresses);
        if (!v4) return false;
        FTargetAddress = *v4;
    }
    FTargetHost = addressText(FTargetAddress).toLatin1();
    return true;
}

void TAsyncSocket::Impl::resolveThen(const QString& name, ConnectStage stage) {
    FStage = stage;
    // Copied by value, so the callback carries the number of the connect that asked, whatever
    // FGeneration is by then.
    const unsigned generation = FGeneration;
    FConnectTicket =
        THostLookupBroker::instance()->start(name, [this, generation](const QHostInfo& info) {
            // Cleared before the result is handled: onConnectLookup can reach resolveThen again
            // for the SOCKS server, and clearing afterwards would wipe the ticket of that second
            // lookup.
            FConnectTicket = 0;
            onConnectLookup(generation, info);
        });
}

void TAsyncSocket::Impl::onConnectLookup(unsigned generation, const QHostInfo& info) {
    // A result for a connection closed meanwhile finds another generation.
    if (generation != FGeneration || FState != wsConnecting) return;
    std::vector<QHostAddress> addresses;
    const int error = lookupOutcome(info, addresses);
    if (error) {
        connectFailed(error);
        return;
    }
    if (FStage == ConnectStage::ResolvingTarget) {
        if (!takeTargetAddresses(addresses)) {
            connectFailed(WSOCKS_NO_IPV6);
            return;
        }
    } else {
        FSocksAddresses = addresses;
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
    const std::vector<QHostAddress>* addresses = &FTargetAddresses;
    std::uint16_t port = FTargetPort;
    if (FViaSocks) {
        if (FSocksAddresses.empty()) {
            QHostAddress server;
            if (!parseIpAddress(FSocksHost, server)) {
                resolveThen(FSocksHost, ConnectStage::ResolvingSocks);
                return;
            }
            FSocksAddresses = {server};
        }
        addresses = &FSocksAddresses;
        port = FSocksPort;
    }
    const int error = startTcp(*addresses, port);
    if (error) fail("Connect", error);
}

int TAsyncSocket::Impl::startTcp(const std::vector<QHostAddress>& addresses, std::uint16_t port) {
    FStage = ConnectStage::Tcp;
    FState = wsConnecting;
    const TConnectRace::Prepare prepare = [this](int fd, const QHostAddress& address) {
        return prepareAttempt(fd, address);
    };
    const TConnectRace::Trying trying = [this, port](const QHostAddress& address) {
        if (tracing(loWsockInfo))
            trace(loWsockInfo, QStringLiteral("Trying %1").arg(addressWithPort(address, port)));
    };
    if (addresses.size() == 1) {
        // One address (a literal, as of every data connection): nothing to race, so no
        // objects, timer or posted events of a race for each connection; the socket's
        // own handle and write notifier carry the one attempt, as a race of one would.
        const TConnectAttemptStart attempt =
            startConnectAttempt(addresses.front(), port, prepare, trying);
        if (attempt.setupFailed) return FLastError = attempt.error;
        if (attempt.fd < 0) {
            post(Deferred::ConnectDone, attempt.error, FGeneration);  // told from the loop
            return 0;
        }
        adopt(attempt.fd);
        FWriteNotifier->setEnabled(true);
        return 0;
    }
    FRace = std::make_unique<TConnectRace>(
        addresses, port, prepare, trying,
        [this](int fd, const QHostAddress& address, int error) { onRaceDone(fd, address, error); });
    const int error = FRace->start();
    if (error) {
        FRace.reset();
        FLastError = error;
    }
    return error;
}

// A fresh handle of one attempt: bound to the local address and port when they are
// given. A local address of the other family rules the target address out.
int TAsyncSocket::Impl::prepareAttempt(int fd, const QHostAddress& address) const {
    if (FLocalAny && FLocalPort == 0) return 0;
    QHostAddress local = FLocalAddress;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (FLocalAny)
        local = QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    else if (local.protocol() != address.protocol())
        return WSAEAFNOSUPPORT;
    sockaddr_storage sa{};
    const socklen_t length = makeSockAddr(local, FLocalPort, sa);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0) return lastWinsockError();
    return 0;
}

void TAsyncSocket::Impl::onRaceDone(int fd, const QHostAddress&, int error) {
    // Called by the race itself: it goes once it has returned.
    FRace.release()->deleteLater();
    if (fd < 0) {
        connectFailed(error);
        return;
    }
    adopt(fd);
    onTcpHandleConnected();
}

// The single attempt's handle became writable.
void TAsyncSocket::Impl::onTcpAttemptWritable() {
    FWriteNotifier->setEnabled(false);
    if (const int error = connectAttemptOutcome(FFd)) {
        connectFailed(error);
        return;
    }
    onTcpHandleConnected();
}

// The TCP connection of the socket's handle is made: the options a fresh handle lacks.
void TAsyncSocket::Impl::onTcpHandleConnected() {
    noteFreshSocket();
    applyLinger();
    applyNoDelay();
    onTcpConnected();
}

void TAsyncSocket::Impl::onTcpConnected() {
    // A connected socket with room in its send buffer stays writable, so a notifier left on would
    // keep firing with nothing to send.
    FWriteNotifier->setEnabled(false);
    FReadWanted = true;
    if (!FViaSocks) {
        announceConnected();
        return;
    }
    FState = wsSocksConnected;
    FStage = ConnectStage::Socks;
    setReadArmed();
    // The request is built afresh, since a SOCKS 4 target may have been resolved after the check
    // in startConnect. OnSessionConnected waits until socksRead sees the negotiation established.
    FSocks.emplace(socksRequest());
    socksSend(FSocks->start());
}

void TAsyncSocket::Impl::announceConnected() {
    FState = wsConnected;
    FEstablished = true;
    FStage = ConnectStage::None;
    FSocks.reset();
    FReadWanted = true;
    setReadArmed();
    if (tracing(loWsockInfo))
        trace(loWsockInfo, QStringLiteral("Connected to %1").arg(q->GetPeerAddrWithPort()));
    fire(&TAsyncSocket::OnSessionConnected, 0);
}

void TAsyncSocket::Impl::connectFailed(int error) {
    if (tracing(loWsockErr))
        trace(loWsockErr, QStringLiteral("Connect failed, error #%1").arg(error));
    teardown();
    // Set after teardown, as in startTcp, and before the event, so the handler can read the error.
    FLastError = error;
    fire(&TAsyncSocket::OnSessionConnected, error);
}

// ---------------------------------------------------------------------------------
// SOCKS: the negotiation decides, the socket carries its bytes. Replies are read with
// the lengths it asks for, so bytes the destination sends right after the reply stay in
// the socket for the data-available handler.

TSocksRequest TAsyncSocket::Impl::socksRequest() const {
    TSocksRequest r;
    r.level = FSocksLevel;
    r.targetIsIp = FTargetIsIp;
    r.targetAddress = FTargetAddress;
    r.targetHost = FTargetHost;
    r.targetPort = FTargetPort;
    r.userPass = q->SocksAuthentication == socksAuthenticateUsercode;
    r.user = q->SocksUsercode.toLatin1();
    r.password = q->SocksPassword.toLatin1();
    return r;
}

void TAsyncSocket::Impl::socksSend(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // Earlier bytes are still waiting, so these must queue behind them to keep the order. The
    // write notifier was switched on when the queue began to fill.
    if (!FSend.empty()) {
        FSend.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return;
    }
    ssize_t n = sendToKernel(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (n == bytes.size()) return;
    if (n < 0 && errno != EAGAIN) {
        // Posted rather than handled here, because socksRead still reads FSocks after this
        // returns.
        post(Deferred::ConnectDone, lastWinsockError(), FGeneration);
        return;
    }
    // Nothing was taken, so everything is queued. For 9 bytes, EAGAIN queues all 9, while a send
    // that took 4 queues the 5 from offset 4.
    if (n < 0) n = 0;
    FSend.append(bytes.constData() + n, static_cast<std::size_t>(bytes.size() - n));
    FWriteNotifier->setEnabled(true);
}

void TAsyncSocket::Impl::socksRead() {
    char reply[kSocksFieldMax + 8];
    // A reply may come in pieces. Each call reads no more than is still wanted or fits the buffer,
    // and while the status stays Running the rest waits for the next read event.
    const int want = std::min<int>(FSocks->wanted(), sizeof reply);
    const ssize_t n = receiveFromKernel(reply, static_cast<std::size_t>(want));
    if (n < 0) {
        if (errno != EAGAIN) connectFailed(lastWinsockError());
        return;
    }
    QByteArray toSend;
    // Zero bytes means the peer closed its side. The negotiation is told, toSend stays empty, and
    // the status below decides what follows.
    if (n == 0)
        FSocks->peerClosed();
    else
        FSocks->feed(reply, static_cast<int>(n), toSend);
    socksSend(toSend);
    // Looked at after the answer has been sent or queued, so the negotiation's last bytes go ahead
    // of the announcement. Both end cases return at once, since the handler they fire may have
    // closed the socket.
    switch (FSocks->status()) {
        case TSocksNegotiation::Status::Running:
            return;
        case TSocksNegotiation::Status::Failed:
            return connectFailed(FSocks->error());
        case TSocksNegotiation::Status::Established:
            trace(loWsockInfo, FSocks->level() == TSocksLevel::V5
                                   ? QStringLiteral("SOCKS 5 connection established")
                                   : QStringLiteral("SOCKS 4 connection established"));
            return announceConnected();
    }
}

}  // namespace platform
