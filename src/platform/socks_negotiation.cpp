/*
 * Runs the client side of a SOCKS 4, 4A or 5 negotiation as a state machine over bytes, with no
 * socket of its own. start() gives the first message and sets the first stage; feed() then gathers
 * reply bytes in FReply until FHave reaches FNeed and lets step() pick the handler for the stage.
 * A handler sets the next stage through expect(), raises FNeed when the reply turns out longer, or
 * ends the negotiation through finish(). Lengths go out in single bytes, so a request has to pass
 * socksRequestError() before it is used here.
 */
#include "platform/socks_negotiation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/socket_errors.h"

namespace platform {

namespace {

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
constexpr unsigned char kSocks5AuthSucceeded = 0;
constexpr unsigned char kSocks5AtypIPv4 = 1;
constexpr unsigned char kSocks5AtypDomain = 3;
constexpr unsigned char kSocks5AtypIPv6 = 4;
// SOCKS 4A: an address 0.0.0.x with x non-zero asks the server to resolve the name
// that follows the user id.
constexpr std::uint32_t kSocks4AResolve = 1;

// Reply lengths: the SOCKS 5 method and authentication replies (version, status), the
// SOCKS 4 reply (version, status, port, address), and the head of the SOCKS 5 reply
// (version, reply, reserved, address type, first address byte) from which the rest of
// its length follows.
constexpr int kSocks5MethodReply = 2;
constexpr int kSocks5AuthReply = 2;
constexpr int kSocks4Reply = 8;
constexpr int kSocks5ReplyHead = 5;
constexpr int kSocks5ReplyFixed = 4 + 2;  // header and port, around the bound address

// SOCKS 5 reply codes 0 to 8 as Winsock numbers; others are protocol errors.
constexpr int kSocks5ReplyError[] = {0,
                                     WSOCKS_GENERAL_FAILURE,
                                     WSAEACCES,
                                     WSAENETUNREACH,
                                     WSAEHOSTUNREACH,
                                     WSAECONNREFUSED,
                                     WSAETIMEDOUT,
                                     WSAEOPNOTSUPP,
                                     WSAEAFNOSUPPORT};

// High byte first, as network order wants: port 443 is 0x01BB and goes out as 01 BB.
void appendPort(QByteArray& out, std::uint16_t port) {
    out.append(char(port >> 8)).append(char(port & 0xFF));
}

void appendIPv4(QByteArray& out, std::uint32_t ip) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((ip >> shift) & 0xFF));
}

void appendIPv6(QByteArray& out, const QHostAddress& address) {
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    out.append(reinterpret_cast<const char*>(bytes.c), sizeof bytes.c);
}

bool isIPv6(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

// level is written only on a match, so after false the caller still has the value it passed in.
bool parseSocksLevel(const QString& text, TSocksLevel& level) {
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("5"))
        level = TSocksLevel::V5;
    else if (t == QLatin1String("4A"))
        level = TSocksLevel::V4A;
    else if (t == QLatin1String("4"))
        level = TSocksLevel::V4;
    else
        return false;
    return true;
}

int socksRequestError(const TSocksRequest& request) {
    // Sizes are in bytes, which is what the wire's length byte counts. This test comes first, so
    // an oversized field is reported even when the target is also an IPv6 address.
    if (request.targetHost.size() > kSocksFieldMax || request.user.size() > kSocksFieldMax ||
        request.password.size() > kSocksFieldMax)
        return WSAENAMETOOLONG;
    if (request.level != TSocksLevel::V5 && request.targetIsIp && isIPv6(request.targetAddress))
        return WSOCKS_NO_IPV6;
    return 0;
}

TSocksNegotiation::TSocksNegotiation(TSocksRequest request) : FRequest(std::move(request)) {}

