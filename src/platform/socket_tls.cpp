// TLS on TAsyncSocket (RFC 8446, RFC 5246): a stage between the connection's bytes and
// its events. What arrives is fed to the session (tls_session.h), and data-available
// offers what it decrypted; Send encrypts, and the ciphertext takes the socket's own
// send path, so queueing, data-sent batching, pacing and half-close stay as they are.
//
// Two things differ from a plain connection and are handled here:
// - Decrypted data waits in the session, not in the kernel, so readiness does not bring
//   a handler back for what it left unread: a TlsProgress event does.
// - The end of the stream is the peer's close_notify. A bare end of the connection
//   without one, while the peer still had the word, is a cut (WSATLS_CUT): someone may
//   have ended a transfer early. Once we sent our own close_notify (a half-close after
//   an upload), the peer's missing one no longer matters for what we sent.
//
// StopTls turns the peer's close_notify into a way back to plain text instead of an
// end: the session is set aside (Tls() still shows it), and what the same kernel read
// brought after the alert is kept in FPlainAhead, which receiveFromKernel hands out
// before anything the kernel holds.
//
// The kernel is read only when the session holds no decrypted data, so a handler that
// does not read still holds the peer back through TCP, as without TLS.

#include <cerrno>

#include "platform/async_socket_impl.h"

