/*
 * Runs TLS as an engine between two memory BIOs: ciphertext from the socket goes in through
 * FeedCiphertext(), and what must be sent is collected with TakeCiphertext(). Pump() drives it,
 * finishing the handshake, sending plaintext written early, then decrypting into Received for
 * ReadPlaintext(). A context holds the settings shared by its connections and remembers the groups
 * an unmodified ClientHello offered, under a lock. OpenSSL's callbacks find their connection
 * through the app data pointer set in MakeSsl(). A client has to call Start(); a server begins
 * with the first bytes fed to it.
 */
#include "platform/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QHostAddress>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/tls_session_groups.h"
#include "platform/trusted_certificates.h"

namespace platform {

namespace {

constexpr int kReadChunk = 16 * 1024;  // the largest TLS record's plaintext

// The reason of the oldest error OpenSSL queued on this thread ("wrong version number"),
// or fallback when it queued none. Empties the queue.
QString takeLibraryError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // A code may have no text of its own, in which case the fallback is used as well.
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return QString::fromLatin1(reason ? reason : fallback);
}

// Turns OpenSSL's certificate into the program's own form by way of its DER bytes. i2d_X509
// allocates the buffer because der starts as null, so it is freed here once QByteArray has copied
// it. A null certificate gives none.
std::optional<TTlsCertificate> certificateOf(X509* cert) {
    unsigned char* der = nullptr;
    const int len = cert ? i2d_X509(cert, &der) : 0;
    if (len <= 0) return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return TTlsCertificate::FromDer(bytes);
}

}  // namespace

// Owns one reference to an OpenSSL session and gives it back on destruction. Copying is disabled
// because two owners would free the same reference twice.
class TTlsSavedSession {
  public:
    explicit TTlsSavedSession(SSL_SESSION* s) : FSession(s) {}
    ~TTlsSavedSession() { SSL_SESSION_free(FSession); }
    TTlsSavedSession(const TTlsSavedSession&) = delete;
    TTlsSavedSession& operator=(const TTlsSavedSession&) = delete;
    SSL_SESSION* Get() const { return FSession; }

  private:
    SSL_SESSION* FSession;
};

// The state of one connection. State moves from handshaking to established, and from there to
// closed when the peer's close_notify arrives; failure can end either of the first two. Both BIO
// pointers are borrowed from Ssl and must not be used after it is freed.
struct TTlsSession::Impl {
    std::shared_ptr<TTlsContext> Context;
    SSL* Ssl = nullptr;
    BIO* In = nullptr;   // what the peer sent, owned by Ssl
    BIO* Out = nullptr;  // what goes to the peer, owned by Ssl
    TTlsClientOptions Options;
    bool Client = false;
    bool Started = false;
    TTlsState State = tlsHandshaking;
    QString Problem;
    bool CertificateRefused = false;
    bool HandshakeCompleted = false;
    bool Cut = false;
    QByteArray PendingPlain;  // written before the handshake ended
    QByteArray Received;      // decrypted, not yet read
    // Start of the unread part of Received, so small reads need not shift the buffer each time.
    qsizetype ReceivedPos = 0;
    bool CloseSent = false;
    bool CloseNotifyReceived = false;
    std::optional<TTlsCertificate> Peer;
    bool Verified = false;
    QString VerifyProblem;
    std::shared_ptr<const TTlsSavedSession> Saved;
    bool GroupsReordered = false;  // FirstGroup put in front of the system's groups
    int ClientHellosSent = 0;      // two: the server asked for a retry

    // The first failure wins: a later one does not replace Problem. Text still waiting for the
    // handshake is dropped, while Received is kept, so data decrypted before the failure can still
    // be read.
    void Fail(const QString& why) {
        if (State == tlsFailed) return;
        State = tlsFailed;
        Problem = why;
        PendingPlain.clear();
    }

    void FailHandshake() {
        // Taken before the branch so that the error queue is emptied in either case.
        const QString reason = takeLibraryError("TLS handshake failed");
        // VerifyProblem is also set when AcceptAnyCertificate let the certificate pass, so that
        // option has to be ruled out before the certificate is blamed for the failure.
        if (Client && !VerifyProblem.isEmpty() && !Options.AcceptAnyCertificate) {
            CertificateRefused = true;
            Fail(QStringLiteral("certificate refused (%1), SHA-256 fingerprint %2")
                     .arg(VerifyProblem, Peer ? Peer->Sha256 : QStringLiteral("unknown")));
        } else {
            Fail(QStringLiteral("TLS handshake failed: %1").arg(reason));
        }
    }

