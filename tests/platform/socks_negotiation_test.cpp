// The SOCKS 4, 4A and 5 negotiation fed bytes: what the client sends, what it makes of
// each reply, and that it never takes the destination's first bytes.
#include "platform/socks_negotiation.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/socket_errors.h"

using platform::TSocksLevel;
using platform::TSocksNegotiation;
using platform::TSocksRequest;
using Status = TSocksNegotiation::Status;

namespace {

// Each int is cut down to one byte, so 0xFF can be written without a cast. Zeros are kept as data,
// because append(char) adds exactly one byte and doesn't stop at a terminator.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

// Messages are compared in this form so that a failed expectation prints readable bytes, such as
// "05 01 00", zeros included. An empty array gives an empty string, which is how "nothing sent" is
// compared.
std::string hex(const QByteArray& b) {
    return b.toHex(' ').toStdString();
}

// 192.0.2.7:21, as SOCKS puts an address and a port on the wire.
constexpr std::uint32_t kTargetIp = 0xC0000207;
// Most significant byte first; this must stay in step with kTargetIp, which request() puts in the
// request as a number.
const QByteArray kTargetIpWire = bytes({0xC0, 0x00, 0x02, 0x07});
// 0x0015 is 21, the targetPort that request() sets; changing one without the other fails every
// case that gets as far as sending a port.
const QByteArray kPortWire = bytes({0x00, 0x15});
// What the destination says first, arriving with the last reply.
const QByteArray kDestinationBytes = "220 destination ready\r\n";

TSocksRequest request(TSocksLevel level, const QByteArray& host = {}) {
    TSocksRequest r;
    r.level = level;
    r.targetIsIp = host.isEmpty();
    r.targetAddress = QHostAddress(host.isEmpty() ? kTargetIp : 0u);
    r.targetHost = host;
    r.targetPort = 21;
    r.user = "ann";
    return r;
}

// Works on its own copy, so the v5 request in cases() stays without a password for the cases that
// need it that way.
TSocksRequest withPassword(TSocksRequest r, const QByteArray& password) {
    r.userPass = true;
    r.password = password;
    return r;
}

// Messages of the exchange.
const QByteArray kHelloNoAuth = bytes({5, 1, 0});
// Version 5, then a count of two methods: 0 (none) and 2 (user and password). The comparison is
// exact, so the order of the methods matters too.
const QByteArray kHelloUserPass = bytes({5, 2, 0, 2});
// Version 5, command 1 (connect), a reserved zero and address type 1 (IPv4), then four address
// bytes and two port bytes: 10 bytes in all.
const QByteArray kConnectToIp = bytes({5, 1, 0, 1}) + kTargetIpWire + kPortWire;
// Type 3 is a name with its length in front: "ftp.example.org" has 15 characters. A different name
// needs a different count.
const QByteArray kConnectToName = bytes({5, 1, 0, 3, 15}) + "ftp.example.org" + kPortWire;
// The leading 1 is the version of the user/password sub-negotiation, not of SOCKS. The lengths 3
// and 6 belong to "ann" and "secret".
const QByteArray kAuthAnnSecret = bytes({1, 3}) + "ann" + bytes({6}) + "secret";
QByteArray socks5Reply(int code, int addressType = 1, const QByteArray& address = {}) {
    QByteArray out = bytes({5, code, 0, addressType});
    out += addressType == 1 && address.isEmpty() ? bytes({10, 0, 0, 1}) : address;
    return out + bytes({0x04, 0x38});
}
// The SOCKS 4 reply has a fixed size of eight bytes. Its first byte is 0, not 4, and the second
// holds the status; the port and address after it are left zero.
QByteArray socks4Reply(int code) {
    return bytes({0, code, 0, 0, 0, 0, 0, 0});
}

// One server message and the client's reaction to it. The test starts each step with an empty
// output buffer, so answer must equal everything the client sent during that step.
struct Step {
    QByteArray reply;   // what the server sends
    QByteArray answer;  // what the client must send next (empty: nothing)
};

// One scripted exchange. The status and error are compared after the last step and, with hangUp
// set, after the close has been passed on. Empty steps together with hangUp mean a server that
// closes without saying anything.
struct Case {
    const char* what;
    TSocksRequest request;
    QByteArray first;  // the client's first message
    std::vector<Step> steps;
    bool hangUp;  // the server closes after the steps
    Status status;
    int error;
};

std::vector<Case> cases() {
    const TSocksRequest v4 = request(TSocksLevel::V4);
    const TSocksRequest v4a = request(TSocksLevel::V4A, "ftp.example.org");
    const TSocksRequest v5 = request(TSocksLevel::V5);
    const TSocksRequest v5name = request(TSocksLevel::V5, "ftp.example.org");
    const TSocksRequest v5pass = withPassword(v5, "secret");
    TSocksRequest v5six = v5;
    v5six.targetAddress = QHostAddress("2001:db8::7");
    const QByteArray kConnectToIPv6 =
        bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}) +
        kPortWire;
    const QByteArray v4Request = bytes({4, 1}) + kPortWire + kTargetIpWire + "ann" + bytes({0});
    const QByteArray v4aRequest = bytes({4, 1}) + kPortWire + bytes({0, 0, 0, 1}) + "ann" +
                                  bytes({0}) + "ftp.example.org" + bytes({0});
    const QByteArray ipv6 = QByteArray(16, '\x01');
    const QByteArray boundName = bytes({4}) + "rela";
    using namespace platform;
    return {
        {"SOCKS 4 granted", v4, v4Request, {{socks4Reply(90), {}}}, false, Status::Established, 0},
        {"SOCKS 4 rejected",
         v4,
         v4Request,
         {{socks4Reply(91), {}}},
         false,
         Status::Failed,
         WSOCKS_REJECTED},
        {"SOCKS 4 no identd",
         v4,
         v4Request,
         {{socks4Reply(92), {}}},
         false,
         Status::Failed,
         WSOCKS_AUTH_FAILED},
        {"SOCKS 4 ident mismatch",
         v4,
         v4Request,
         {{socks4Reply(93), {}}},
         false,
         Status::Failed,
         WSOCKS_AUTH_FAILED},
        {"SOCKS 4 unknown status",
         v4,
         v4Request,
         {{socks4Reply(0x5F), {}}},
         false,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
        {"SOCKS 4A passes the host name",
         v4a,
         v4aRequest,
         {{socks4Reply(90), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 4A with an address sends the address",
         request(TSocksLevel::V4A),
         v4Request,
         {{socks4Reply(90), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 without authentication",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIp}, {socks5Reply(0), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 passes the host name",
         v5name,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToName}, {socks5Reply(0), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 connect to an IPv6 address (address type 4)",
         v5six,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIPv6}, {socks5Reply(0), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 bound to an IPv6 address",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIp}, {socks5Reply(0, 4, ipv6), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 bound to a name",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIp}, {socks5Reply(0, 3, boundName), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 password accepted",
         v5pass,
         kHelloUserPass,
         {{bytes({5, 2}), kAuthAnnSecret}, {bytes({1, 0}), kConnectToIp}, {socks5Reply(0), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 password offered, server needs none",
         v5pass,
         kHelloUserPass,
         {{bytes({5, 0}), kConnectToIp}, {socks5Reply(0), {}}},
         false,
         Status::Established,
         0},
        {"SOCKS 5 password refused",
         v5pass,
         kHelloUserPass,
         {{bytes({5, 2}), kAuthAnnSecret}, {bytes({1, 1}), {}}},
         false,
         Status::Failed,
         WSOCKS_AUTH_FAILED},
        {"SOCKS 5 no acceptable method",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0xFF}), {}}},
         false,
         Status::Failed,
         WSOCKS_AUTH_METHOD},
        {"SOCKS 5 server picks a method not offered",
         v5,
         kHelloNoAuth,
         {{bytes({5, 2}), {}}},
         false,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
        {"SOCKS 5 method reply of another version",
         v5,
         kHelloNoAuth,
         {{bytes({4, 0}), {}}},
         false,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
        {"SOCKS 5 connect reply of another version",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIp}, {bytes({0, 90, 0, 0, 0}), {}}},
         false,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
        {"SOCKS 5 unknown bound address type",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIp}, {bytes({5, 0, 0, 7, 0}), {}}},
         false,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
        {"SOCKS 5 server hangs up before answering",
         v5,
         kHelloNoAuth,
         {},
         true,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
        {"SOCKS 5 server hangs up inside the connect reply",
         v5,
         kHelloNoAuth,
         {{bytes({5, 0}), kConnectToIp}, {bytes({5, 0, 0, 1, 10, 0}), {}}},
         true,
         Status::Failed,
         WSOCKS_PROTOCOL_ERROR},
    };
}

// Hands `data` over whole or one byte at a time; the count taken.
int feed(TSocksNegotiation& n, const QByteArray& data, bool byteByByte, QByteArray& sent) {
    if (!byteByByte) return n.feed(data.constData(), data.size(), sent);
    int taken = 0;
    // Bytes are still offered after the negotiation has ended. They should add 0 to the sum, so
    // the total is comparable with that of a single call.
    for (int i = 0; i < data.size(); ++i) taken += n.feed(data.constData() + i, 1, sent);
    return taken;
}

}  // namespace

// Both ways of feeding must give the same answers, counts and result. The split run shows that a
// partial reply is kept between calls and that no answer goes out early or twice.
TEST(SocksNegotiation, ExchangesWholeAndSplitAtEveryByte) {
    for (const bool byteByByte : {false, true}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.what) + (byteByByte ? ", byte by byte" : ", whole"));
            TSocksNegotiation n(c.request);
            EXPECT_EQ(hex(n.start()), hex(c.first));
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const Step& s = c.steps[i];
                // Only the last reply can be followed by the destination's data. A server that
                // hangs up has no destination to pass on, so nothing is appended then.
                const bool last = i + 1 == c.steps.size();
                // The destination's bytes follow the last reply in the same read; they
                // are never the negotiation's.
                const QByteArray arriving =
                    last && !c.hangUp ? s.reply + kDestinationBytes : s.reply;
                QByteArray sent;
                // With SOCKS 4 granted, 8 + 23 bytes arrive and exactly 8 may be taken; the other
                // 23 belong to the caller.
                EXPECT_EQ(feed(n, arriving, byteByByte, sent), s.reply.size()) << "step " << i;
                EXPECT_EQ(hex(sent), hex(s.answer)) << "step " << i;
                // Every reply but the last must leave the exchange open. The last one decides the
                // result, which is checked after the loop.
                if (!last) {
                    EXPECT_EQ(n.status(), Status::Running) << "step " << i;
                }
            }
            // The close has to come after all steps, since it turns an exchange that is still
            // running into a failure.
            if (c.hangUp) n.peerClosed();
            EXPECT_EQ(n.status(), c.status);
            EXPECT_EQ(n.error(), c.error);
            // Holds after success and failure alike: a finished negotiation asks for no more
            // bytes.
            EXPECT_EQ(n.wanted(), 0);
        }
    }
}

