// Downloads and listings from real FTP servers through the synchronous client:
// pyftpdlib (files uploaded first, then fetched back) and vsftpd where it can run,
// passive and active, byte for byte, whole and resumed.

#include <gtest/gtest.h>

#include <QDir>

#include "ftp_peer_session.h"
#include "support/file_bytes.h"
#include "support/vsftpd_peer.h"
#include "support/wait_until.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::SyncCli;
using testsupport::fileBytes;
using testsupport::VsftpdPeer;
using testsupport::writeFileBytes;

namespace {

// Files of the kinds that break a careless transfer: none, one byte, line ends of every
// sort, and more than a receive buffer of random bytes.
const QList<QPair<QString, QByteArray>>& sampleFiles() {
    static const QList<QPair<QString, QByteArray>> files = {
        {"empty.bin", {}},
        {"one.bin", randomBytes(1, 21)},
        {"crlf.bin", QByteArray("a\r\nb\rc\n\r\n\x00\xff", 11).repeated(500)},
        {"large.bin", randomBytes((3 << 20) + 17, 22)},
    };
    return files;
}

class ListingCli : public SyncCli {
  public:
    ListingCli() {
        OnDisplayFile = [this](TCustomFtpCli*, QString& line) { fileLines << line; };
    }
    QStringList fileLines;
};

class FtpDownloadPeer : public ftptest::FtpPeerSession<ListingCli> {
  protected:
    bool get(const QString& remote, const QString& local) {
        cli.SetHostFileName(remote);
        cli.SetLocalFileName(local);
        return cli.Get();
    }
};

TEST_P(FtpDownloadPeer, UploadedFilesComeBackByteForByte) {
    for (const auto& [name, bytes] : sampleFiles()) {
        SCOPED_TRACE(name.toStdString());
        cli.SetLocalFileName(files.write(name, bytes));
        cli.SetHostFileName(name);
        ASSERT_TRUE(cli.Put()) << cli.ErrorMessage().toStdString();
        // Fetched over an existing local file of other contents.
        const QString back = files.write("back-" + name, "old contents");
        ASSERT_TRUE(get(name, back)) << cli.ErrorMessage().toStdString();
        EXPECT_EQ(cli.ResultCode(), 0);
        EXPECT_EQ(fileBytes(back), bytes);
    }
    EXPECT_EQ(cli.displays.filter("bytes received/sent in").size(), 2 * sampleFiles().size());
}

TEST_P(FtpDownloadPeer, MissingRemoteFileFailsAndTheSessionGoesOn) {
    const QString local = files.write("keep.bin", "precious");
    EXPECT_FALSE(get("no-such-file.bin", local));
    EXPECT_EQ(cli.ResultCode(), 550) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(local), "precious");
    ASSERT_TRUE(peer.writeFile("there.bin", "there"));
    EXPECT_TRUE(get("there.bin", local)) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(local), "there");
}

TEST_P(FtpDownloadPeer, ResumedDownloadOfAFileCutInHalfCompletesIt) {
    // An odd size, cut one byte past the middle: an offset off by one shows in the bytes.
    const QByteArray bytes = randomBytes((1 << 20) + 333, 23);
    const int kept = bytes.size() / 2 + 1;
    ASSERT_TRUE(peer.writeFile("cut.bin", bytes));
    const QString local = files.write("cut.bin", bytes.left(kept));
    cli.SetHostFileName("cut.bin");
    cli.SetLocalFileName(local);
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::RestGetAsync)) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.displays.contains(QString("> REST %1").arg(kept)));
    // Only the missing part came over the wire.
    EXPECT_EQ(
        cli.displays.filter(QString("%1 bytes received/sent in").arg(bytes.size() - kept)).size(),
        1);
    EXPECT_EQ(fileBytes(local), bytes);
}

// ABOR while the data flows (held back by bandwidth control, so it is still flowing):
// the server's 426 and its answer to the ABOR are both read, the file stays as it was,
// and the next download gets its own replies.
TEST_P(FtpDownloadPeer, AbortDuringADownloadKeepsTheFileAndTheSessionInStep) {
    ASSERT_TRUE(peer.writeFile("slow.bin", randomBytes(4 << 20, 25)));
    const QString local = files.write("slow.bin", "precious");
    cli.SetOptions(cli.Options() | TFtpOptions{ftpBandwidthControl});
    cli.SetBandwidthLimit(256 * 1024);
    cli.SetHostFileName("slow.bin");
    cli.SetLocalFileName(local);
    cli.GetAsync();
    ASSERT_TRUE(testsupport::waitUntil([&] { return cli.progress.size() >= 2; }))
        << peer.log().toStdString();
    cli.AbortXferAsync();
    ASSERT_TRUE(testsupport::waitUntil([&] { return cli.State() == fssReady; }, ftptest::kWaitMs))
        << peer.log().toStdString();
    EXPECT_EQ(cli.ResultCode(), 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Download incomplete: aborted");
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(QDir(files.path(".")).entryList(QDir::Files | QDir::Hidden), QStringList{"slow.bin"});

    TFtpOptions options = cli.Options();
    options.erase(ftpBandwidthControl);
    cli.SetOptions(options);
    ASSERT_TRUE(peer.writeFile("small.bin", "small"));
    EXPECT_TRUE(get("small.bin", local)) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(local), "small");
}