    bool MakeSsl();
    void OfferFirstGroup();
    void NoteClientHello(const unsigned char* message, std::size_t len);
    void Pump();
    void FlushPending();
    void ReadRecords();
    int CheckCertificate(X509_STORE_CTX* store);
};

// ---- contexts ----

namespace {

TTlsSession::Impl* implOf(const SSL* ssl) {
    return static_cast<TTlsSession::Impl*>(SSL_get_app_data(ssl));
}

// OpenSSL calls this when a session can be resumed. With TLS 1.3 that is after the handshake, when
// a ticket is read, so Saved may still be empty just after the connection is established, and a
// later ticket replaces an earlier one.
int keepNewSession(SSL* ssl, SSL_SESSION* session) {
    TTlsSession::Impl* impl = implOf(ssl);
    if (!impl) return 0;
    impl->Saved = std::make_shared<TTlsSavedSession>(session);
    // Returning 1 keeps the reference, which TTlsSavedSession frees; returning 0 above leaves it
    // with the library.
    return 1;  // the reference is ours now
}

int verifyCertificate(X509_STORE_CTX* store, void*) {
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TTlsSession::Impl* impl = ssl ? implOf(ssl) : nullptr;
    if (!impl) return 0;
    return impl->CheckCertificate(store);
}

// A client's own handshake messages as the library writes them: its ClientHellos show
// the groups it offers and whether the server asked for another.
void noteHandshakeMessage(int written, int, int contentType, const void* buf, std::size_t len,
                          SSL* ssl, void*) {
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // The length is tested before the first byte is read, since that byte gives the handshake
    // message type.
    if (!written || contentType != SSL3_RT_HANDSHAKE || len == 0 ||
        bytes[0] != SSL3_MT_CLIENT_HELLO)
        return;
    if (TTlsSession::Impl* impl = implOf(ssl)) impl->NoteClientHello(bytes, len);
}

bool commonSettings(SSL_CTX* ctx) {
    // TLS 1.0 and 1.1 are broken and deprecated (RFC 8996).
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
}

}  // namespace

TTlsContext::~TTlsContext() {
    SSL_CTX_free(FCtx);
}

std::shared_ptr<TTlsContext> TTlsContext::Client(QString& problem) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || !commonSettings(ctx) || SSL_CTX_set_default_verify_paths(ctx) != 1) {
        problem = takeLibraryError("cannot set up TLS");
        // SSL_CTX_free accepts null, so this also covers a context that could not be created.
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Replaces the library's whole verification, not just its verdict, which is why
    // CheckCertificate() calls X509_verify_cert itself. With SSL_VERIFY_PEER set, a result of 0
    // aborts the handshake.
    SSL_CTX_set_cert_verify_callback(ctx, verifyCertificate, nullptr);
    // Sessions are kept by each engine for the connections that resume them, not in a
    // cache of the context.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keepNewSession);
    std::shared_ptr<TTlsContext> result(new TTlsContext());
    result->FCtx = ctx;
    return result;
}

std::shared_ptr<TTlsContext> TTlsContext::Server(const QString& certificateFile,
                                                 const QString& keyFile, QString& problem) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const QByteArray cert = QFile::encodeName(certificateFile);
    const QByteArray key = QFile::encodeName(keyFile);
    // The chain file is loaded before the key so that the final check can compare the key with the
    // certificate. The conditions stop at the first failure, whose reason is then reported.
    if (!ctx || !commonSettings(ctx) ||
        SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        problem = takeLibraryError("cannot set up TLS");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    std::shared_ptr<TTlsContext> result(new TTlsContext());
    result->FCtx = ctx;
    result->FServer = true;
    return result;
}

bool TTlsContext::SetGroups(const QByteArray& list) {
    ERR_clear_error();
    const bool set = SSL_CTX_set1_groups_list(FCtx, list.constData()) == 1;
    // A refused list is reported by the return value alone, so its error must not stay queued for
    // a later call to pick up.
    ERR_clear_error();
    const std::lock_guard lock(FGroupsLock);
    FOfferedGroups.clear();  // the next ClientHello shows the new ones
    return set;
}