// Codes 1 to 8 each have an error of their own; 9 and 0xFF stand for the unassigned rest and must
// end as a protocol error.
TEST(SocksNegotiation, Socks5ReplyCodesBecomeSocketErrors) {
    using namespace platform;
    const struct {
        int reply;
        int error;
    } table[] = {
        {1, WSOCKS_GENERAL_FAILURE}, {2, WSAEACCES},
        {3, WSAENETUNREACH},         {4, WSAEHOSTUNREACH},
        {5, WSAECONNREFUSED},        {6, WSAETIMEDOUT},
        {7, WSAEOPNOTSUPP},          {8, WSAEAFNOSUPPORT},
        {9, WSOCKS_PROTOCOL_ERROR},  {0xFF, WSOCKS_PROTOCOL_ERROR},
    };
    for (const auto& t : table) {
        TSocksNegotiation n(request(TSocksLevel::V5));
        n.start();
        QByteArray sent;
        // The length is passed explicitly because the second byte is zero. Method 0 moves the
        // client on to the connect request, so the next reply is read as a connect reply.
        n.feed("\x05\x00", 2, sent);
        const QByteArray reply = socks5Reply(t.reply);
        // The reply has 10 bytes but only 5 are taken: the code is judged before the rest of the
        // bound address is read.
        EXPECT_EQ(n.feed(reply.constData(), reply.size(), sent), 5) << t.reply;
        EXPECT_EQ(n.status(), Status::Failed) << t.reply;
        EXPECT_EQ(n.error(), t.error) << t.reply;
    }
}

