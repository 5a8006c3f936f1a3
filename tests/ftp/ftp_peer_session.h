#pragma once
// The fixture of the tests against a real FTP server (pyftpdlib on loopback): a
// synchronous client logged in before each test, passive or active by the test's
// parameter, in binary type, and a directory of local files.

#include <gtest/gtest.h>

#include <QString>

#include "support/peer_servers.h"
#include "upload_test_support.h"

namespace ftptest {

template <class Cli = SyncCli>
class FtpPeerSession : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        cli.SetHostName(peer.host());
        cli.SetPort(QString::number(peer.port()));
        cli.SetUserName(peer.user());
        cli.SetPassWord(peer.password());
        cli.SetPassiveMode(GetParam());
        ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString() << peer.log().toStdString();
        // pyftpdlib starts in ASCII and would convert line ends both ways.
        ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync));
    }
    void TearDown() override { cli.Quit(); }

    testsupport::FtpPeer peer;
    Cli cli;
    LocalFiles files;
};

}  // namespace ftptest
