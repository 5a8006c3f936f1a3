// Uploads to a real FTP server (pyftpdlib on loopback) through the synchronous client,
// as the batch makes them: files of random bytes, passive and active, byte for byte.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "ftp_peer_session.h"

using namespace ftp;
using ftptest::randomBytes;

namespace {

class FtpUploadPeer : public ftptest::FtpPeerSession<> {
  protected:
    bool put(const QString& name, const QByteArray& bytes) {
        cli.SetLocalFileName(files.write(name, bytes));
        cli.SetHostFileName(name);
        return cli.Put();
    }
};

TEST_P(FtpUploadPeer, RandomBinaryFilesArriveByteForByte) {
    const QList<QPair<QString, QByteArray>> uploads = {
        {"empty.bin", {}},
        {"one.bin", randomBytes(1, 1)},
        {"block.bin", randomBytes(1460, 2)},
        {"crlf.bin", QByteArray("a\r\nb\rc\n\r\n\x00\xff", 11).repeated(500)},
        {"large.bin", randomBytes((1 << 20) + 17, 3)},
    };
    for (const auto& [name, bytes] : uploads) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(put(name, bytes)) << cli.ErrorMessage().toStdString();
        EXPECT_EQ(cli.ResultCode(), 0);
        EXPECT_EQ(peer.readFile(name), bytes);
    }
    EXPECT_EQ(cli.displays.filter("bytes received/sent in").size(), uploads.size());
}

TEST_P(FtpUploadPeer, RefusedStoreFailsThePut) {
    cli.SetLocalFileName(files.write("a.bin", "data"));
    cli.SetHostFileName("missing-dir/a.bin");
    EXPECT_FALSE(cli.Put());
    EXPECT_EQ(cli.ResultCode(), 550) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.ErrorMessage().startsWith("550")) << cli.ErrorMessage().toStdString();
    // The session goes on: the next file arrives.
    EXPECT_TRUE(put("after.bin", "after"));
    EXPECT_EQ(peer.readFile("after.bin"), "after");
}

// pyftpdlib takes a reset data connection for the end of the file and answers 226. The
// upload the client cut short still fails; the next one, with its own 226, succeeds.
TEST_P(FtpUploadPeer, AfterAResetAnswered226TheNextUploadStandsOnItsOwn) {
    cli.SetStorBehindPasv(true);
    cli.SetSendBlockSize(65536);
    // The cut comes once the server has stored a part: a connection reset before the
    // server took it would never be answered at all. The file is larger than the
    // kernel's buffers hold, so the upload is still sending then.
    const QString stored = QDir(peer.home()).filePath("cut.bin");
    cli.OnProgress = [&](TCustomFtpCli*, std::int32_t, bool& abort) {
        abort = cli.HostFileName() == "cut.bin" && QFileInfo(stored).size() > 0;
    };
    const QByteArray whole = randomBytes(32 << 20, 6);
    EXPECT_FALSE(put("cut.bin", whole));
    EXPECT_EQ(cli.ResultCode(), 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Upload incomplete: abort requested");
    EXPECT_TRUE(cli.ReplyLine().startsWith("226 ")) << cli.ReplyLine().toStdString();
    EXPECT_LT(peer.readFile("cut.bin").size(), whole.size());

    const QByteArray next = randomBytes(300000, 7);
    ASSERT_TRUE(put("next.bin", next)) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.ErrorMessage().isEmpty()) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(peer.readFile("next.bin"), next);
}

std::string md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// The largest growth of the count from one progress event to the next.
std::int32_t largestStep(const QList<std::int32_t>& progress) {
    std::int32_t largest = 0;
    for (qsizetype i = 1; i < progress.size(); ++i)
        largest = std::max(largest, progress[i] - progress[i - 1]);
    return largest;
}

// The batch's block: every byte arrives, and each block is SendBlockSize, or with
// bandwidth control one sampling period's allowance when that is smaller.
TEST_P(FtpUploadPeer, LargeBlocksArriveWholeWithAndWithoutBandwidthControl) {
    struct Case {
        const char* name;
        bool bandwidthControl;
        std::int32_t block;
    };
    const Case cases[] = {
        {"plain", false, 65536},
        {"paced", true, 20000},  // 2,000,000 bytes a second in periods of 10 ms
    };
    cli.SetSendBlockSize(65536);
    cli.SetBandwidthLimit(2'000'000);
    cli.SetBandwidthSampling(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli.SetOptions(c.bandwidthControl ? TFtpOptions{ftpAcceptLF, ftpBandwidthControl}
                                          : TFtpOptions{ftpAcceptLF});
        cli.progress.clear();
        const QByteArray bytes = randomBytes((1 << 20) + 17, 4);
        const QString name = QString::fromLatin1(c.name) + ".bin";
        ASSERT_TRUE(put(name, bytes)) << cli.ErrorMessage().toStdString();
        EXPECT_EQ(md5(peer.readFile(name)), md5(bytes));
        EXPECT_EQ(largestStep(cli.progress), c.block);
        EXPECT_EQ(cli.progress.last(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpUploadPeer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

}  // namespace