TEST(SocksNegotiation, TakesNothingBeforeStartOrAfterTheEnd) {
    TSocksNegotiation n(request(TSocksLevel::V4));
    QByteArray sent;
    EXPECT_EQ(n.wanted(), 0);
    // These bytes would begin a granted SOCKS 4 reply, so the refusal to take them comes from the
    // missing start(), not from their content.
    EXPECT_EQ(n.feed("\x00\x5A", 2, sent), 0);
    n.start();
    EXPECT_EQ(n.wanted(), 8);
    const QByteArray granted = socks4Reply(90);
    EXPECT_EQ(n.feed(granted.constData(), granted.size(), sent), 8);
    // The same eight bytes are now the destination's data, even though they look like a SOCKS
    // reply.
    EXPECT_EQ(n.feed(granted.constData(), granted.size(), sent), 0);
    // A second start() must not produce the request again, as it would go to the destination.
    EXPECT_TRUE(n.start().isEmpty());
    n.peerClosed();  // the destination closing later is no SOCKS failure
    EXPECT_EQ(n.status(), Status::Established);
    EXPECT_TRUE(sent.isEmpty());
}

// All three fields may be at the limit together, while one extra byte in a single field is enough
// for a refusal. userPass is never set here, so the lengths count even when no password is to be
// offered.
TEST(SocksNegotiation, FieldsLongerThanOneLengthByteAreRefused) {
    const QByteArray fits(platform::kSocksFieldMax, 'x');
    const QByteArray tooLong(platform::kSocksFieldMax + 1, 'x');
    TSocksRequest r = request(TSocksLevel::V5, fits);
    r.user = fits;
    r.password = fits;
    EXPECT_EQ(platform::socksRequestError(r), 0);
    for (QByteArray TSocksRequest::*field :
         {&TSocksRequest::targetHost, &TSocksRequest::user, &TSocksRequest::password}) {
        // A fresh copy for each round keeps the other two fields at the permitted length, so the
        // error can only come from the field under test.
        TSocksRequest longer = r;
        longer.*field = tooLong;
        EXPECT_EQ(platform::socksRequestError(longer), platform::WSAENAMETOOLONG);
    }
}