QByteArray TSocksNegotiation::start() {
    QByteArray out;
    // A second call returns an empty array and leaves the current stage and its counters alone.
    if (FStage != Stage::NotStarted) return out;
    if (FRequest.level == TSocksLevel::V5) {
        out.append(char(kSocks5Version));
        if (FRequest.userPass)
            out.append(char(2)).append(char(kSocks5MethodNone)).append(char(kSocks5MethodUserPass));
        else
            out.append(char(1)).append(char(kSocks5MethodNone));
        expect(Stage::Socks5Method, kSocks5MethodReply);
        return out;
    }
    // Version, command, port, address, user id, NUL [, host name, NUL].
    const bool useName = FRequest.level == TSocksLevel::V4A && !FRequest.targetIsIp;
    out.append(char(kSocks4Version)).append(char(kSocksCmdConnect));
    appendPort(out, FRequest.targetPort);
    appendIPv4(out, useName ? kSocks4AResolve : FRequest.targetAddress.toIPv4Address());
    // The user id has no length byte here; its NUL marks the end and is sent even when the id is
    // empty.
    out.append(FRequest.user).append('\0');
    if (useName) out.append(FRequest.targetHost).append('\0');
    expect(Stage::Socks4Reply, kSocks4Reply);
    return out;
}

int TSocksNegotiation::wanted() const {
    if (FStatus != Status::Running || FStage == Stage::NotStarted) return 0;
    return FNeed - FHave;
}

int TSocksNegotiation::feed(const char* data, int n, QByteArray& toSend) {
    int used = 0;
    // wanted() is asked again each round because step() may change the need. A 10-byte SOCKS 5
    // reply with an IPv4 address is taken as 5 bytes, then, once step() has raised FNeed to 10, as
    // 5 more; finish() then makes wanted() 0 and ends the loop.
    while (used < n && wanted() > 0) {
        const int take = std::min(n - used, wanted());
        std::memcpy(FReply.data() + FHave, data + used, static_cast<std::size_t>(take));
        FHave += take;
        used += take;
        if (FHave == FNeed) step(toSend);
    }
    return used;
}

void TSocksNegotiation::peerClosed() {
    // A hang-up after the outcome is known changes nothing, so an established result or an earlier
    // error number stays.
    if (FStatus == Status::Running) finish(Status::Failed, WSOCKS_PROTOCOL_ERROR);
}

// Starts a fresh reply: the bytes of the previous one in FReply are overwritten from the front.
void TSocksNegotiation::expect(Stage stage, int need) {
    FStage = stage;
    FHave = 0;
    FNeed = need;
}

void TSocksNegotiation::finish(Status status, int error) {
    FStage = Stage::Done;
    FStatus = status;
    FError = error;
}

void TSocksNegotiation::step(QByteArray& toSend) {
    switch (FStage) {
        case Stage::Socks5Method:
            return stepSocks5Method(toSend);
        case Stage::Socks5Auth:
            if (FReply[1] != kSocks5AuthSucceeded)
                return finish(Status::Failed, WSOCKS_AUTH_FAILED);
            toSend.append(socks5ConnectRequest());
            return;
        case Stage::Socks5Reply:
            return stepSocks5Reply();
        case Stage::Socks4Reply:
            return stepSocks4Reply();
        case Stage::NotStarted:
        case Stage::Done:
            return;
    }
}

void TSocksNegotiation::stepSocks5Method(QByteArray& toSend) {
    const unsigned char version = FReply[0];
    const unsigned char method = FReply[1];
    if (version != kSocks5Version) return finish(Status::Failed, WSOCKS_PROTOCOL_ERROR);
    if (method == kSocks5MethodNone) {
        toSend.append(socks5ConnectRequest());
        return;
    }
    // User/password counts only if start() offered it; a server choosing it unasked falls through
    // to the protocol error below.
    if (method == kSocks5MethodUserPass && FRequest.userPass) {
        // Sub-negotiation version, user length, user, password length, password. The casts keep
        // the low 8 bits, so a length of 300 would go out as 44; hence the limit of
        // kSocksFieldMax.
        toSend.append(char(kSocks5AuthVersion))
            .append(char(FRequest.user.size()))
            .append(FRequest.user);
        toSend.append(char(FRequest.password.size())).append(FRequest.password);
        return expect(Stage::Socks5Auth, kSocks5AuthReply);
    }
    if (method == kSocks5NoAcceptableMethod) return finish(Status::Failed, WSOCKS_AUTH_METHOD);
    finish(Status::Failed, WSOCKS_PROTOCOL_ERROR);
}

