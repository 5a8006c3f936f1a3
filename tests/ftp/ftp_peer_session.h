#pragma once
// The tests against a real FTP server (pyftpdlib on loopback): a synchronous client
// logged in before each test, in binary type, and a directory of local files.

#include <gtest/gtest.h>

#include <QString>

#include "support/peer_servers.h"
#include "upload_test_support.h"

namespace ftptest {

// Logs the client in to the peer and sets binary type: pyftpdlib starts in ASCII, where
// it would convert line ends both ways, count no sizes and restart no uploads.
template <class Cli>
void logInToPeer(Cli& cli, testsupport::FtpPeer& peer, bool passive) {
    cli.SetHostName(peer.host());
    cli.SetPort(QString::number(peer.port()));
    cli.SetUserName(peer.user());
    cli.SetPassWord(peer.password());
    cli.SetPassiveMode(passive);
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString() << peer.log().toStdString();
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync));
}

// Passive or active by the test's parameter.
template <class Cli = SyncCli>
class FtpPeerSession : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { logInToPeer(cli, peer, GetParam()); }
    void TearDown() override { cli.Quit(); }

    testsupport::FtpPeer peer;
    Cli cli;
    LocalFiles files;
};

}  // namespace ftptest