std::vector<std::uint16_t> TTlsContext::OfferedGroups() const {
    const std::lock_guard lock(FGroupsLock);
    return FOfferedGroups;
}

void TTlsContext::NoteOfferedGroups(std::vector<std::uint16_t> groups) {
    const std::lock_guard lock(FGroupsLock);
    // The first list seen is kept until SetGroups() clears it; lists from later connections are
    // ignored.
    if (FOfferedGroups.empty()) FOfferedGroups = std::move(groups);
}

// ---- the engine ----

TTlsSession::TTlsSession(std::shared_ptr<TTlsContext> context, const TTlsClientOptions& options)
    : d(std::make_unique<Impl>()) {
    d->Context = std::move(context);
    d->Options = options;
    d->Client = true;
    if (d->Options.TrustedDirectory.isEmpty())
        d->Options.TrustedDirectory = trustedCertificatesDirectory();
    // A failed check leaves the object usable but in tlsFailed with Ssl null, so the other methods
    // have to allow for a missing Ssl.
    if (!d->Context || d->Context->IsServer()) {
        d->Fail(QStringLiteral("TLS is not set up for a client"));
        return;
    }
    if (d->Options.HostName.isEmpty()) {
        // Without a name there is nothing to check the certificate against.
        d->Fail(QStringLiteral("no host name to check the server's certificate against"));
        return;
    }
    if (!d->MakeSsl()) return;
    const QByteArray host = d->Options.HostName.toUtf8();
    X509_VERIFY_PARAM* param = SSL_get0_param(d->Ssl);
    bool named;
    if (QHostAddress(d->Options.HostName).isNull()) {
        // RFC 6125: no wildcard that covers only part of a label.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // A length of 0 makes the library take the name up to its NUL. The name is set twice for
        // two purposes: to match the certificate, and to tell the server which host is wanted.
        named = X509_VERIFY_PARAM_set1_host(param, host.constData(), 0) == 1 &&
                SSL_set_tlsext_host_name(d->Ssl, host.constData()) == 1;
    } else {
        // An address is checked against the certificate's IP entries; it is never sent
        // as a server name (RFC 6066 allows names only).
        named = X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1;
    }
    if (!named) {
        d->Fail(
            QStringLiteral("cannot check a certificate against \"%1\"").arg(d->Options.HostName));
        return;
    }
    // SSL_set_session takes its own reference, so the saved session can serve other connections
    // too.
    if (d->Options.Resume) SSL_set_session(d->Ssl, d->Options.Resume->Get());
    d->OfferFirstGroup();
    // Installed before the handshake starts, or the first ClientHello would be missed.
    SSL_set_msg_callback(d->Ssl, noteHandshakeMessage);
    SSL_set_connect_state(d->Ssl);
}

TTlsSession::TTlsSession(std::shared_ptr<TTlsContext> context) : d(std::make_unique<Impl>()) {
    d->Context = std::move(context);
    if (!d->Context || !d->Context->IsServer()) {
        d->Fail(QStringLiteral("TLS is not set up for a server"));
        return;
    }
    if (!d->MakeSsl()) return;
    SSL_set_accept_state(d->Ssl);
    // A server has nothing to send first, so it counts as started and waits for FeedCiphertext().
    d->Started = true;
}

TTlsSession::~TTlsSession() {
    if (d->Ssl) {
        // Cleared first, so a callback during SSL_free finds null and not an Impl that is being
        // destroyed.
        SSL_set_app_data(d->Ssl, nullptr);
        SSL_free(d->Ssl);  // frees both BIOs
    }
}

// The connection's TLS object over a memory BIO each way, so the socket moves the bytes
// and the engine never touches a descriptor. False (and failed) when the library cannot.
bool TTlsSession::Impl::MakeSsl() {
    ERR_clear_error();
    Ssl = SSL_new(Context->FCtx);
    if (!Ssl) {
        Fail(takeLibraryError("cannot set up TLS"));
        return false;
    }
    SSL_set_app_data(Ssl, this);
    In = BIO_new(BIO_s_mem());
    Out = BIO_new(BIO_s_mem());
    // Ssl takes ownership of both BIOs here; In and Out stay as plain pointers for feeding and
    // draining.
    SSL_set_bio(Ssl, In, Out);
    return true;
}