// Builds the request and also moves the machine to the reply stage. Reached either straight from
// the method reply or after a successful authentication.
QByteArray TSocksNegotiation::socks5ConnectRequest() {
    QByteArray out;
    out.append(char(kSocks5Version)).append(char(kSocksCmdConnect)).append('\0');
    if (FRequest.targetIsIp && isIPv6(FRequest.targetAddress)) {
        out.append(char(kSocks5AtypIPv6));
        appendIPv6(out, FRequest.targetAddress);
    } else if (FRequest.targetIsIp) {
        out.append(char(kSocks5AtypIPv4));
        appendIPv4(out, FRequest.targetAddress.toIPv4Address());
    } else {
        out.append(char(kSocks5AtypDomain))
            .append(char(FRequest.targetHost.size()))
            .append(FRequest.targetHost);
    }
    appendPort(out, FRequest.targetPort);
    expect(Stage::Socks5Reply, kSocks5ReplyHead);
    // Cleared so that stepSocks5Reply() treats the next 5 bytes as a head, not as a whole reply.
    FReplyHeaderRead = false;
    return out;
}

// Runs twice for a successful reply: first on the 5-byte head, to learn the full length, then on
// the whole reply. A refusal ends on the head, without waiting for the rest.
void TSocksNegotiation::stepSocks5Reply() {
    if (FReply[0] != kSocks5Version) return finish(Status::Failed, WSOCKS_PROTOCOL_ERROR);
    const unsigned char reply = FReply[1];
    // The reply code indexes the table: 5 gives WSAECONNREFUSED, while 9 lies past its end and
    // becomes a protocol error.
    if (reply != 0)
        return finish(Status::Failed, reply < std::size(kSocks5ReplyError)
                                          ? kSocks5ReplyError[reply]
                                          : WSOCKS_PROTOCOL_ERROR);
    if (FReplyHeaderRead) return finish(Status::Established);
    // The bound address the server names: its type gives the rest of the length.
    int address;
    switch (FReply[3]) {
        case kSocks5AtypIPv4:
            address = 4;
            break;
        case kSocks5AtypDomain:
            // A name is preceded by its own length byte, already held as the fifth byte of the
            // head.
            address = 1 + FReply[4];
            break;
        case kSocks5AtypIPv6:
            address = 16;
            break;
        default:
            return finish(Status::Failed, WSOCKS_PROTOCOL_ERROR);
    }
    FReplyHeaderRead = true;
    // FHave is kept, so the 5 head bytes count towards the total: an 11-byte name gives 6 + 12 =
    // 18, with 13 still to come. The maximum, 6 + 256 = 262, is exactly the size of FReply.
    FNeed = kSocks5ReplyFixed + address;
}

void TSocksNegotiation::stepSocks4Reply() {
    const unsigned char status = FReply[1];
    if (status == kSocks4Granted) return finish(Status::Established);
    if (status == kSocks4Rejected) return finish(Status::Failed, WSOCKS_REJECTED);
    // Both codes concern the identd check of the user id, so they are reported as an
    // authentication failure.
    if (status == kSocks4NoIdentd || status == kSocks4IdentMismatch)
        return finish(Status::Failed, WSOCKS_AUTH_FAILED);
    finish(Status::Failed, WSOCKS_PROTOCOL_ERROR);
}

}  // namespace platform
