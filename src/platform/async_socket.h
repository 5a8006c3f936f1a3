#pragma once
// An event-driven TCP socket on the application's event loop: non-blocking POSIX
// socket, readiness through the event loop, its own send buffer, and events as
// replaceable handlers. Errors are Winsock numbers (socket_errors.h).
//
// Event rules the protocol engines rely on:
// - Every handler is a plain member; it may be replaced or cleared at any time, also
//   from inside a handler (the socket calls a copy).
// - OnDataSent is never raised inside Send: it comes as a separate, later event each
//   time everything handed to the socket has gone out (sends that all went out before
//   it came are reported once). A handler whose next Send goes out whole may be told
//   again within the same turn of the event loop, a few times at most.
// - OnDataAvailable is raised once per readiness notification; a handler that reads
//   only part of the data is called again for the rest. A handler that does not read
//   at all is not called again until Receive is called (as Winsock re-enables FD_READ
//   only on recv); without a handler, arriving bytes are dropped, so a peer's close is
//   still seen.
// - When the peer closes, remaining data is offered through OnDataAvailable first,
//   then OnSessionClosed fires once, with 0 or the socket error.
// - Close and Abort of an established connection fire OnSessionClosed inside the call.
// - An exception that escapes a handler is caught; OnBgException is told (when set)
//   and the socket is aborted unless the handler clears CanClose.
//
// TLS (StartTls, below) keeps these rules for the plaintext: Send, Receive and the data
// events carry it, pacing, Pause/Resume, half-close and Abort mean what they mean
// without TLS. In addition:
// - OnTlsDone(0) ends the handshake, never inside StartTls; OnTlsDone(error) says it
//   failed (WSATLS_CERTIFICATE, WSATLS_FAILED or the socket's error, TlsProblem()
//   saying why), and the connection then closes with OnSessionClosed(error).
// - No OnDataSent during the handshake; bytes sent before it ends wait and go out
//   encrypted after it.
// - ShutDown(1) and Close send close_notify first; Abort does not. ShutDown(1) during
//   the handshake waits for its end, so what was sent before it still goes out.
// - A peer's close_notify is its end of the stream: once its data has been read, ours
//   goes back and the session closes with 0. The end of the connection without one
//   closes it with WSATLS_CUT, so a truncated transfer is never taken for a complete
//   one; after our own close_notify (a half-close), a bare end is a clean one.
// - StopTls ends TLS and keeps the connection: OnTlsStopped(0) once both close_notify
//   alerts crossed, and from then on the bytes are plain. Until then nothing can be
//   sent; anything but the peer's close_notify ends the connection as without StopTls.
// - Decrypted data the handler leaves unread is offered again from the event loop, as
//   the kernel's would be; the kernel is not read while it waits.

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace platform {

class TTlsContext;
class TTlsSession;
struct TTlsClientOptions;

enum TSocketState {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsSocksConnected,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed
};

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };

// ComponentOptions bits.
constexpr unsigned wsoNoReceiveLoop = 0x0001;
// TCP_NODELAY: every Send goes out at once instead of waiting for an earlier small one
// to be acknowledged. For a command connection, where each line is a whole message.
constexpr unsigned wsoTcpNoDelay = 0x0002;

// Raised by Connect, Listen and other immediate failures; carries the Winsock number.
class ESocketException : public std::runtime_error {
  public:
    ESocketException(const QString& msg, int code)
        : std::runtime_error(msg.toStdString()), FCode(code) {}
    int code() const { return FCode; }
    // The class name, for failure texts of the form "<class>: <message>".
    static const char* className() { return "ESocketException"; }

  private:
    int FCode;
};

class TAsyncSocket;
class TTraceLogger;
using TSocketEvent = std::function<void(TAsyncSocket* sender, std::uint16_t error)>;
using TBgExceptionEvent =
    std::function<void(TAsyncSocket* sender, const std::exception& e, bool& canClose)>;

