// The single commands against a real FTP server (pyftpdlib on loopback) through the
// blocking calls: what a real server's replies leave in the result fields, and what the
// commands do to the files it keeps.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include "ftp_peer_session.h"
#include "support/file_bytes.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::SyncCli;
using testsupport::FtpPeer;

namespace {

// 2024-01-02 03:04:05 UTC, as a date-time and as the file system has it.
constexpr double kJan2 = 45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0;
QDateTime jan2() {
    return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
}

class FtpCommandsPeer : public ::testing::Test {
  protected:
    void SetUp() override { ftptest::logInToPeer(cli, peer, true); }
    void TearDown() override { cli.Quit(); }

    // Runs a blocking call and says why it failed.
    void ok(bool (TFtpClient::*call)(), const char* what) {
        EXPECT_TRUE((cli.*call)()) << what << ": " << cli.ErrorMessage().toStdString() << "\n"
                                   << peer.log().toStdString();
    }

    FtpPeer peer;
    SyncCli cli;
    LocalFiles files;
};

TEST_F(FtpCommandsPeer, QueriesAndFileManagementOnARealServer) {
    const QByteArray bytes = randomBytes(5000, 4);
    ASSERT_TRUE(peer.writeFile("data.bin", bytes));
    {
        QFile f(peer.filePath("data.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(jan2(), QFileDevice::FileModificationTime));
    }

    ok(&TFtpClient::Feat, "FEAT");
    const TFtpFeatures features = cli.ServerFeatures();
    for (TFtpFeature f : {featSize, featMdtm, featRestStream, featMlst})
        EXPECT_TRUE(features.contains(f)) << toString(f);
    EXPECT_TRUE(cli.FeatMlstFacts().contains("size")) << cli.FeatMlstFacts().toStdString();

    ok(&TFtpClient::Pwd, "PWD");
    EXPECT_EQ(cli.PathResult(), "/");
    cli.SetHostFileName("data.bin");
    ok(&TFtpClient::Size, "SIZE");
    EXPECT_EQ(cli.RemoteSize(), 5000);
    ok(&TFtpClient::Mdtm, "MDTM");
    EXPECT_NEAR(cli.RemoteFileTime(), kJan2, 0.5 / 86400.0);
    ok(&TFtpClient::Mlst, "MLST");
    EXPECT_TRUE(cli.MlstFacts().contains("size=5000;")) << cli.MlstFacts().toStdString();

    // The time goes back to the server: a day later, to the second.
    cli.SetRemoteFileTime(kJan2 + 1);
    ok(&TFtpClient::Mfmt, "MFMT");
    EXPECT_EQ(QFileInfo(peer.filePath("data.bin")).lastModified().toUTC(), jan2().addDays(1));

    cli.SetHostFileName("sub");
    ok(&TFtpClient::Mkd, "MKD");
    EXPECT_EQ(cli.PathResult(), "/sub");
    cli.SetHostFileName("data.bin");
    cli.SetLocalFileName("sub/moved.bin");
    ok(&TFtpClient::Rename, "RNFR/RNTO");
    EXPECT_EQ(peer.readFile("sub/moved.bin"), bytes);
    EXPECT_FALSE(QFileInfo::exists(peer.filePath("data.bin")));

    // Gone files are refused, and the session goes on.
    EXPECT_FALSE(cli.Size());
    EXPECT_EQ(cli.ResultCode(), 550);
    EXPECT_EQ(cli.RemoteSize(), 0);

    cli.SetHostFileName("sub/moved.bin");
    ok(&TFtpClient::Dele, "DELE");
    cli.SetHostFileName("sub");
    ok(&TFtpClient::Rmd, "RMD");
    EXPECT_FALSE(QFileInfo::exists(peer.filePath("sub")));
    EXPECT_TRUE(cli.Connected());
}

// An upload cut short goes on where the server's copy ends: REST with the offset the
// caller names, then STOR of the rest. The server's part differs from the local file's
// beginning, so a whole upload in place of the restart would show.
TEST_F(FtpCommandsPeer, RestartedUploadCompletesTheServersCopy) {
    const QByteArray bytes = randomBytes(300 * 1024 + 7, 5);
    const QByteArray serverPart(bytes.size() / 2, 'x');
    ASSERT_TRUE(peer.writeFile("half.bin", serverPart));
    cli.SetHostFileName("half.bin");
    ok(&TFtpClient::Size, "SIZE");
    cli.SetResumeAt(cli.RemoteSize());
    cli.SetLocalFileName(files.write("half.bin", bytes));
    EXPECT_TRUE(cli.RunAndWait(&TCustomFtpCli::RestPutAsync))
        << cli.ErrorMessage().toStdString() << peer.log().toStdString();
    EXPECT_TRUE(cli.displays.contains(QStringLiteral("> REST %1").arg(serverPart.size())));
    EXPECT_EQ(peer.readFile("half.bin"), serverPart + bytes.mid(serverPart.size()));
}

// The blocking Rest() before Get() or Put(): the server keeps the position across the
// transfer's own PASV, and so does the client. A 100,000-byte file of which 40,000 are
// on the other side comes out whole, not as its tail (Get) or with the whole file
// appended at the offset (Put).
TEST_F(FtpCommandsPeer, RestThenGetOrPutCompletesTheFile) {
    const QByteArray bytes = randomBytes(100000, 6);
    constexpr int kHave = 40000;

    ASSERT_TRUE(peer.writeFile("down.bin", bytes));
    const QString local = files.write("down.bin", bytes.left(kHave));
    cli.SetHostFileName("down.bin");
    cli.SetLocalFileName(local);
    ok(&TFtpClient::Rest, "REST");
    ok(&TFtpClient::Get, "RETR");
    EXPECT_EQ(cli.ResultCode(), 0);
    EXPECT_TRUE(testsupport::fileBytes(local) == bytes) << testsupport::fileBytes(local).size();

    ASSERT_TRUE(peer.writeFile("up.bin", bytes.left(kHave)));
    cli.SetHostFileName("up.bin");
    cli.SetLocalFileName(files.write("up.bin", bytes));
    cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SetResumeAt(kHave);
    ok(&TFtpClient::Rest, "REST");
    EXPECT_TRUE(cli.displays.contains(QStringLiteral("> REST %1").arg(kHave)));
    ok(&TFtpClient::Put, "STOR");
    EXPECT_TRUE(peer.readFile("up.bin") == bytes) << peer.readFile("up.bin").size();
}

// A REST no transfer used, then another command: the server keeps the position until
// its next RETR or STOR, so the client clears it before a whole transfer. Without that
// the server would send the tail (which the client would take for the whole file) or
// store the whole file at the offset.
TEST_F(FtpCommandsPeer, ARestDroppedByAnotherCommandIsClearedOnTheServer) {
    const QByteArray bytes = randomBytes(100000, 7);
    constexpr int kHave = 40000;
    ASSERT_TRUE(peer.writeFile("whole.bin", bytes));
    const QString local = files.write("whole.bin", bytes.left(kHave));
    cli.SetHostFileName("whole.bin");
    cli.SetLocalFileName(local);

    ok(&TFtpClient::Rest, "REST");
    ok(&TFtpClient::Pwd, "PWD");
    ok(&TFtpClient::Get, "RETR");
    EXPECT_TRUE(cli.displays.contains("> REST 0"));
    EXPECT_TRUE(testsupport::fileBytes(local) == bytes) << testsupport::fileBytes(local).size();

    ok(&TFtpClient::Rest, "REST");
    ok(&TFtpClient::Pwd, "PWD");
    cli.SetHostFileName("copy.bin");
    ok(&TFtpClient::Put, "STOR");
    EXPECT_TRUE(peer.readFile("copy.bin") == bytes) << peer.readFile("copy.bin").size();
}

}  // namespace
