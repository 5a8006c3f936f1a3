// The data connection of an upload against the scripted server: PASV and PORT, the
// address a passive connection goes to, the listener's port range, and the failures of
// setting the connection up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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

class FtpDataConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        cli.useLogin(srv);
        ftptest::scriptLogin(srv);
        file = files.write("a.bin", ftptest::randomBytes(3000));
        cli.SetLocalFileName(file);
        cli.SetHostFileName("a.bin");
    }

    bool login() {
        cli.ConnectAsync();
        return cli.waitReports(1) && cli.reports[0].code == 0;
    }
    // Starts an upload and waits for its report (the n-th of the test).
    bool put(int n) {
        cli.PutAsync();
        return cli.waitReports(n, ftptest::kWaitMs);
    }

    ScriptedServer srv;
    UploadCli cli;
    LocalFiles files;
    QString file;
};

// ---- passive mode ----

TEST_F(FtpDataConnection, PassiveReplyNamingAnotherHostIsNotFollowed) {
    // The reply points at 10.0.0.5; the data connection still goes to the server the
    // control connection is connected to, and the user is told.
    cli.SetPassiveMode(true);
    srv.expect("PASV")
        .pasv("227 Entering Passive Mode (10,0,0,5,%1)")
        .expect("STOR a.bin")
        .acceptData()
        .reply("150 Ok to send")
        .awaitDataClose()
        .reply("226 Transfer complete");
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
    srv.expect("PASV")
        .pasv()
        .expect("STOR a.bin")
        .acceptData()
        .reply("150 Ok to send")
        .awaitDataClose()
        .reply("226 Transfer complete");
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

TEST_F(FtpDataConnection, UnreadablePassiveReplyEndsTheRequestAsAFailure) {
    // No parentheses: the port cannot be read. The control connection is dropped and
    // the request ends; it must not end as a success.
    cli.SetPassiveMode(true);
    srv.expect("PASV").reply("227 Entering Passive Mode 127,0,0,1,4,1");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_NE(cli.reports[1].code, 0);
    EXPECT_EQ(cli.ErrorMessage(), "426 EConvertError: '' is not a valid integer value");
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(srv.received().contains("STOR a.bin"));
}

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

TEST_F(FtpDataPortRange, SuccessiveUploadsCycleThroughTheRange) {
    for (int i = 0; i < 4; ++i) scriptUpload();
    ASSERT_TRUE(login()) << srv.report();
    QList<quint16> used;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(put(2 + i)) << srv.report();
        ASSERT_EQ(cli.reports.last().code, 0) << cli.ErrorMessage().toStdString();
        used << srv.portPort();
    }
    EXPECT_EQ(used, (QList<quint16>{base, quint16(base + 1), quint16(base + 2), base}));
}

TEST_F(FtpDataPortRange, APortInUseIsSkipped) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, base + 1));
    for (int i = 0; i < 3; ++i) scriptUpload();
    ASSERT_TRUE(login()) << srv.report();
    QList<quint16> used;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(put(2 + i)) << srv.report();
        ASSERT_EQ(cli.reports.last().code, 0) << cli.ErrorMessage().toStdString();
        used << srv.portPort();
    }
    // The search wraps past the end at most once: base+2 is followed by base.
    EXPECT_EQ(used, (QList<quint16>{base, quint16(base + 2), base}));
    EXPECT_TRUE(cli.errors.isEmpty()) << cli.errors.join('\n').toStdString();
}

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

TEST_F(FtpDataConnection, RefusedPortCommandEndsTheRequestWithItsCode) {
    srv.expectPort().reply("500 PORT not understood");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 500);
    EXPECT_EQ(cli.ErrorMessage(), "500 PORT not understood");
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);  // the listener is gone
}

}  // namespace