class TAsyncSocket {
  public:
    TAsyncSocket();
    ~TAsyncSocket();
    TAsyncSocket(const TAsyncSocket&) = delete;
    TAsyncSocket& operator=(const TAsyncSocket&) = delete;

    // Settings, taken at the next Connect or Listen.
    // Remote (connect) or local (listen) address, IPv4 or IPv6 (in brackets or not), or
    // for a connect a name.
    QString Addr;
    QString Port;  // service name ("ftp", "smtp") or number; "0" = any (listen)
    QString Proto = "tcp";
    // Local address an outgoing connect binds to; "0.0.0.0" (or "::") binds to none,
    // whatever the family of the target.
    QString LocalAddr = "0.0.0.0";
    QString LocalPort = "0";
    unsigned ComponentOptions = 0;  // wsoNoReceiveLoop, ...
    TSocketLingerOnOff LingerOnOff = wsLingerNoSet;
    int LingerTimeout = 0;  // seconds

    // SOCKS for outgoing connects: level "4", "4A" or "5"; empty server = direct.
    QString SocksServer;
    QString SocksPort;
    QString SocksLevel = "5";
    QString SocksUsercode;
    QString SocksPassword;
    TSocksAuthentication SocksAuthentication = socksNoAuthentication;

    // Events (all optional).
    TSocketEvent OnDnsLookupDone;
    TSocketEvent OnSessionConnected;
    TSocketEvent OnSessionAvailable;  // a listening socket has a connection to Accept
    TSocketEvent OnSessionClosed;
    TSocketEvent OnDataAvailable;
    TSocketEvent OnDataSent;
    TSocketEvent OnTlsDone;     // the TLS handshake ended: 0, or why not
    TSocketEvent OnTlsStopped;  // StopTls completed: the connection goes on in plain text
    TBgExceptionEvent OnBgException;

    // Optional trace logger (not owned).
    TTraceLogger* TraceLogger = nullptr;

    // Name lookup, asynchronous; OnDnsLookupDone(error) ends it, DnsResults() then holds
    // every IPv6 and IPv4 address in the system's order (RFC 6724) and DnsResult() the
    // first, as text (IPv6 without brackets). An address literal needs no lookup but is
    // still announced later, never inside the call.
    void DnsLookup(const QString& hostName);
    void CancelDnsLookup();
    QString DnsResult() const;
    QStringList DnsResults() const;

    // Outgoing connect to Addr:Port (through SOCKS when SocksServer is set; Addr may be
    // a name, looked up first). A name's addresses are tried in the order of its
    // lookup, the next one when one fails or has not connected within 250 ms, at most
    // two at a time (connect_race.h); an Addr that is the DnsResult() of this socket's
    // own last lookup stands for all of DnsResults() so. SOCKS 4 and 4A name the first
    // IPv4 address; an IPv6 target alone they refuse (WSOCKS_NO_IPV6). Throws
    // ESocketException, with LastError() set, when it cannot start (no address,
    // unknown port, bad local address, no socket, bind failed); every outcome of the
    // connect itself, refused (10061) included, comes later through
    // OnSessionConnected(error), with the last address's error. SOCKS failures:
    // socket_errors.h.
    void Connect();

    // Bind Addr:Port and listen (an empty Addr is 0.0.0.0). Throws ESocketException
    // and leaves the error in LastError() on failure.
    void Listen();

    // Take a pending incoming connection; returns its handle, or -1.
    int Accept();

    // Own an accepted connection handle (the socket becomes wsConnected, its events
    // apply to the new connection). The handle is duplicated; the caller keeps its own
    // and closes it (CloseHandle) once attached, or the connection stays referenced.
    void Dup(int handle);

    // Close a handle returned by Accept.
    static void CloseHandle(int handle);
    // The peer of a handle returned by Accept (host order), before it is attached; the
    // IPv4 form is false for an IPv6 peer.
    static bool PeerNameOfHandle(int handle, std::uint32_t& ipv4, std::uint16_t& port);
    static bool PeerNameOfHandle(int handle, QHostAddress& address, std::uint16_t& port);

