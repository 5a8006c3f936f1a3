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

// The settings are checked before FState moves to wsConnecting. fail leaves by exception, so each
// line may rely on the checks above it, and a bad setting ends Connect before a handle is opened.
// After the checks the connect goes on in resolveThen if the target needs an address first,
// otherwise in continueConnect.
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

    // Text that is no dotted address is not an error here: it is kept as a name, to be looked up
    // or handed to the SOCKS server. These target fields must be filled before socksRequest() is
    // called below, since it copies them.
    FTargetIsIp = parseIPv4(addr, FTargetIp);
    FTargetHost = addr.toLatin1();
    FViaSocks = !q->SocksServer.trimmed().isEmpty();
    if (FViaSocks) {
        if (!parseSocksLevel(q->SocksLevel, FSocksLevel)) fail("Connect (SOCKS level)", WSAEINVAL);
        FSocksHost = q->SocksServer.trimmed();
        FSocksPort = kDefaultSocksPort;
        if (!q->SocksPort.trimmed().isEmpty() && !resolvePort(q->SocksPort, proto, FSocksPort))
            fail("Connect (SOCKS port)", WSAEINVAL);
        // Checked now so that a field that is too long is refused inside Connect, before any
        // lookup or TCP connect to the server.
        if (const int error = socksRequestError(socksRequest()))
            fail("Connect (SOCKS field too long)", error);
    }

    FLastError = 0;
    // Must be set before a lookup starts, because onConnectLookup drops a result that finds any
    // other state.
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
    // A host name with no SOCKS server or with SOCKS 4 is looked up; the same name with SOCKS 5
    // goes straight to continueConnect. A failed lookup is told through OnSessionConnected, not
    // thrown.
    if (needTargetIp) {
        resolveThen(addr, ConnectStage::ResolvingTarget);
        return;
    }
    // An immediate failure arrives here with FState already wsConnecting, so the attempt is torn
    // down before the exception goes on to the caller of Connect.
    try {
        continueConnect();
    } catch (...) {
        teardown();
        throw;
    }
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
    std::uint32_t ip = 0;
    const int error = lookupOutcome(info, ip);
    if (error) {
        connectFailed(error);
        return;
    }
    // FStage tells which name this answer belongs to. The server's address is stored back as
    // dotted text, so the parse in continueConnect now succeeds and no second lookup of the same
    // name starts.
    if (FStage == ConnectStage::ResolvingTarget) {
        FTargetIp = ip;
        FTargetIsIp = true;
        FTargetHost = dottedIPv4(ip).toLatin1();
    } else {
        FSocksHost = dottedIPv4(ip);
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
    // Through SOCKS the TCP connect goes to the server, and the target is named later in the
    // negotiation. With SOCKS 4 and two host names the path is: target lookup, this method, server
    // lookup, this method again with FSocksHost dotted, then startTcp.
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

// A nonzero return means the handle could not be created or bound, and continueConnect passes that
// to fail. The outcome of the connect itself is not returned: it arrives later, by a posted
// ConnectDone or the write notifier.
int TAsyncSocket::Impl::startTcp(std::uint32_t ip, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FLastError = lastWinsockError();
    adopt(fd);
    noteFreshSocket();
    // Either one may be set alone. The other stays 0, which leaves the choice to the kernel: any
    // local address, or a free port.
    if (FLocalIp != 0 || FLocalPort != 0) {
        const sockaddr_in local = makeSockAddr(FLocalIp, FLocalPort);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            FLastError = lastWinsockError();
            // Saved across teardown and put back, so that FLastError still holds the bind error
            // afterwards.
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
    const sockaddr_in remote = makeSockAddr(ip, port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // Even an immediate success is posted, so OnSessionConnected is not fired from inside
        // Connect. The generation ties the post to this connection.
        post(Deferred::ConnectDone, 0, FGeneration);
    } else if (errno == EINPROGRESS) {
        // A non-blocking connect signals its end, good or bad, by making the socket writable.
        FWriteNotifier->setEnabled(true);
    } else {
        // Refused, unreachable, ...: the outcome of the connect, told like a late one.
        post(Deferred::ConnectDone, lastWinsockError(), FGeneration);
    }
    return 0;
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
    // This destroys the negotiation, so socksRead must not touch FSocks after calling here. For a
    // direct connect it is already empty.
    FSocks.reset();
    FReadWanted = true;
    setReadArmed();
    if (tracing(loWsockInfo))
        trace(loWsockInfo,
              QStringLiteral("Connected to %1:%2").arg(q->GetPeerAddr(), q->GetPeerPort()));
    // Fired last, with state and reading already set up, because the handler may use or close the
    // socket.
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
    // Used twice in a SOCKS connect: to check field lengths before any lookup, and to start the
    // negotiation once the addresses it needs are known. The user code and password are read from
    // the properties at each call.
    TSocksRequest r;
    r.level = FSocksLevel;
    r.targetIsIp = FTargetIsIp;
    r.targetIp = FTargetIp;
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
