// TAsyncSocket on both address families: IPv6 literals (with or without brackets), the
// names of IPv6 sockets, lookups that give addresses of both families, and the connect
// to a name whose first address does not answer (the next one after 250 ms, at most two
// attempts at a time) or refuses (the next one at once). The addresses of a name come
// from the lookup broker's test substitute, never from the machine's name service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "platform/async_socket.h"
#include "platform/connect_race.h"
#include "platform/host_lookup.h"
#include "platform/socket_address.h"
#include "platform/socket_errors.h"
#include "platform/trace_logger.h"
#include "support/ipv6_loopback.h"
#include "support/silent_listener.h"
#include "support/wait_until.h"

using namespace platform;
using testsupport::runEventsFor;
using testsupport::SilentListener;
using testsupport::waitUntil;

namespace {

constexpr int kWaitMs = 5000;

// A lookup substitute for the test's names; ended with the fixture.
class SocketFamilies : public ::testing::Test {
  protected:
    void SetUp() override {
        logger.LogOptions = logBit(loWsockInfo) | logBit(loWsockErr);
        logger.OnDebugLog = [this](TLogOption, const QString& line) { trace << line; };
        sock.TraceLogger = &logger;
        sock.OnSessionConnected = [this](TAsyncSocket*, std::uint16_t error) {
            ++connectEvents;
            connectError = error;
        };
    }
    void TearDown() override { THostLookupBroker::instance()->substituteForTests(nullptr); }

    void nameStandsFor(const QString& name, const QList<QHostAddress>& addresses) {
        THostLookupBroker::instance()->substituteForTests(
            [name, addresses](const QString& asked) -> std::optional<QList<QHostAddress>> {
                if (asked == name) return addresses;
                return std::nullopt;
            });
    }

    bool connectTo(const QString& addr, quint16 port) {
        sock.Addr = addr;
        sock.Port = QString::number(port);
        sock.Connect();
        return waitUntil([this] { return connectEvents > 0; }, kWaitMs);
    }

    QStringList tried() const { return trace.filter(QStringLiteral("Trying ")); }

    TTraceLogger logger;
    QStringList trace;
    TAsyncSocket sock;
    int connectEvents = 0;
    int connectError = -1;
};

TEST(SocketAddressText, LiteralsOfBothFamiliesAreReadStrictly) {
    struct Case {
        const char* text;
        bool ok;
        const char* shown;  // addressText of the result
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {" 192.0.2.7 ", true, "192.0.2.7"},
        {"::1", true, "::1"},
        {"[::1]", true, "::1"},
        {"[2001:DB8:0:0::1]", true, "2001:db8::1"},
        {"::ffff:192.0.2.7", true, "192.0.2.7"},  // a mapped address is its IPv4 one
        {"fe80::1%1", true, "fe80::1%1"},
        {"127.1", false, ""},  // the short forms are names, not addresses
        {"[127.0.0.1]", false, ""},
        {"[::1", false, ""},
        {"::1]", false, ""},
        {"[]", false, ""},
        {"fe80::1%", false, ""},
        {"fe80::1%no-such-interface", false, ""},
        {"ftp.example.com", false, ""},
        {"2001:db8::1:21", true, "2001:db8::1:21"},  // all address: the port needs brackets
    };
    for (const Case& c : cases) {
        QHostAddress a;
        EXPECT_EQ(parseIpAddress(QString::fromLatin1(c.text), a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(addressText(a), QString::fromLatin1(c.shown)) << c.text;
        }
    }
    EXPECT_EQ(addressWithPort(QHostAddress("::1"), 21), "[::1]:21");
    EXPECT_EQ(addressWithPort(QHostAddress("192.0.2.7"), 21), "192.0.2.7:21");
}

TEST_F(SocketFamilies, ListensAndConnectsOnTheIPv6LoopbackAndNamesBothEnds) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
    TAsyncSocket listener;
    listener.Addr = "[::1]";
    listener.Port = "0";
    listener.Listen();
    EXPECT_EQ(listener.GetXAddr(), "::1");
    const quint16 port = listener.GetXPort().toUShort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener.GetXAddrWithPort(), QStringLiteral("[::1]:%1").arg(port));
    std::uint32_t ipv4 = 0;
    std::uint16_t ipv4Port = 0;
    EXPECT_FALSE(listener.GetSockName(ipv4, ipv4Port)) << "an IPv6 socket has no IPv4 name";