TEST_P(FtpDownloadPeer, ListNlstAndMlsdOfADirectory) {
    ASSERT_TRUE(QDir(peer.home()).mkpath("pub"));
    ASSERT_TRUE(peer.writeFile("pub/alpha.txt", "12345"));
    ASSERT_TRUE(peer.writeFile("pub/beta.bin", randomBytes(3000)));
    cli.SetHostFileName("pub");

    cli.SetDisplayFileFlag(true);
    ASSERT_TRUE(cli.Dir()) << cli.ErrorMessage().toStdString();
    ASSERT_EQ(cli.fileLines.size(), 2) << cli.fileLines.join('\n').toStdString();
    EXPECT_TRUE(cli.fileLines[0].endsWith(" alpha.txt")) << cli.fileLines[0].toStdString();
    EXPECT_TRUE(cli.fileLines[0].contains(" 5 ")) << cli.fileLines[0].toStdString();
    EXPECT_TRUE(cli.fileLines[1].endsWith(" beta.bin")) << cli.fileLines[1].toStdString();

    cli.fileLines.clear();
    ASSERT_TRUE(cli.Ls()) << cli.ErrorMessage().toStdString();
    QStringList names = cli.fileLines;
    for (QString& n : names) n = n.section('/', -1);
    names.sort();
    EXPECT_EQ(names, (QStringList{"alpha.txt", "beta.bin"}));

    // MLSD into a local file: one fact line per entry, the size among the facts.
    cli.SetDisplayFileFlag(false);
    const QString mlsd = files.path("mlsd.txt");
    cli.SetLocalFileName(mlsd);
    ASSERT_TRUE(cli.Mlsd()) << cli.ErrorMessage().toStdString();
    const QByteArray facts = fileBytes(mlsd);
    EXPECT_TRUE(facts.contains("size=5;")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("; alpha.txt\r\n")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("size=3000;")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("; beta.bin\r\n")) << facts.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpDownloadPeer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// vsftpd serves what the test puts in its anonymous root.
class FtpDownloadVsftpd : public ::testing::TestWithParam<bool> {};

TEST_P(FtpDownloadVsftpd, FilesAndListingComeWhole) {
    if (const QString why = VsftpdPeer::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    VsftpdPeer vsftpd;
    ASSERT_TRUE(vsftpd.started()) << vsftpd.log().toStdString();
    for (const auto& [name, bytes] : sampleFiles())
        ASSERT_TRUE(writeFileBytes(QDir(vsftpd.anonymousRoot()).filePath(name), bytes));

    ListingCli cli;
    LocalFiles files;
    cli.SetHostName(vsftpd.host());
    cli.SetPort(QString::number(vsftpd.port()));
    cli.SetUserName("anonymous");
    cli.SetPassiveMode(GetParam());
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync));
    for (const auto& [name, bytes] : sampleFiles()) {
        SCOPED_TRACE(name.toStdString());
        cli.SetHostFileName(name);
        cli.SetLocalFileName(files.path(name));
        ASSERT_TRUE(cli.Get()) << cli.ErrorMessage().toStdString();
        EXPECT_EQ(fileBytes(files.path(name)), bytes);
    }
    // The second half of the large file, after the first.
    const QByteArray& large = sampleFiles().last().second;
    const QString cut = files.write("cut.bin", large.left(large.size() / 2));
    cli.SetHostFileName("large.bin");
    cli.SetLocalFileName(cut);
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::RestGetAsync)) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.displays.contains(QString("> REST %1").arg(large.size() / 2)));
    EXPECT_EQ(fileBytes(cut), large);

    cli.SetHostFileName("");
    cli.SetDisplayFileFlag(true);
    ASSERT_TRUE(cli.Ls()) << cli.ErrorMessage().toStdString();
    cli.fileLines.sort();
    EXPECT_EQ(cli.fileLines, (QStringList{"crlf.bin", "empty.bin", "large.bin", "one.bin"}));
    cli.Quit();
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpDownloadVsftpd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

}  // namespace
