// The asynchronous client against a real FTP server (pyftpdlib on loopback): a login,
// a directory change and a QUIT chained only through OnRequestDone, as an application
// drives the component, and the failures a real server gives.

#include <gtest/gtest.h>

#include <QDir>

#include "recording_ftp_client.h"
#include "support/peer_servers.h"

using namespace ftp;
using ftptest::RecordingFtpCli;
using testsupport::FtpPeer;
using testsupport::waitUntil;

namespace {

// Upper limit in milliseconds for one wait on the real server; a wait that runs out fails its test
// and, in most places, prints the server's log.
constexpr int kPeerWaitMs = 8000;

// SetUp only fills in the settings, so each test decides when to connect and can first change one
// of them, as the wrong password test does. The peer is declared before the client and therefore
// outlives it.
class FtpPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory must exist on the server before any CWD to it, or the request would end
        // with 550.
        ASSERT_TRUE(QDir(peer.home()).mkpath("incoming"));
        cli.SetHostName(peer.host());
        cli.SetPort(QString::number(peer.port()));
        cli.SetUserName(peer.user());
        cli.SetPassWord(peer.password());
    }

    FtpPeer peer;
    RecordingFtpCli cli;
};

// Login, CWD and QUIT, each request started from the previous one's OnRequestDone.
TEST_F(FtpPeerTest, LoginChangeDirectoryAndQuitByChaining) {
    cli.SetHostDirName("incoming");
    bool finished = false;
    // A non-zero code ends the wait at once, so a failed step shows up as a wrong number of
    // reports instead of a timeout.
    cli.chain = [&](TFtpRequest rq, std::uint16_t code) {
        if (code != 0) {
            finished = true;
            return;
        }
        switch (rq) {
            case ftpConnectAsync:
                cli.CwdAsync();
                break;
            case ftpCwdAsync:
                cli.QuitAsync();
                break;
            // Reached by the report of QUIT, the last link of the chain.
            default:
                finished = true;
                break;
        }
    };
    cli.ConnectAsync();
    ASSERT_TRUE(waitUntil([&] { return finished; }, kPeerWaitMs)) << peer.log().toStdString();

    // Fatal on purpose, since the loop below indexes three reports.
    ASSERT_EQ(cli.reports.size(), 3) << cli.ErrorMessage().toStdString();
    const TFtpRequest order[] = {ftpConnectAsync, ftpCwdAsync, ftpQuitAsync};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cli.reports[i].rq, order[i]);
        EXPECT_EQ(cli.reports[i].code, 0);
        // The component must already be ready inside the callback, because the next request is
        // started from there.
        EXPECT_EQ(cli.reports[i].stateWhenFired, fssReady);
    }
    // The directory was given as a relative name, while the result is the absolute path.
    EXPECT_EQ(cli.PathResult(), "/incoming");
    EXPECT_EQ(cli.ReplyCode(), 221);
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_TRUE(cli.displays.contains("> PASS ***"));
    for (const QString& line : cli.displays)
        EXPECT_FALSE(line.contains(peer.password())) << line.toStdString();
}

TEST_F(FtpPeerTest, WrongPasswordIs530) {
    cli.SetPassWord("not-the-password");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1, kPeerWaitMs)) << peer.log().toStdString();
    EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
    EXPECT_EQ(cli.reports[0].code, 530);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("530 ")) << cli.ErrorMessage().toStdString();
}

TEST_F(FtpPeerTest, MissingDirectoryIs550AndTheSessionGoesOn) {
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1, kPeerWaitMs));
    ASSERT_EQ(cli.reports[0].code, 0);
    cli.SetHostDirName("no-such-dir");
    cli.CwdAsync();
    // The count is the total since the test began, so the second request waits for 2 and the third
    // for 3.
    ASSERT_TRUE(cli.waitReports(2, kPeerWaitMs));
    EXPECT_EQ(cli.reports[1].code, 550);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("550 ")) << cli.ErrorMessage().toStdString();
    cli.SetHostDirName("incoming");
    cli.CwdAsync();
    ASSERT_TRUE(cli.waitReports(3, kPeerWaitMs));
    EXPECT_EQ(cli.reports[2].code, 0);
    // A request that succeeds clears the message left by the 550.
    EXPECT_EQ(cli.ErrorMessage(), QString());
}

TEST_F(FtpPeerTest, SystemSequenceKeepsTheSystReplyAfterQuit) {
    cli.SystemAsync();
    ASSERT_TRUE(cli.waitReports(1, kPeerWaitMs)) << peer.log().toStdString();
    EXPECT_EQ(cli.reports[0].rq, ftpSystemAsync);
    EXPECT_EQ(cli.reports[0].code, 0);
    // QUIT was answered after SYST, yet the 215 is what remains.
    EXPECT_EQ(cli.ReplyCode(), 215);
    EXPECT_TRUE(cli.ReplyLine().startsWith("215 "));
    EXPECT_FALSE(cli.Connected());
}

}  // namespace
