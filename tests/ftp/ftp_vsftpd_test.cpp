// The client against a real vsftpd: servers that complete the login on USER, as vsftpd
// does for anonymous users when it asks no password of them.

#include <gtest/gtest.h>

#include "recording_ftp_client.h"
#include "support/vsftpd_peer.h"

using namespace ftp;
using ftptest::RecordingFtpCli;
using testsupport::VsftpdPeer;

namespace {

constexpr int kPeerWaitMs = 8000;

TEST(FtpVsftpd, AnonymousLoginCompletedByUserAloneSucceedsWithoutAccount) {
    if (const QString why = VsftpdPeer::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    VsftpdPeer vsftpd;
    ASSERT_TRUE(vsftpd.started()) << vsftpd.log().toStdString();

    RecordingFtpCli cli;
    cli.SetHostName(vsftpd.host());
    cli.SetPort(QString::number(vsftpd.port()));
    cli.SetUserName("anonymous");
    cli.SetHostDirName("/");
    // Each report starts the next request: connect with code 0 leads to CWD, and CWD leads to QUIT
    // whatever its code. A failed connect issues nothing further, so the chain ends there.
    cli.chain = [&](TFtpRequest rq, std::uint16_t code) {
        if (rq == ftpConnectAsync && code == 0) cli.CwdAsync();
        if (rq == ftpCwdAsync) cli.QuitAsync();
    };
    cli.ConnectAsync();
    // Three reports are one each for connect, CWD and QUIT.
    ASSERT_TRUE(cli.waitReports(3, kPeerWaitMs))
        << cli.errors.join('|').toStdString() << vsftpd.log().toStdString();

    EXPECT_TRUE(cli.errors.isEmpty()) << cli.errors.join('|').toStdString();
    // Fatal on mismatch, because the checks below index reports 0 to 2.
    ASSERT_EQ(cli.reports.size(), 3);
    EXPECT_EQ(cli.reports[0].rq, ftpConnectAsync);
    EXPECT_EQ(cli.reports[0].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.reports[1].rq, ftpCwdAsync);
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.reports[2].rq, ftpQuitAsync);
    EXPECT_EQ(cli.reports[2].code, 0);
    // The exact list proves that neither PASS nor ACCT followed USER; an extra command anywhere in
    // the session would also break the match.
    EXPECT_EQ(cli.sentLines(), (QStringList{"USER anonymous", "CWD /", "QUIT"}));
    // Reply 230 confirms the server itself completed the login.
    EXPECT_TRUE(cli.displays.contains("< 230 Login successful."))
        << cli.displays.join('\n').toStdString();
}

}  // namespace