    int accepted = -1;
    listener.OnSessionAvailable = [&](TAsyncSocket* s, std::uint16_t) { accepted = s->Accept(); };
    ASSERT_TRUE(connectTo("::1", port));
    EXPECT_EQ(connectError, 0);
    ASSERT_TRUE(waitUntil([&] { return accepted >= 0; }, kWaitMs));
    EXPECT_EQ(sock.GetPeerAddr(), "::1");
    EXPECT_EQ(sock.GetPeerAddrWithPort(), QStringLiteral("[::1]:%1").arg(port));
    QHostAddress peer;
    std::uint16_t peerPort = 0;
    ASSERT_TRUE(TAsyncSocket::PeerNameOfHandle(accepted, peer, peerPort));
    EXPECT_EQ(peer, QHostAddress("::1"));
    EXPECT_EQ(QString::number(peerPort), sock.GetXPort());
    TAsyncSocket::CloseHandle(accepted);
    EXPECT_EQ(trace.filter(QStringLiteral("Connected to [::1]:%1").arg(port)).size(), 1)
        << trace.join('|').toStdString();
}

TEST_F(SocketFamilies, ALookupKeepsEveryAddressOfBothFamiliesInItsOrder) {
    nameStandsFor("dual.test", {QHostAddress("2001:db8::7"), QHostAddress("192.0.2.7"),
                                QHostAddress("2001:db8::8")});
    int done = -1;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t error) { done = error; };
    sock.DnsLookup("dual.test");
    ASSERT_TRUE(waitUntil([&] { return done >= 0; }, kWaitMs));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sock.DnsResult(), "2001:db8::7");
    EXPECT_EQ(sock.DnsResults(), (QStringList{"2001:db8::7", "192.0.2.7", "2001:db8::8"}));

    done = -1;
    sock.DnsLookup("[::1]");  // a literal needs no lookup, brackets or not
    ASSERT_TRUE(waitUntil([&] { return done >= 0; }, kWaitMs));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sock.DnsResults(), QStringList{"::1"});
}

TEST_F(SocketFamilies, AFirstAddressThatDoesNotAnswerGivesWayToTheNextAfterTheStep) {
    // 127.0.0.2 does not answer, 127.0.0.1 does: both loopback, on the same port.
    QTcpServer working;
    ASSERT_TRUE(working.listen(QHostAddress::LocalHost, 0));
    const quint16 port = working.serverPort();
    SilentListener silent(QHostAddress("127.0.0.2"), port);
    ASSERT_TRUE(silent.ok()) << "cannot set up the silent listener on 127.0.0.2";
    nameStandsFor("two.test", {QHostAddress("127.0.0.2"), QHostAddress("127.0.0.1")});

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(connectTo("two.test", port));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(sock.GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(tried(), (QStringList{QStringLiteral("Trying 127.0.0.2:%1").arg(port),
                                    QStringLiteral("Trying 127.0.0.1:%1").arg(port)}));
    // The second attempt waited for the step (less the timer's slack), but not for the
    // first one's SYN retries, which take seconds.
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(trace.filter(QStringLiteral("Connected to 127.0.0.1:%1").arg(port)).size(), 1);
}

TEST_F(SocketFamilies, TheResultOfTheSocketsOwnLookupStandsForAllItsAddresses) {
    // As the clients do it: look the name up, then connect to DnsResult().
    QTcpServer working;
    ASSERT_TRUE(working.listen(QHostAddress::LocalHost, 0));
    const quint16 port = working.serverPort();
    SilentListener silent(QHostAddress("127.0.0.2"), port);
    ASSERT_TRUE(silent.ok());
    nameStandsFor("two.test", {QHostAddress("127.0.0.2"), QHostAddress("127.0.0.1")});
    int done = -1;
    sock.OnDnsLookupDone = [&](TAsyncSocket*, std::uint16_t error) { done = error; };
    sock.DnsLookup("two.test");
    ASSERT_TRUE(waitUntil([&] { return done >= 0; }, kWaitMs));
    ASSERT_EQ(sock.DnsResult(), "127.0.0.2");
    ASSERT_TRUE(connectTo(sock.DnsResult(), port));
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(sock.GetPeerAddr(), "127.0.0.1");

    // Another address given by hand is that address alone.
    sock.Close();
    connectEvents = 0;
    trace.clear();
    ASSERT_TRUE(connectTo("127.0.0.1", port));
    EXPECT_EQ(tried(), QStringList{QStringLiteral("Trying 127.0.0.1:%1").arg(port)});
}

TEST_F(SocketFamilies, ARefusingAddressGivesWayAtOnceAndTheLastErrorEndsAFailedConnect) {
    QTcpServer working;
    ASSERT_TRUE(working.listen(QHostAddress::LocalHost, 0));
    const quint16 port = working.serverPort();
    // Nothing listens on 127.0.0.3 at that port: refused.
    bool connected = false;
    int fd = -1;
    TConnectRace race(
        {QHostAddress("127.0.0.3"), QHostAddress("127.0.0.1")}, port, nullptr, nullptr,
        [&](int f, const QHostAddress& address, int error) {
            connected = error == 0 && address == QHostAddress("127.0.0.1");
            fd = f;
        },
        std::chrono::minutes(1));  // the step never comes: only the refusal moves on
    ASSERT_EQ(race.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return fd >= 0 || connected; }, kWaitMs));
    EXPECT_TRUE(connected);
    if (fd >= 0) ::close(fd);

    // Every address refuses: one connect event, with the refusal.
    working.close();
    nameStandsFor("none.test", {QHostAddress("127.0.0.3"), QHostAddress("127.0.0.1")});
    ASSERT_TRUE(connectTo("none.test", port));
    EXPECT_EQ(connectError, WSAECONNREFUSED);
    EXPECT_EQ(tried().size(), 2);
    runEventsFor(50);
    EXPECT_EQ(connectEvents, 1);
    EXPECT_EQ(sock.State(), wsClosed);
}

