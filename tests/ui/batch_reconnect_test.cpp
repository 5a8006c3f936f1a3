// Whole batches against pyftpdlib where the server changes under the run: it is killed
// and started again between two files on the same port (the batch logs in again and
// every file arrives), or a file is cut short on the server after its upload (the last
// look before the deletion finds it and keeps the local file).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTimer>

#include "batch_fixture.h"
#include "support/test_bytes.h"
#include "ui/status_window.h"

namespace batchtest {
namespace {

using testsupport::randomBytes;

const QString kSuccessLine = "FTP Transfers successfully completed at 14:03:07";
const QString kFailureLine = "FTP Transfers failed.  Error Log follows.";

TEST_F(BatchRun, AServerStartedAgainBetweenTwoFilesGetsEveryFile) {
    const QList<QPair<QString, QByteArray>> files = {{"a.bin", randomBytes(200 * 1024, 7)},
                                                     {"b.bin", randomBytes(70 * 1024, 8)},
                                                     {"c.txt", "c"}};
    for (const auto& [name, bytes] : files) writeLocal(name, bytes);
    cfg.SetDeleteLocalFiles(true);
    // When b.bin's PASV is about to go out, the server dies with every session; it comes
    // back while the batch waits before its reconnect.
    int pasvCount = 0;
    adjustFtpClient = [&](ftp::TFtpClient& client) {
        client.OnCommand = [&](ftp::TCustomFtpCli*, QString& cmd) {
            if (cmd != "PASV" || ++pasvCount != 2) return;
            ftp->kill();
            QTimer::singleShot(0, [&] { ftp->startAgain(); });
        };
    };
    run();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(ftp->readFile("upload/" + name) == bytes) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(localPath(name))) << name.toStdString();
    }
    const QStringList notes = frm->Job().Notes();
    ASSERT_GE(notes.size(), 2) << logLines().join('\n').toStdString();
    EXPECT_TRUE(notes.first().startsWith(
        QStringLiteral("The connection to 127.0.0.1:%1 was lost (").arg(ftp->port())));
    EXPECT_EQ(notes.last(),
              QStringLiteral("Logged in again to 127.0.0.1:%1; b.bin is sent again whole.")
                  .arg(ftp->port()));
    // TYPE I and the directory again on the new session, before b.bin.
    const QStringList sent = commands();
    const qsizetype second = sent.lastIndexOf("USER bob");
    ASSERT_GT(second, 0) << sent.join('\n').toStdString();
    EXPECT_EQ(sent.mid(second, 4), QStringList({"USER bob", "PASS ***", "TYPE I", "CWD upload/"}));
    EXPECT_EQ(body(), QStringList{kSuccessLine} + notes +
                          QStringList({"", "Local Files successfully deleted."}));
    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_EQ(receivedBody(), body());
}

// Another run of the batch, or another client, sends a.txt again after this run's
// upload and the server's copy ends up short: the look before the deletion sees it.
TEST_F(BatchRun, AFileCutShortOnTheServerAfterItsUploadIsKept) {
    writeLocal("a.txt", "alpha");
    writeLocal("b.txt", "beta");
    cfg.SetDeleteLocalFiles(true);
    adjustFtpClient = [&](ftp::TFtpClient& client) {
        client.OnCommand = [&](ftp::TCustomFtpCli*, QString& cmd) {
            if (cmd == "FEAT") {
                ASSERT_TRUE(ftp->writeFile("upload/a.txt", "al"));
            }
        };
    };
    run();

    EXPECT_EQ(errors(), QStringList{"File a.txt arrived with 2 of 5 bytes."});
    EXPECT_TRUE(QFileInfo::exists(localPath("a.txt")));
    EXPECT_TRUE(QFileInfo::exists(localPath("b.txt")));
    EXPECT_EQ(body(), QStringList({kFailureLine, "File a.txt arrived with 2 of 5 bytes.", "",
                                   "Local Files not Deleted as files not transferred."}));
}

}  // namespace
}  // namespace batchtest