// The named group first, the system's others after it in their order. Left as the system
// has it when this context has not seen the system's list yet, when the group is not on
// it, or when a group on it has no name the library could take back.
void TTlsSession::Impl::OfferFirstGroup() {
    if (Options.FirstGroup.isEmpty()) return;
    QList<QByteArray> names;
    for (const std::uint16_t id : Context->OfferedGroups()) {
        // The flag marks the number as a group id from the wire and not as an OpenSSL NID.
        const char* name = SSL_group_to_name(Ssl, static_cast<int>(TLSEXT_nid_unknown | id));
        if (!name) return;
        names << QByteArray(name);
    }
    const QList<QByteArray> ordered = groupsWithFirst(names, Options.FirstGroup);
    if (ordered.isEmpty()) return;
    ERR_clear_error();
    // If the library refuses the list, the flag stays false and the connection offers the groups
    // it had.
    GroupsReordered = SSL_set1_groups_list(Ssl, ordered.join(':').constData()) == 1;
    ERR_clear_error();
}

// Counts each ClientHello this client sends. Only the first one can show the system's own list,
// because one sent after a retry request answers the server's choice.
void TTlsSession::Impl::NoteClientHello(const unsigned char* message, std::size_t len) {
    ++ClientHellosSent;
    // A reordered list is this connection's own; the context keeps the system's.
    if (ClientHellosSent == 1 && !GroupsReordered)
        Context->NoteOfferedGroups(clientHelloGroups(message, len));
}