namespace platform {

namespace {

constexpr std::size_t kTlsReadChunk = 64 * 1024;
// Kernel reads one Receive call may make while the records it gets carry no data yet.
constexpr int kReceivePulls = 16;
// How long the peer's FIN is awaited once both close_notify alerts have crossed.
constexpr int kPeerFinWaitMs = 500;

}  // namespace

void TAsyncSocket::Impl::tlsBegin(std::unique_ptr<TTlsSession> session) {
    FTls = std::move(session);
    FTlsProblem.clear();
    FTlsAnnounced = false;
    FTlsWroteEarly = false;
    FTlsShutdownDeferred = false;
    FTlsKickPosted = false;
    FTlsEndCode = -1;
    FTlsStopping = false;
    FTlsEnded.reset();
    if (FTlsScratch.size() < kTlsReadChunk) FTlsScratch.resize(kTlsReadChunk);
    // Whatever the kernel holds now is the start of the handshake.
    FReadDisarmed = false;
    setReadArmed();
}

void TAsyncSocket::Impl::tlsForget() {
    FTls.reset();
    FTlsEnded.reset();
    FTlsStopping = false;

    FTlsProblem.clear();
    FTlsKickPosted = false;
    FTlsEndCode = -1;
}

void TAsyncSocket::Impl::tlsKick() {
    if (FTlsKickPosted) return;
    FTlsKickPosted = true;
    post(Deferred::TlsProgress, 0, FGeneration);
}

// What the session has to send (handshake, alerts, records) goes out. Data-sent for
// application data is noted by tlsSend, never for the session's own messages.
void TAsyncSocket::Impl::tlsTransmit() {
    if (FTls->CiphertextCount() <= 0) return;
    const QByteArray out = FTls->TakeCiphertext();
    transmit(out.constData(), static_cast<std::size_t>(out.size()), false);
}

void TAsyncSocket::Impl::tlsNoteEnd(int code) {
    if (FTlsEndCode >= 0) return;
    FTlsEndCode = code;
    if (code != 0 && FTlsProblem.isEmpty()) FTlsProblem = FTls->Problem();
}

// After an upload's half-close the peer's close_notify is not yet the end: its FIN
// follows at once, and a handle closed in between may leave that FIN unacknowledged
// (seen on Linux with client and server on different cores); a server that lingers in
// close() then sends its reply only after its FIN went out again, some 200 ms later.
// The kernel's end of the stream, read next, ends the connection instead, or a short
// wait for a peer that keeps its side open after the alerts crossed.
bool TAsyncSocket::Impl::awaitsPeerFin() const {
    return FTls->CloseSent() && !FTlsStopping;
}

void TAsyncSocket::Impl::tlsAwaitPeerFin() {
    if (FPeerFinTimer == 0) FPeerFinTimer = startTimer(kPeerFinWaitMs);
}

void TAsyncSocket::Impl::tlsPeerFinWaitOver() {
    killTimer(FPeerFinTimer);
    FPeerFinTimer = 0;
    if (FState != wsConnected || !FTls || FTlsEndCode >= 0) return;
    tlsNoteEnd(0);
    tlsKick();
}

// One read of the kernel, fed to the session. False when nothing came.
bool TAsyncSocket::Impl::tlsPull() {
    const ssize_t n = receiveFromKernel(FTlsScratch.data(), FTlsScratch.size());
    if (n > 0) {
        FTls->FeedCiphertext(FTlsScratch.data(), static_cast<int>(n));
        tlsTransmit();
        if (FTls->State() == tlsClosed && awaitsPeerFin())
            tlsAwaitPeerFin();
        else if (FTls->State() == tlsClosed)
            tlsNoteEnd(0);
        else if (FTls->State() == tlsFailed && FTls->HandshakeCompleted())
            tlsNoteEnd(WSATLS_FAILED);
        return true;
    }
    if (n < 0 && errno == EAGAIN) return false;
    const int error = n == 0 ? 0 : lastWinsockError();
    if (FTls->CloseNotifyReceived()) {
        tlsNoteEnd(error);
    } else if (FTls->HandshakeCompleted() && FTls->CloseSent() && FTls->State() != tlsFailed) {
        tlsNoteEnd(error);
    } else {
        FTls->TransportClosed();
        if (!FTls->HandshakeCompleted())
            tlsNoteEnd(error ? error : WSATLS_FAILED);
        else
            tlsNoteEnd(error ? error : (FTls->WasCut() ? WSATLS_CUT : WSATLS_FAILED));
    }
    return false;
}

// Readiness, or a TlsProgress event: more of the handshake, or data for the handler.
void TAsyncSocket::Impl::tlsProgress() {
    if (FPaused) return;  // Resume comes back here
    if (FTls->PlaintextCount() == 0 && FTlsEndCode < 0) tlsPull();
    if (!tlsSettleHandshake()) return;
    tlsDispatch();
}

// Announces the end of the handshake once. False when the socket is closed or gone.
bool TAsyncSocket::Impl::tlsSettleHandshake() {
    if (FTlsAnnounced) return true;
    const unsigned generation = FGeneration;
    if (FTls->HandshakeCompleted()) {
        FTlsAnnounced = true;
        if (FTlsShutdownDeferred) {
            FTlsShutdownDeferred = false;
            q->ShutDown(1);
        }
        // Bytes sent during the handshake have gone out with its end: data-sent follows.
        if (FTlsWroteEarly && FSend.empty()) FSend.noteSentWhole();
        if (!fire(&TAsyncSocket::OnTlsDone, 0)) return false;
        return generation == FGeneration && FState == wsConnected && FTls;
    }
    if (FTls->State() != tlsFailed && FTlsEndCode < 0) return true;  // still under way
    FTlsAnnounced = true;
    int code = WSATLS_FAILED;
    if (FTls->CertificateRefused())
        code = WSATLS_CERTIFICATE;
    else if (FTlsEndCode > 0)
        code = FTlsEndCode;
    FTlsProblem = FTls->Problem().isEmpty() ? WSocketErrorDesc(code) : FTls->Problem();
    tlsTransmit();  // the alert, when the session has one for the peer
    if (!fire(&TAsyncSocket::OnTlsDone, code)) return false;
    if (generation == FGeneration && FState == wsConnected) closeEstablished(code);
    return false;
}

// Offers decrypted data as onDataReady offers the kernel's, then the end of the stream
// once the handler has read everything before it.
void TAsyncSocket::Impl::tlsDispatch() {
    if (FPaused) return;
    if (FTls->PlaintextCount() > 0) {
        if (!q->OnDataAvailable) {
            while (FTls->ReadPlaintext(FTlsScratch.data(), static_cast<int>(FTlsScratch.size())) >
                   0) {
            }
        } else {
            const Offer offer = offerData();
            if (offer == Offer::Held || offer == Offer::Gone || !FTls) return;
            if (offer == Offer::Unread) {
                // Not called again until it reads (Receive kicks).
                FReadDisarmed = true;
                setReadArmed();
                return;
            }
            if (FTls->PlaintextCount() > 0) {
                tlsKick();
                return;
            }
        }
    }
    if (FTlsEndCode >= 0) tlsFinish();
}

void TAsyncSocket::Impl::tlsFinish() {
    int code = FTlsEndCode;
    if (FTlsStopping && code == 0) {
        if (FTls->CloseNotifyReceived()) {
            tlsStopped();
            return;
        }
        // Plain text may only follow the peer's close_notify: a bare end is no way back.
        code = WSATLS_CUT;
        FTlsProblem = QStringLiteral("the connection ended before the TLS close_notify");
    }
    // The peer said its last word: ours goes back before the connection closes.
    if (code == 0) tlsCloseNotify();
    if (!FSend.empty()) {
        const ssize_t n = sendToKernel(FSend.data(), FSend.size());
        (void)n;
    }
    closeEstablished(code);
}

int TAsyncSocket::Impl::tlsSend(const char* bytes, int len) {
    if (FTlsShutdownDeferred) {
        FLastError = WSAESHUTDOWN;
        return -1;
    }
    const bool handshaking = FTls->State() == tlsHandshaking;
    if (FTls->WritePlaintext(bytes, len) < 0) {
        FLastError = FTls->CloseSent() ? WSAESHUTDOWN : WSATLS_FAILED;
        return -1;
    }
    if (handshaking) {
        // Kept by the session; it goes out, encrypted, with the end of the handshake.
        FTlsWroteEarly = true;
        return len;
    }
    const QByteArray out = FTls->TakeCiphertext();
    return transmit(out.constData(), static_cast<std::size_t>(out.size()), true) ? len : -1;
}

int TAsyncSocket::Impl::tlsReceive(void* buffer, int len) {
    FReceiveCalled = true;
    if (FReadDisarmed) {
        FReadDisarmed = false;
        setReadArmed();
        if (FReadDispatchDepth == 0) tlsKick();  // for what is left after this read
    }
    for (int round = 0; round < kReceivePulls; ++round) {
        const int n = FTls->ReadPlaintext(buffer, len);
        if (n > 0) return n;
        if (FTlsEndCode >= 0 || !FTls->HandshakeCompleted() || FPaused) break;
        if (!tlsPull()) break;
    }
    if (FTlsEndCode < 0) return 0;
    // The end is announced from the event loop, once the handler has returned.
    if (FReadDispatchDepth == 0) tlsKick();
    if (FTlsEndCode == 0) return 0;
    FLastError = FTlsEndCode;
    return -1;
}

bool TAsyncSocket::Impl::tlsShutDownSend() {
    if (FTls->State() == tlsHandshaking) {
        // What was sent so far waits for the keys; the half-close follows it.
        FTlsShutdownDeferred = true;
        return false;
    }
    if (!FTls->CloseSent()) {
        FTls->Close();
        tlsTransmit();
    }
    return true;
}

void TAsyncSocket::Impl::tlsCloseNotify() {
    if (!FTls->HandshakeCompleted() || FTls->CloseSent() || FTls->State() == tlsFailed) return;
    FTls->Close();
    tlsTransmit();
}

// Both close_notify alerts have crossed: the connection carries plain bytes from now on.
void TAsyncSocket::Impl::tlsStopped() {
    FPlainAhead = FTls->TakeBytesAfterClose();
    FTlsEnded = std::move(FTls);
    FTlsStopping = false;
    FTlsEndCode = -1;
    FReadDisarmed = false;
    setReadArmed();
    if (!fire(&TAsyncSocket::OnTlsStopped, 0)) return;
    // The kernel may hold nothing more: the bytes kept here are offered from the loop.
    if (FState == wsConnected && !FTls && !FPlainAhead.isEmpty()) tlsKick();
}

// ---------------------------------------------------------------------------------
// TAsyncSocket

void TAsyncSocket::StartTls(std::shared_ptr<TTlsContext> context,
                            const TTlsClientOptions& options) {
    if (d->FState != wsConnected || d->FFd < 0) d->fail("StartTls", WSAENOTCONN);
    if (d->FTls && d->FState == wsConnected) d->fail("StartTls", WSAEISCONN);
    d->tlsBegin(std::make_unique<TTlsSession>(std::move(context), options));
    d->FTls->Start();
    d->tlsTransmit();
    // The outcome, even one known now (no host name to check), comes from the loop.
    d->tlsKick();
}

void TAsyncSocket::StartTlsServer(std::shared_ptr<TTlsContext> context) {
    if (d->FState != wsConnected || d->FFd < 0) d->fail("StartTlsServer", WSAENOTCONN);
    if (d->FTls && d->FState == wsConnected) d->fail("StartTlsServer", WSAEISCONN);
    d->tlsBegin(std::make_unique<TTlsSession>(std::move(context)));
    d->tlsKick();
}

void TAsyncSocket::StopTls() {
    if (d->FState != wsConnected || d->FFd < 0 || !d->FTls || !d->FTls->HandshakeCompleted() ||
        d->FTls->State() == tlsFailed || d->FTlsStopping)
        d->fail("StopTls", WSAENOTCONN);
    d->FTlsStopping = true;
    if (!d->FTls->CloseSent()) {
        d->FTls->Close();
        d->tlsTransmit();
    }
    // The peer's close_notify may have come already, with the reply that led here; the
    // switch is made from the loop either way, never inside this call.
    if (d->FTlsEndCode >= 0) d->tlsKick();
}

const TTlsSession* TAsyncSocket::Tls() const {
    return d->FTls ? d->FTls.get() : d->FTlsEnded.get();
}

QString TAsyncSocket::TlsProblem() const {
    if (!d->FTlsProblem.isEmpty()) return d->FTlsProblem;
    return d->FTls ? d->FTls->Problem() : QString();
}

}  // namespace platform
