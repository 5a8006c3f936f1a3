// The data connection of an upload against the scripted server: PASV and PORT, the
// address a passive connection goes to, the listener's port range, and the failures of
// setting the connection up.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QTcpServer>
#include <memory>
#include <vector>

#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::UploadCli;
using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

class FtpDataConnection : public ftptest::ScriptedLoginTest<> {
  protected:
    void SetUp() override {
        ScriptedLoginTest::SetUp();
        file = files.write("a.bin", ftptest::randomBytes(3000));
        cli.SetLocalFileName(file);
        cli.SetHostFileName("a.bin");
    }

    // Starts an upload and waits for its report (the n-th of the test).
    bool put(int n) {
        cli.PutAsync();
        return cli.waitReports(n, ftptest::kWaitMs);
    }

    QString file;
};

// ---- passive mode ----

TEST_F(FtpDataConnection, PassiveReplyNamingAnotherHostIsNotFollowed) {
    // The reply points at 10.0.0.5; the data connection still goes to the server the
    // control connection is connected to, and the user is told.
    cli.SetPassiveMode(true);
    testsupport::scriptPassiveStore(srv, "a.bin", "150 Ok to send",
                                    "227 Entering Passive Mode (10,0,0,5,%1)");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    EXPECT_TRUE(cli.notices().contains(
        "! PASV reply names 10.0.0.5, ignored: data connection goes to 127.0.0.1"))
        << cli.displays.join('\n').toStdString();
}

TEST_F(FtpDataConnection, PassiveReplyNamingTheServerGivesNoNotice) {
    cli.SetPassiveMode(true);
    testsupport::scriptPassiveStore(srv, "a.bin", "150 Ok to send");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0);
    for (const QString& n : cli.notices()) EXPECT_FALSE(n.contains("PASV")) << n.toStdString();
}

TEST_F(FtpDataConnection, ThroughAProxyTheRepliesAddressIsKept) {
    // The proxy makes the data connection, so the address the server named is the one.
    cli.SetConnectionType(ftpProxy);
    EXPECT_EQ(cli.PassiveDataAddress("10.0.0.5"), "10.0.0.5");
    EXPECT_TRUE(cli.notices().isEmpty());
}

// The replies a passive port step can get. A 227 in any form that holds six numbers
// leads to the data port; any other code ends the transfer with it; a 227 without a
// readable address ends it with 425. The control connection stays in step throughout,
// so the next transfer works.
struct PortStepCase {
    const char* name;
    const char* reply;  // %1 becomes the data port as "p1,p2" when it is a template
    bool opensDataPort;
    int code;  // the transfer's result
    const char* errorMessage;
};