// Decides on the server's certificate in three steps. A chain that verifies is accepted at once;
// failing that, a certificate stored as trusted for this host and port is accepted if it is
// identical and within its dates; failing that, AcceptAnyCertificate decides. Returns 1 to go on
// with the handshake and 0 to abort it.
int TTlsSession::Impl::CheckCertificate(X509_STORE_CTX* store) {
    const int chainOk = X509_verify_cert(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    Peer = certificateOf(leaf);
    if (chainOk == 1) {
        Verified = true;
        return 1;
    }
    QString reason =
        QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
    const std::optional<TTlsCertificate> trusted =
        readTrustedCertificate(Options.TrustedDirectory, Options.HostName, Options.Port);
    if (trusted && Peer) {
        // Comparing the DER bytes demands the very same certificate, so a renewed one with the
        // same subject is refused.
        if (trusted->Der != Peer->Der) {
            reason = QStringLiteral("not the certificate trusted for %1:%2")
                         .arg(Options.HostName)
                         .arg(Options.Port);
        } else if (X509_cmp_current_time(X509_get0_notAfter(leaf)) < 0) {
            reason = QStringLiteral("certificate has expired");
        } else if (X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0) {
            reason = QStringLiteral("certificate is not yet valid");
        } else {
            Verified = true;
            // The chain's error is still recorded in store and would become the connection's
            // verify result, so it is reset along with accepting.
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
    }
    VerifyProblem = reason;
    if (Options.AcceptAnyCertificate) {
        // Accepted but not verified: Verified stays false and VerifyProblem keeps the reason, so
        // the caller can still show it.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    return 0;
}

void TTlsSession::Start() {
    if (!d->Client || d->Started || d->State == tlsFailed) return;
    d->Started = true;
    d->Pump();
}

// Called after new input and by Start(). Goes as far as the bytes at hand allow and returns
// without blocking, since a memory BIO that runs dry just asks for more.
void TTlsSession::Impl::Pump() {
    if (State == tlsFailed || !Started) return;
    if (State == tlsHandshaking) {
        // SSL_get_error also looks at the thread's error queue, so an old entry there could turn a
        // plain wait for data into a failure.
        ERR_clear_error();
        const int r = SSL_do_handshake(Ssl);
        if (r != 1) {
            const int e = SSL_get_error(Ssl, r);
            // Wanting more data is normal here; the state stays tlsHandshaking and the next
            // FeedCiphertext() resumes the handshake.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) FailHandshake();
            return;
        }
        State = tlsEstablished;
        HandshakeCompleted = true;
        // No more ClientHellos: the record layer need not call back for each record.
        if (Client) SSL_set_msg_callback(Ssl, nullptr);
        FlushPending();
    }
    // The input that ended the handshake may already hold application records, so reading follows
    // at once. If FlushPending() failed, the loop in there does not run.
    ReadRecords();
}

void TTlsSession::Impl::FlushPending() {
    if (PendingPlain.isEmpty()) return;
    // Takes the data out of PendingPlain first, so it is written once and the buffer is left
    // empty.
    const QByteArray data = std::exchange(PendingPlain, QByteArray());
    ERR_clear_error();
    if (SSL_write(Ssl, data.constData(), static_cast<int>(data.size())) <= 0)
        Fail(QStringLiteral("TLS write failed: %1").arg(takeLibraryError("unknown error")));
}

void TTlsSession::Impl::ReadRecords() {
    char chunk[kReadChunk];
    // Reads until the library asks for more input. One feed can hold many records, and nothing
    // else would call SSL_read for those left over.
    while (State == tlsEstablished) {
        ERR_clear_error();
        const int r = SSL_read(Ssl, chunk, sizeof chunk);
        if (r > 0) {
            Received.append(chunk, r);
            continue;
        }
        const int e = SSL_get_error(Ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
        // The peer's close_notify is an orderly end, unlike a cut, so the state becomes tlsClosed
        // with no Problem set.
        if (e == SSL_ERROR_ZERO_RETURN) {
            CloseNotifyReceived = true;
            State = tlsClosed;
            return;
        }
        Fail(QStringLiteral("TLS failed: %1").arg(takeLibraryError("protocol error")));
    }
}

void TTlsSession::FeedCiphertext(const void* data, int len) {
    // Once closed, nothing more is put into In, so TakeBytesAfterClose() gives just what arrived
    // together with the close_notify.
    if (d->State == tlsFailed || d->State == tlsClosed || len <= 0) return;
    BIO_write(d->In, data, len);
    d->Pump();
}

// Tells a cut from an orderly end: after close_notify the state is already tlsClosed and nothing
// happens here. Without one the data may be incomplete, so an established connection fails and is
// marked as cut.
void TTlsSession::TransportClosed() {
    if (d->State == tlsHandshaking)
        d->Fail(QStringLiteral("the connection closed during the TLS handshake"));
    else if (d->State == tlsEstablished) {
        d->Fail(QStringLiteral("the connection was cut (no TLS close_notify)"));
        d->Cut = true;
    }
}

int TTlsSession::CiphertextCount() const {
    return d->Out ? static_cast<int>(BIO_ctrl_pending(d->Out)) : 0;
}

// A negative max takes all that is pending. The state is not checked, so an alert queued by a
// failed handshake or the close_notify from Close() can still be collected and sent.
QByteArray TTlsSession::TakeCiphertext(int max) {
    const int pending = CiphertextCount();
    const int count = max < 0 ? pending : std::min(max, pending);
    QByteArray out;
    if (count <= 0) return out;
    out.resize(count);
    const int got = BIO_read(d->Out, out.data(), count);
    out.resize(std::max(got, 0));
    return out;
}

// Returns len or -1, with no partial count. During the handshake the data is only stored and
// FlushPending() sends it later, so a success here does not mean it has been encrypted yet.
int TTlsSession::WritePlaintext(const void* data, int len) {
    if (d->State == tlsFailed || d->State == tlsClosed || d->CloseSent) return -1;
    if (len <= 0) return 0;
    if (d->State == tlsHandshaking) {
        d->PendingPlain.append(static_cast<const char*>(data), len);
        return len;
    }
    ERR_clear_error();
    if (SSL_write(d->Ssl, data, len) <= 0) {
        d->Fail(QStringLiteral("TLS write failed: %1").arg(takeLibraryError("unknown error")));
        return -1;
    }
    return len;
}

int TTlsSession::ReadPlaintext(void* buffer, int len) {
    const int count = std::min<qsizetype>(len, d->Received.size() - d->ReceivedPos);
    if (count <= 0) return 0;
    memcpy(buffer, d->Received.constData() + d->ReceivedPos, static_cast<size_t>(count));
    d->ReceivedPos += count;
    // The buffer is released once all of it is read. With 10 bytes received, a read of 4 moves
    // ReceivedPos to 4; a read of 8 then returns the remaining 6 and resets both.
    if (d->ReceivedPos == d->Received.size()) {
        d->Received.clear();
        d->ReceivedPos = 0;
    }
    return count;
}

int TTlsSession::PlaintextCount() const {
    return static_cast<int>(d->Received.size() - d->ReceivedPos);
}

void TTlsSession::Close() {
    if (d->CloseSent || d->State == tlsFailed) return;
    // Set before the state is looked at, so further writes are refused from here on. On an
    // established connection the state itself stays, and data from the peer can still be read.
    d->CloseSent = true;
    if (d->State == tlsHandshaking) {
        d->Fail(QStringLiteral("closed during the TLS handshake"));
        return;
    }
    ERR_clear_error();
    SSL_shutdown(d->Ssl);  // queues close_notify; the peer's is read as it comes
    ERR_clear_error();
}

bool TTlsSession::CloseSent() const {
    return d->CloseSent;
}
bool TTlsSession::CloseNotifyReceived() const {
    return d->CloseNotifyReceived;
}
QByteArray TTlsSession::TakeBytesAfterClose() {
    QByteArray out;
    // Without read-ahead the record layer takes exactly the records it decrypts, so what
    // follows the close_notify record is still in the input BIO, byte for byte.
    if (!d->CloseNotifyReceived || !d->In) return out;
    const int pending = static_cast<int>(BIO_ctrl_pending(d->In));
    if (pending <= 0) return out;
    out.resize(pending);
    const int got = BIO_read(d->In, out.data(), pending);
    out.resize(std::max(got, 0));
    return out;
}
TTlsState TTlsSession::State() const {
    return d->State;
}
QString TTlsSession::Problem() const {
    return d->Problem;
}
bool TTlsSession::HandshakeCompleted() const {
    return d->HandshakeCompleted;
}
bool TTlsSession::WasCut() const {
    return d->Cut;
}
bool TTlsSession::CertificateRefused() const {
    return d->CertificateRefused;
}
std::optional<TTlsCertificate> TTlsSession::PeerCertificate() const {
    return d->Peer;
}
bool TTlsSession::Verified() const {
    return d->Verified;
}
QString TTlsSession::VerifyProblem() const {
    return d->VerifyProblem;
}

QString TTlsSession::ProtocolName() const {
    // Until the handshake ends the version is not settled, so none is given.
    if (!d->Ssl || d->State == tlsHandshaking) return QString();
    // "TLSv1.3" as people write it: "TLS 1.3".
    QString name = QString::fromLatin1(SSL_get_version(d->Ssl));
    if (name.startsWith(QLatin1String("TLSv"))) name = QStringLiteral("TLS ") + name.mid(4);
    return name;
}

QString TTlsSession::CipherName() const {
    const SSL_CIPHER* cipher = d->Ssl ? SSL_get_current_cipher(d->Ssl) : nullptr;
    if (!cipher) return QString();
    const char* name = SSL_CIPHER_standard_name(cipher);
    // Falls back to OpenSSL's own name when the cipher has no standard one.
    return QString::fromLatin1(name ? name : SSL_CIPHER_get_name(cipher));
}

QByteArray TTlsSession::KeyExchangeGroup() const {
    // Tests HandshakeCompleted and not State, so the group can still be asked for after the
    // connection has closed or failed.
    if (!d->Ssl || !d->HandshakeCompleted) return {};
    const int group = static_cast<int>(SSL_get_negotiated_group(d->Ssl));
    // Group 0 means that none was negotiated, which gives an empty result.
    const char* name = group ? SSL_group_to_name(d->Ssl, group) : nullptr;
    return name ? QByteArray(name) : QByteArray();
}

bool TTlsSession::HelloRetried() const {
    // The count stays 0 on a server, where the message callback is not installed.
    return d->ClientHellosSent > 1;
}

std::shared_ptr<const TTlsSavedSession> TTlsSession::SavedSession() const {
    return d->Saved;
}

bool TTlsSession::SessionReused() const {
    return d->Ssl && d->State != tlsHandshaking && SSL_session_reused(d->Ssl) == 1;
}

}  // namespace platform