    // A port given as a number or a service name ("ftp", "smtp", ...; the system's
    // services list, with a built-in fallback for the names the clients use).
    static bool ResolvePort(const QString& port, const QString& proto, std::uint16_t& result);

    // Queue bytes for sending; what cannot go out at once is kept and sent later.
    // Returns the count accepted, or -1 when the socket is not connected.
    int Send(const void* data, int len);
    // As Send, for bytes that the caller expects to end with a half-close (ShutDown(1))
    // or to follow with more at once: the kernel may hold them until then, so that a
    // short stream's data and its end leave in one segment instead of two. Without TLS
    // only; over TLS it is Send.
    int SendBeforeEnd(const void* data, int len);
    int SendStr(const QByteArray& data);
    int SendStr(const QString& text);  // Latin-1

    // Bytes handed to Send that have not gone out yet (with TLS: their ciphertext).
    int BufferedByteCount() const;

    // Read up to len bytes, straight into the caller's buffer: the count read, 0 when
    // nothing is there (would block) or the peer closed, -1 on error (LastError() says
    // which; 10057 without a connection). The close itself is announced through
    // OnSessionClosed once the data-available handler has returned.
    int Receive(void* buffer, int len);

    // No OnDataSent or OnDataAvailable until Resume (bytes already queued still go
    // out); Resume of a paused socket that can write reports data-sent again, later.
    void Pause();
    void Resume();

    // how: 1 = the sending side (the peer reads end of file), done once the bytes
    // still queued have gone out; 2 = both at once, queued bytes dropped.
    void ShutDown(int how);

    // Graceful close; a listening socket stops listening. Queued bytes the kernel does
    // not take at once are dropped (use ShutDown(1) to end a transfer).
    void Close();
    // Immediate close, queued data dropped; the peer sees a reset, so an aborted
    // transfer is never taken for a complete one.
    void Abort();

    void SetLingerOption();  // apply LingerOnOff and LingerTimeout

    TSocketState State() const;
    int LastError() const;
    void SetLastError(int err);

    // SO_SNDBUF of the open socket, or -1 on failure.
    int GetSndBufSize() const;

    // Bound local name (after Listen or Connect): address and port in host order. The
    // IPv4 form is false on an IPv6 socket. An IPv4-mapped address is given as IPv4.
    bool GetSockName(QHostAddress& address, std::uint16_t& port) const;
    bool GetSockName(std::uint32_t& ipv4, std::uint16_t& port) const;
    QString GetXAddr() const;          // local address: dotted, or IPv6 without brackets
    QString GetXPort() const;          // local port, decimal
    QString GetXAddrWithPort() const;  // "127.0.0.1:21", "[::1]:21"

    // The connected peer, in the same forms.
    bool GetPeerName(QHostAddress& address, std::uint16_t& port) const;
    bool GetPeerName(std::uint32_t& ipv4, std::uint16_t& port) const;
    QString GetPeerAddr() const;
    QString GetPeerPort() const;
    QString GetPeerAddrWithPort() const;

    int Handle() const;  // -1 when there is none

    // TLS from now on over the connected socket, as the client (the server's
    // certificate is checked, tls_session.h) or as the server. Throws ESocketException
    // (10057) without a connection. Called inside a data-available handler, the bytes
    // that handler has not read are taken as the start of the handshake.
    void StartTls(std::shared_ptr<TTlsContext> context, const TTlsClientOptions& options);
    void StartTlsServer(std::shared_ptr<TTlsContext> context);
    // Sends close_notify and waits for the peer's, then carries plain bytes on the same
    // connection (those that came in the same read as the peer's close_notify first).
    // Throws ESocketException without an established TLS session (10057).
    void StopTls();
    // The session of this connection (protocol, cipher, certificate, a session to
    // resume), or null without TLS; kept after the connection closed or StopTls until
    // the next connection or StartTls.
    const TTlsSession* Tls() const;
    // Why the last TLS session failed, or empty.
    QString TlsProblem() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