TEST(SocksNegotiation, Socks4CannotCarryAnIPv6Target) {
    for (const TSocksLevel level : {TSocksLevel::V4, TSocksLevel::V4A}) {
        TSocksRequest r = request(level);
        r.targetAddress = QHostAddress("2001:db8::7");
        EXPECT_EQ(platform::socksRequestError(r), platform::WSOCKS_NO_IPV6);
        // A name is no address: SOCKS 4A passes it on.
        EXPECT_EQ(platform::socksRequestError(request(level, "ftp.example.org")), 0);
    }
    TSocksRequest r = request(TSocksLevel::V5);
    r.targetAddress = QHostAddress("2001:db8::7");
    EXPECT_EQ(platform::socksRequestError(r), 0);
}

TEST(SocksNegotiation, LevelsAreReadWithoutCaseOrBlanks) {
    const struct {
        const char* text;
        bool ok;
        TSocksLevel level;
    } table[] = {
        {"5", true, TSocksLevel::V5},   {" 4a ", true, TSocksLevel::V4A},
        {"4A", true, TSocksLevel::V4A}, {"4", true, TSocksLevel::V4},
        {"", false, TSocksLevel::V5},   {"6", false, TSocksLevel::V5},
        {"4B", false, TSocksLevel::V5}, {"45", false, TSocksLevel::V5},
    };
    for (const auto& t : table) {
        // Preset to a valid level, so it's compared only when parsing succeeded. The level column
        // of the refused rows is a filler.
        TSocksLevel level = TSocksLevel::V5;
        EXPECT_EQ(platform::parseSocksLevel(QString::fromLatin1(t.text), level), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(level, t.level) << t.text;
        }
    }
}