TEST_F(SocketFamilies, AtMostTwoAttemptsAreInFlight) {
    // Two silent addresses, then a working one: the third is never started while the
    // first two still wait.
    QTcpServer working;
    ASSERT_TRUE(working.listen(QHostAddress::LocalHost, 0));
    const quint16 port = working.serverPort();
    SilentListener silent2(QHostAddress("127.0.0.2"), port);
    SilentListener silent3(QHostAddress("127.0.0.3"), port);
    ASSERT_TRUE(silent2.ok() && silent3.ok());
    QStringList started;
    bool done = false;
    TConnectRace race(
        {QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3"), QHostAddress("127.0.0.1")}, port,
        nullptr, [&](const QHostAddress& a) { started << a.toString(); },
        [&](int f, const QHostAddress&, int) {
            done = true;
            if (f >= 0) ::close(f);
        },
        std::chrono::milliseconds(20));
    ASSERT_EQ(race.start(), 0);
    runEventsFor(600);  // thirty steps
    EXPECT_EQ(started, (QStringList{"127.0.0.2", "127.0.0.3"}));
    EXPECT_FALSE(done);
}

TEST_F(SocketFamilies, AConnectByNameReachesAServerOnTheIPv6Loopback) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
    QTcpServer working;
    ASSERT_TRUE(working.listen(QHostAddress::LocalHostIPv6, 0));
    nameStandsFor("six.test", {QHostAddress("::1")});
    ASSERT_TRUE(connectTo("six.test", working.serverPort()));
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(sock.GetPeerAddr(), "::1");
}

TEST_F(SocketFamilies, ALocalAddressOfTheOtherFamilyRulesAnAddressOut) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
    QTcpServer working;
    ASSERT_TRUE(working.listen(QHostAddress::Any, 0));  // both families
    const quint16 port = working.serverPort();
    nameStandsFor("dual.test", {QHostAddress("::1"), QHostAddress("127.0.0.1")});
    sock.LocalAddr = "127.0.0.1";
    ASSERT_TRUE(connectTo("dual.test", port));
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(sock.GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(sock.GetXAddr(), "127.0.0.1");

    // The default "any" address binds to nothing, whatever the family.
    sock.Close();
    connectEvents = 0;
    sock.LocalAddr = "0.0.0.0";
    ASSERT_TRUE(connectTo("dual.test", port));
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(sock.GetPeerAddr(), "::1");

    // A target of that one address alone cannot start: Connect says so itself, and no
    // connect event follows.
    sock.Close();
    connectEvents = 0;
    sock.LocalAddr = "127.0.0.1";
    sock.Addr = "::1";
    try {
        sock.Connect();
        ADD_FAILURE() << "a connect with nothing to try started";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.code(), WSAEAFNOSUPPORT);
    }
    EXPECT_EQ(sock.LastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(sock.State(), wsClosed);
    runEventsFor(50);
    EXPECT_EQ(connectEvents, 0);
}

TEST_F(SocketFamilies, Socks4RefusesAnIPv6TargetBeforeConnecting) {
    for (const char* level : {"4", "4A"}) {
        TAsyncSocket s;
        s.Addr = "[2001:db8::1]";
        s.Port = "21";
        s.SocksServer = "127.0.0.1";
        s.SocksPort = "1";
        s.SocksLevel = level;
        try {
            s.Connect();
            ADD_FAILURE() << "SOCKS " << level << " took an IPv6 target";
        } catch (const ESocketException& e) {
            EXPECT_EQ(e.code(), WSOCKS_NO_IPV6) << level;
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("cannot carry an IPv6 address"))
                << e.what();
        }
        EXPECT_EQ(s.State(), wsClosed);
    }
}

}  // namespace