void PrintTo(const PortStepCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpPortStepReply : public FtpDataConnection,
                         public ::testing::WithParamInterface<PortStepCase> {};

TEST_P(FtpPortStepReply, EndsTheTransferAsTheReplySaysAndKeepsTheSession) {
    const PortStepCase& c = GetParam();
    cli.SetPassiveMode(true);
    if (c.opensDataPort) {
        testsupport::scriptPassiveStore(srv, "a.bin", "150 Ok to send", c.reply);
    } else {
        srv.expect("PASV").reply(c.reply);
    }
    testsupport::scriptPassiveStore(srv, "b.bin", "150 Ok to send");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, c.code) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.ErrorMessage().toStdString(), c.errorMessage);
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_TRUE(cli.Connected());
    EXPECT_EQ(srv.received().contains("STOR a.bin"), c.code == 0);

    cli.SetHostFileName("b.bin");
    ASSERT_TRUE(put(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    EXPECT_TRUE(srv.finished()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpPortStepReply,
    ::testing::Values(
        PortStepCase{"Usual", "227 Entering Passive Mode (127,0,0,1,%1)", true, 0, ""},
        PortStepCase{"TrailingDot", "227 Entering Passive Mode (127,0,0,1,%1).", true, 0, ""},
        PortStepCase{"NoParentheses", "227 Entering Passive Mode 127,0,0,1,%1", true, 0, ""},
        PortStepCase{"EqualsSign", "227 =127,0,0,1,%1", true, 0, ""},
        PortStepCase{"UnclosedParenthesis", "227 Passive (127,0,0,1,%1", true, 0, ""},
        PortStepCase{"CommandOk", "200 PASV fine", false, 200, "200 PASV fine"},
        PortStepCase{"Refused", "500 PASV not understood", false, 500, "500 PASV not understood"},
        PortStepCase{"NotLoggedIn", "530 Please login", false, 530, "530 Please login"},
        PortStepCase{"NoNumbers", "227 Entering Passive Mode", false, 425,
                     "425 Unreadable address in the PASV reply: 227 Entering Passive Mode"},
        PortStepCase{"Letters", "227 Entering Passive Mode (a,b,c,d,x,y)", false, 425,
                     "425 Unreadable address in the PASV reply: 227 Entering Passive Mode "
                     "(a,b,c,d,x,y)"},
        PortStepCase{"TooFewNumbers", "227 Passive 127,0,0,1", false, 425,
                     "425 Unreadable address in the PASV reply: 227 Passive 127,0,0,1"},
        PortStepCase{"NumberBeyondAByte", "227 Passive 127,0,0,1,4,300", false, 425,
                     "425 Unreadable address in the PASV reply: 227 Passive 127,0,0,1,4,300"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpDataConnection, RefusedPassiveConnectEndsWith550) {
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv().closeDataListener();
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 550);
    EXPECT_EQ(cli.ErrorMessage(), "Unable to establish data connection, error #10061");
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);
    EXPECT_TRUE(cli.Connected());  // only the data connection failed
    // The file was opened before the connect; a failed upload does not keep it (and its
    // lock) open until the next one.
    EXPECT_FALSE(cli.FLocalStream);
}

// ---- active mode: the listener and its port range ----

// Fixed port ranges are shared by every test process that runs at the same time, so a
// range test holds this lock from choosing its ports until it is done; and the ports are
// taken below the kernel's ephemeral range (32768 and up), where no outgoing connection
// of another test can take one in between.
class PortRangeLock {
  public:
    PortRangeLock() {
        const QByteArray path = QDir::temp().filePath("quillon-test-port-range.lock").toLocal8Bit();
        FFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (FFd >= 0) ::flock(FFd, LOCK_EX);
    }
    ~PortRangeLock() {
        if (FFd >= 0) ::close(FFd);  // releases the lock
    }
    PortRangeLock(const PortRangeLock&) = delete;
    PortRangeLock& operator=(const PortRangeLock&) = delete;

  private:
    int FFd = -1;
};

// The first of `count` consecutive ports that nothing listens on now.
quint16 freePortRun(int count) {
    constexpr int kFirst = 20000;
    constexpr int kEnd = 32000;
    for (int base = kFirst; base + count < kEnd; base += count) {
        std::vector<std::unique_ptr<QTcpServer>> held;
        for (int i = 0; i < count; ++i) {
            auto probe = std::make_unique<QTcpServer>();
            if (!probe->listen(QHostAddress::Any, static_cast<quint16>(base + i))) break;
            held.push_back(std::move(probe));
        }
        if (static_cast<int>(held.size()) == count) return static_cast<quint16>(base);
    }
    return 0;
}

class FtpDataPortRange : public FtpDataConnection {
  protected:
    void SetUp() override {
        FtpDataConnection::SetUp();
        cli.SetLocalFileName(files.write("empty.bin", {}));
        cli.SetHostFileName("empty.bin");
        portLock = std::make_unique<PortRangeLock>();
        base = freePortRun(3);
        ASSERT_NE(base, 0);
        cli.SetDataPortRangeStart(base);
        cli.SetDataPortRangeEnd(base + 2);
    }
    // One active upload of the empty file; the port the client announced.
    void scriptUpload() {
        srv.expectPort()
            .reply("200 PORT command successful")
            .expect("STOR empty.bin")
            .connectData()
            .reply("150 Ok to send")
            .awaitDataClose()
            .reply("226 Transfer complete");
    }
    std::unique_ptr<PortRangeLock> portLock;
    quint16 base = 0;
};

// Each active upload takes the next port of the range; one that another listener holds
// is passed over, and the search wraps past the end at most once (base+2 is followed by
// base).
struct PortTurnCase {
    const char* name;
    int heldOffset;           // the port of the range another listener holds; -1: none
    QList<int> offsetsTaken;  // each upload's port, counted from the range's start
};

void PrintTo(const PortTurnCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpDataPortTurns : public FtpDataPortRange,
                         public ::testing::WithParamInterface<PortTurnCase> {};

TEST_P(FtpDataPortTurns, EachUploadTakesTheNextFreePortOfTheRange) {
    const PortTurnCase& c = GetParam();
    QTcpServer holder;
    if (c.heldOffset >= 0) {
        ASSERT_TRUE(holder.listen(QHostAddress::Any, static_cast<quint16>(base + c.heldOffset)));
    }
    const qsizetype uploads = c.offsetsTaken.size();
    for (qsizetype i = 0; i < uploads; ++i) scriptUpload();
    ASSERT_TRUE(login()) << srv.report();
    QList<quint16> used;
    for (qsizetype i = 0; i < uploads; ++i) {
        ASSERT_TRUE(put(static_cast<int>(2 + i))) << srv.report();
        ASSERT_EQ(cli.reports.last().code, 0) << cli.ErrorMessage().toStdString();
        used << srv.portPort();
    }
    QList<quint16> expected;
    for (const int offset : c.offsetsTaken) expected << static_cast<quint16>(base + offset);
    EXPECT_EQ(used, expected);
    EXPECT_TRUE(cli.errors.isEmpty()) << cli.errors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Turns, FtpDataPortTurns,
    ::testing::Values(PortTurnCase{"SuccessiveUploadsCycleThroughTheRange", -1, {0, 1, 2, 0}},
                      PortTurnCase{"APortInUseIsSkipped", 1, {0, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpDataPortRange, EveryPortInUseIsAUsageErrorAndPutAsyncRaises) {
    cli.SetDataPortRangeEnd(base);  // a range of one port
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, base));
    ASSERT_TRUE(login()) << srv.report();
    try {
        cli.PutAsync();
        FAIL() << "PutAsync did not raise";
    } catch (const FtpException& e) {
        EXPECT_EQ(e.message(), "Socket Error 10048");
    }
    EXPECT_EQ(cli.errors, QStringList{"All ports in DataPortRange are in use"});
    testsupport::runEventsFor(50);
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw"}));  // no PORT
    EXPECT_EQ(cli.reports.size(), 1);
}

TEST_F(FtpDataPortRange, ReversedRangeIsRefusedBeforeAnythingIsSent) {
    cli.SetDataPortRangeStart(base + 2);
    cli.SetDataPortRangeEnd(base);
    ASSERT_TRUE(login()) << srv.report();
    EXPECT_NO_THROW(cli.PutAsync());
    EXPECT_EQ(cli.errors, QStringList{"DataPortRangeEnd must be greater than DataPortRangeStart"});
    testsupport::runEventsFor(50);
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw"}));
}

TEST_F(FtpDataPortRange, EqualBoundsAreARangeOfOnePort) {
    cli.SetDataPortRangeEnd(base);
    scriptUpload();
    scriptUpload();
    ASSERT_TRUE(login()) << srv.report();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(put(2 + i)) << srv.report();
        ASSERT_EQ(cli.reports.last().code, 0) << cli.ErrorMessage().toStdString();
        EXPECT_EQ(srv.portPort(), base);
    }
}

TEST_F(FtpDataConnection, WithoutARangeTheSystemChoosesAndThePortIsAnnounced) {
    srv.expectPort()
        .reply("200 PORT command successful")
        .expect("STOR a.bin")
        .connectData()
        .reply("150 Ok to send")
        .awaitDataClose()
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_NE(srv.portPort(), 0);
    // The control connection goes to 127.0.0.1, so that is the address announced.
    EXPECT_EQ(srv.portAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(srv.dataReceived().size(), 3000);
}

// ---- active mode: who may connect ----

// A connection the test makes to the client's data listener from a loopback address of
// its choice, standing for another host.
class Stranger {
  public:
    Stranger() = default;
    ~Stranger() {
        if (fd_ >= 0) ::close(fd_);
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    // False when the connection was refused (or could not be tried).
    bool connect(const char* from, const QHostAddress& to, quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(to.toIPv4Address());
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
               ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    // What the client sent until it ended the connection; false when it did not end it.
    bool readToEnd(QByteArray& got, int ms = 3000) {
        return waitUntil(
            [&] {
                char buf[4096];
                for (;;) {
                    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0) {
                        got.append(buf, static_cast<qsizetype>(n));
                        continue;
                    }
                    return n == 0 || errno != EAGAIN;
                }
            },
            ms);
    }

  private:
    int fd_ = -1;
};

// Connections reach the active listener before the server's own. Only the server's
// address is served; anyone else is turned away at once, shown, and the listener keeps
// waiting. The listener is bound to the address the control connection uses, so another
// local address does not even reach it.
struct DataPeerCase {
    const char* name;
    std::vector<const char*> strangers;  // source addresses, in the order they connect
    const char* target;                  // the address they connect to; null: the announced
    bool strangersConnect;
};

void PrintTo(const DataPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpActiveDataPeer : public FtpDataConnection,
                          public ::testing::WithParamInterface<DataPeerCase> {};

TEST_P(FtpActiveDataPeer, OnlyTheServerGetsTheFile) {
    const DataPeerCase& c = GetParam();
    std::vector<std::unique_ptr<Stranger>> strangers;
    std::vector<bool> connected;
    srv.expectPort()
        .reply("200 PORT command successful")
        .expect("STOR a.bin")
        .then([&] {
            const QHostAddress to = c.target ? QHostAddress(c.target) : srv.portAddress();
            for (const char* from : c.strangers) {
                strangers.push_back(std::make_unique<Stranger>());
                connected.push_back(strangers.back()->connect(from, to, srv.portPort()));
            }
        })
        .connectData()
        .reply("150 Ok to send")
        .awaitDataClose()
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);

    QStringList refusals;
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        EXPECT_EQ(connected[i], c.strangersConnect) << c.strangers[i];
        if (!connected[i]) continue;
        refusals << QStringLiteral("! Data connection from %1 refused").arg(c.strangers[i]);
        QByteArray got;
        EXPECT_TRUE(strangers[i]->readToEnd(got)) << "left open: " << c.strangers[i];
        EXPECT_TRUE(got.isEmpty()) << got.size() << " bytes went to " << c.strangers[i];
    }
    QStringList shown;
    for (const QString& n : cli.notices())
        if (n.startsWith("! Data connection from")) shown << n;
    EXPECT_EQ(shown, refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FtpActiveDataPeer,
    ::testing::Values(DataPeerCase{"OnlyTheServer", {}, nullptr, true},
                      DataPeerCase{"AnotherHostFirst", {"127.0.0.2"}, nullptr, true},
                      DataPeerCase{"TwoOtherHostsFirst", {"127.0.0.2", "127.0.0.3"}, nullptr, true},
                      // From the server's own address, but to another local address.
                      DataPeerCase{"AnotherLocalAddress", {"127.0.0.1"}, "127.0.0.2", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpDataConnection, RefusedPortCommandEndsTheRequestWithItsCode) {
    srv.expectPort().reply("500 PORT not understood");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 PORT not understood");
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);  // the listener is gone
}

}  // namespace
