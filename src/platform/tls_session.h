#pragma once
// One TLS connection (RFC 8446, RFC 5246) as a pure engine over OpenSSL's memory BIOs:
// it never touches a socket. The owner feeds it the bytes that arrived from the peer and
// sends what it gives back; the application writes and reads plaintext on the other
// side. This keeps the socket's own buffering, pacing and events in one place, and lets
// two engines talk to each other in a test without any network.
//
//   ciphertext from the network -> FeedCiphertext -> ReadPlaintext -> application
//   application -> WritePlaintext -> TakeCiphertext -> ciphertext to the network
//
// Contract:
// - A client engine starts its handshake with Start(); a server engine answers the first
//   ClientHello fed to it. Plaintext written before the handshake ends is kept and goes
//   out, encrypted, as soon as it has ended.
// - Received records are decrypted as they are fed, so ReadPlaintext gives what has
//   arrived and PlaintextCount() tells how much that is.
// - Close() queues close_notify; CloseNotifyReceived() tells that the peer sent its
//   own. TransportClosed() is the owner's word that the connection under the session
//   ended: without the peer's close_notify an established session counts as cut (a
//   failure, so a truncated transfer is never taken for a complete one).
// - A failure (a refused certificate, a protocol error, garbage instead of a handshake)
//   moves the engine to tlsFailed for good, with a reason in Problem(); the alert it
//   leaves in TakeCiphertext may be sent to tell the peer.
// - A client verifies the server's certificate against the system trust store (the
//   default OpenSSL paths, which SSL_CERT_FILE and SSL_CERT_DIR may replace), the host
//   name or IP address it connected to (RFC 6125), and the validity period. A
//   certificate that fails those checks is still accepted when it is, byte for byte,
//   the one trusted on purpose for that host and port (trusted_certificates.h).
// - The key-exchange groups are the system's (its OpenSSL configuration). A client may
//   name the one to offer first, the group the same server chose before, so that a
//   TLS 1.3 server that takes only some finds its key share at once
//   (tls_session_groups.h); the rest of the list follows in its order.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tls_certificate.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace platform {

enum TTlsState {
    tlsHandshaking,  // keys not yet agreed; plaintext written now waits
    tlsEstablished,  // application data flows both ways
    tlsClosed,       // close_notify received (the peer will send nothing more)
    tlsFailed        // see Problem(); nothing flows any more
};

// A session a later connection may resume (the FTP data connections resume the control
// connection's, as servers that insist on it require). Opaque.
class TTlsSavedSession;

// What a set of engines shares: the protocol limits, the trust store, and for a server
// its certificate, key and session-ticket keys (so a session resumes across engines of
// one context). Made once per client or server and handed to each engine.
class TTlsContext {
  public:
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // A client context. On failure (the library refused to make one) problem says why.
    static std::shared_ptr<TTlsContext> Client(QString& problem);
    // A server context with a PEM certificate chain and its PEM private key, both files.
    static std::shared_ptr<TTlsContext> Server(const QString& certificateFile,
                                               const QString& keyFile, QString& problem);

    bool IsServer() const { return FServer; }

    // Replaces the key-exchange groups the system's configuration gives this context with
    // an OpenSSL list ("P-256:X25519"); false when the library refuses it. The program
    // keeps the system's; tests use this to stand for a server that takes only some
    // groups, or for a system configuration of their own.
    bool SetGroups(const QByteArray& list);

  private:
    friend class TTlsSession;
    TTlsContext() = default;
    // The groups a client connection of this context offers when none is named to go
    // first, as its ClientHello showed them (IANA numbers; empty until one was sent).
    std::vector<std::uint16_t> OfferedGroups() const;
    void NoteOfferedGroups(std::vector<std::uint16_t> groups);

    ::ssl_ctx_st* FCtx = nullptr;
    bool FServer = false;
    mutable std::mutex FGroupsLock;  // engines of one context may live on several threads
    std::vector<std::uint16_t> FOfferedGroups;
};

