#pragma once
// The client side of a SOCKS negotiation: SOCKS 4 and 4A (the de-facto protocol
// descriptions), SOCKS 5 (RFC 1928) with user/password authentication (RFC 1929). No
// socket code: it is handed the server's bytes and gives the bytes to send and the
// outcome, so tests feed it bytes directly.
//
// A reader hands over at most wanted() bytes at a time: the replies have exact lengths,
// and bytes the destination sends right after the last reply belong to the connection,
// not to the negotiation.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <array>
#include <cstdint>

namespace platform {

enum class TSocksLevel { V4, V4A, V5 };

// "4", "4A" or "5", blanks around it and the case of the letter aside.
bool parseSocksLevel(const QString& text, TSocksLevel& level);

// What the client asks the SOCKS server for.
struct TSocksRequest {
    TSocksLevel level = TSocksLevel::V5;
    bool targetIsIp = false;
    QHostAddress targetAddress;  // when targetIsIp: IPv4, or IPv6 (SOCKS 5 only)
    QByteArray targetHost;       // the name, when not (SOCKS 4A and 5 pass it on)
    std::uint16_t targetPort = 0;
    bool userPass = false;  // SOCKS 5: offer user/password authentication
    QByteArray user;        // SOCKS 5 user code, SOCKS 4 user id
    QByteArray password;
};

// User, password and host name each go with one length byte on the wire.
constexpr int kSocksFieldMax = 255;

// 0 when the request can be sent, else WSAENAMETOOLONG, or WSOCKS_NO_IPV6 for an
// IPv6 target of SOCKS 4 or 4A (their request has room for an IPv4 address only).
int socksRequestError(const TSocksRequest& request);

class TSocksNegotiation {
  public:
    enum class Status { Running, Established, Failed };

    explicit TSocksNegotiation(TSocksRequest request);

    // The first message: the SOCKS 5 method offer, or the SOCKS 4 request. Once.
    QByteArray start();

    // Reply bytes the current step still needs; 0 before start() and after the end.
    int wanted() const;

    // Takes the server's bytes, as many as the negotiation needs (never more than n);
    // returns the count taken. What is to be sent next is appended to toSend.
    int feed(const char* data, int n, QByteArray& toSend);

    // The server hung up before the negotiation ended.
    void peerClosed();

    Status status() const { return FStatus; }
    // The Winsock number of a failure (socket_errors.h), 0 otherwise.
    int error() const { return FError; }
    TSocksLevel level() const { return FRequest.level; }

  private:
    enum class Stage { NotStarted, Socks5Method, Socks5Auth, Socks5Reply, Socks4Reply, Done };

    void expect(Stage stage, int need);
    void step(QByteArray& toSend);
    void stepSocks5Method(QByteArray& toSend);
    void stepSocks5Reply();
    void stepSocks4Reply();
    QByteArray socks5ConnectRequest();
    void finish(Status status, int error = 0);

    // The longest reply: a SOCKS 5 reply naming a 255-byte host.
    static constexpr int kLongestReply = 4 + 1 + kSocksFieldMax + 2;

    TSocksRequest FRequest;
    Stage FStage = Stage::NotStarted;
    Status FStatus = Status::Running;
    int FError = 0;
    std::array<unsigned char, kLongestReply> FReply{};
    int FHave = 0;
    int FNeed = 0;
    bool FReplyHeaderRead = false;  // SOCKS 5: the bound address's length is known
};

}  // namespace platform