struct TTlsClientOptions {
    QString HostName;        // the name or address connected to; checked against the certificate
    std::uint16_t Port = 0;  // with HostName, the key of a certificate trusted on purpose
    // Where certificates trusted on purpose are kept; empty: trustedCertificatesDirectory().
    QString TrustedDirectory;
    // Resume this session when the server agrees (may be null).
    std::shared_ptr<const TTlsSavedSession> Resume;
    // Only for showing a certificate to a person who decides whether to trust it: the
    // handshake then succeeds whatever the certificate, and Verified() says how it went.
    bool AcceptAnyCertificate = false;
    // The key-exchange group to offer first, by the name KeyExchangeGroup() gives
    // ("secp256r1"): the one this server chose on an earlier connection of the same
    // context, whose ClientHello showed the system's groups. Only their order changes;
    // a group they do not hold is not added, and then the order stays as it is.
    QByteArray FirstGroup;
};

class TTlsSession {
  public:
    // A client engine; it sends nothing until Start().
    TTlsSession(std::shared_ptr<TTlsContext> context, const TTlsClientOptions& options);
    // A server engine.
    explicit TTlsSession(std::shared_ptr<TTlsContext> context);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Client: queue the ClientHello. Does nothing on a server or a second call.
    void Start();

    // Bytes received from the peer. Advances the handshake, decrypts what it can.
    void FeedCiphertext(const void* data, int len);
    // The connection under the session ended (end of file or reset).
    void TransportClosed();

    // Bytes to send to the peer, in order.
    int CiphertextCount() const;
    QByteArray TakeCiphertext(int max = -1);

    // Application data to send; all of it is taken unless the session failed or was
    // closed (then -1).
    int WritePlaintext(const void* data, int len);
    // Decrypted data: the count copied (0 when none is there).
    int ReadPlaintext(void* buffer, int len);
    int PlaintextCount() const;

    // Queue close_notify (once); plaintext written afterwards is refused.
    void Close();
    bool CloseSent() const;
    bool CloseNotifyReceived() const;
    // Bytes fed after the peer's close_notify, which the session never reads: when both
    // sides ended TLS and kept the connection, they are the peer's first plain text.
    QByteArray TakeBytesAfterClose();

    TTlsState State() const;
    bool IsEstablished() const { return State() == tlsEstablished; }
    // The handshake succeeded (whatever became of the session since).
    bool HandshakeCompleted() const;
    // The session failed because the connection ended without close_notify.
    bool WasCut() const;
    // Why the session failed, for an error line; empty while it has not.
    QString Problem() const;
    // True when the failure is a refused certificate (the reason names why, with the
    // certificate's SHA-256 fingerprint).
    bool CertificateRefused() const;

    // After the handshake: the peer's certificate (a client always has one), whether it
    // passed the checks, "TLS 1.3" and the IANA cipher name ("TLS_AES_256_GCM_SHA384").
    std::optional<TTlsCertificate> PeerCertificate() const;
    bool Verified() const;
    QString VerifyProblem() const;  // the reason a certificate did not pass, or empty
    QString ProtocolName() const;
    QString CipherName() const;
    // After the handshake: the group of the key exchange ("secp256r1", "x25519"), empty
    // when there was none. Whether the server asked for a second ClientHello (a TLS 1.3
    // HelloRetryRequest: it takes none of the groups the first one had a key share for).
    QByteArray KeyExchangeGroup() const;
    bool HelloRetried() const;

    // Client: the latest session the server offered for resumption (null before any;
    // TLS 1.3 servers offer theirs just after the handshake, so it is ready once the
    // first application data arrived). Whether this connection resumed one.
    std::shared_ptr<const TTlsSavedSession> SavedSession() const;
    bool SessionReused() const;

    struct Impl;  // defined beside the engine; public only for OpenSSL's callbacks

  private:
    std::unique_ptr<Impl> d;
};

}  // namespace platform
