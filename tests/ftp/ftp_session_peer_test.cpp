// The requests that are a whole session of their own (connect, log in, CWD, TYPE, the
// transfer, QUIT) against a real FTP server (pyftpdlib on loopback), through their
// blocking calls, passive and active: the bytes on both sides compared, and each case
// of a resumed download (the local part shorter than, as long as and longer than the
// server's file).

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "ftp_peer_session.h"
#include "support/file_bytes.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::SyncCli;
using testsupport::fileBytes;
using testsupport::FtpPeer;

namespace {

class ListingCli : public SyncCli {
  public:
    ListingCli() {
        OnDisplayFile = [this](TCustomFtpCli*, QString& line) { fileLines << line; };
    }
    QStringList fileLines;
};

// What one case sets up and checks. The server's directory is "pub"; the remote file
// is "pub/r.bin" holding `remote`, the local one is `local`.
struct Session {
    FtpPeer& peer;
    ListingCli& cli;
    LocalFiles& files;
    const QByteArray remote;
    const QString local;
};

struct SessionCase {
    const char* name;
    std::function<bool(TFtpClient&)> call;
    std::function<void(Session&)> setUp;
    int resultCode;  // what the call leaves in ResultCode
    std::function<void(Session&)> check;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

// Cut one byte past the middle: an offset off by one shows in the bytes.
constexpr int kRemoteSize = (300 << 10) + 77;
constexpr int kKept = kRemoteSize / 2 + 1;

QStringList localNames(const LocalFiles& files) {
    return QDir(files.path(".")).entryList(QDir::Files | QDir::Hidden);
}

class FtpSessionPeer : public ::testing::TestWithParam<std::tuple<SessionCase, bool>> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(peer.home()).mkpath("pub"));
        ASSERT_TRUE(peer.writeFile("pub/r.bin", remote));
        cli.SetHostName(peer.host());
        cli.SetPort(QString::number(peer.port()));
        cli.SetUserName(peer.user());
        cli.SetPassWord(peer.password());
        cli.SetPassiveMode(std::get<1>(GetParam()));
        cli.SetHostDirName("pub");
        cli.SetHostFileName("r.bin");
        cli.SetLocalFileName(local);
    }

    FtpPeer peer;
    ListingCli cli;
    LocalFiles files;
    const QByteArray remote = randomBytes(kRemoteSize, 71);
    const QString local = files.path("r.bin");
};

TEST_P(FtpSessionPeer, RunsItsWholeSession) {
    const SessionCase& c = std::get<0>(GetParam());
    Session s{peer, cli, files, remote, local};
    if (c.setUp) c.setUp(s);

    const bool ok = c.call(cli);
    EXPECT_EQ(ok, c.resultCode == 0) << cli.ErrorMessage().toStdString() << "\n"
                                     << peer.log().toStdString();
    EXPECT_EQ(cli.ResultCode(), c.resultCode) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.displays.contains("> CWD pub"));
    // A failed step ends the session's request at once, QUIT not sent (as any failed
    // step does); a whole one ends with QUIT and reports the transfer's reply, not 221.
    EXPECT_EQ(cli.displays.contains("> QUIT"), ok) << cli.displays.join('\n').toStdString();
    EXPECT_EQ(cli.Connected(), !ok);
    if (ok) {
        EXPECT_EQ(cli.ReplyCode(), 226) << cli.ReplyLine().toStdString();
    } else {
        EXPECT_TRUE(cli.Quit());
    }
    c.check(s);
}

const SessionCase kCases[] = {
    {"Receive", [](TFtpClient& c) { return c.Receive(); },
     [](Session& s) { testsupport::writeFileBytes(s.local, "old contents"); }, 0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains("> TYPE I"));
         EXPECT_TRUE(fileBytes(s.local) == s.remote) << fileBytes(s.local).size();
         EXPECT_EQ(localNames(s.files), QStringList{"r.bin"});
     }},
    {"RestartGetLocalShorter", [](TFtpClient& c) { return c.RestartGet(); },
     [](Session& s) { testsupport::writeFileBytes(s.local, s.remote.left(kKept)); }, 0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains(QString("> REST %1").arg(kKept)));
         // Only the missing part came over the wire.
         EXPECT_EQ(
             s.cli.displays.filter(QString("! %1 bytes received/sent in").arg(kRemoteSize - kKept))
                 .size(),
             1)
             << s.cli.displays.join('\n').toStdString();
         EXPECT_TRUE(fileBytes(s.local) == s.remote) << fileBytes(s.local).size();
         EXPECT_EQ(localNames(s.files), QStringList{"r.bin"});
     }},
    {"RestartGetLocalEqual", [](TFtpClient& c) { return c.RestartGet(); },
     [](Session& s) { testsupport::writeFileBytes(s.local, s.remote); }, 0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains(QString("> REST %1").arg(kRemoteSize)));
         EXPECT_TRUE(fileBytes(s.local) == s.remote) << fileBytes(s.local).size();
         EXPECT_EQ(localNames(s.files), QStringList{"r.bin"});
     }},
    // The server refuses a position past its file's end (554); the local file, which
    // may hold more than the server's, stays as it was.
    {"RestartGetLocalLonger", [](TFtpClient& c) { return c.RestartGet(); },
     [](Session& s) { testsupport::writeFileBytes(s.local, s.remote + "more"); }, 554,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains(QString("> REST %1").arg(kRemoteSize + 4)));
         EXPECT_TRUE(fileBytes(s.local) == s.remote + "more") << fileBytes(s.local).size();
         EXPECT_EQ(localNames(s.files), QStringList{"r.bin"});
     }},
    // The server's copy holds the first part in other bytes: a whole upload in place of
    // the restart, or one appended at the offset, would show.
    {"RestartPut", [](TFtpClient& c) { return c.RestartPut(); },
     [](Session& s) {
         ASSERT_TRUE(s.peer.writeFile("pub/r.bin", QByteArray(kKept, 'x')));
         testsupport::writeFileBytes(s.local, s.remote);
         s.cli.SetResumeAt(kKept);
     },
     0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains(QString("> REST %1").arg(kKept)));
         const QByteArray held = s.peer.readFile("pub/r.bin");
         EXPECT_TRUE(held == QByteArray(kKept, 'x') + s.remote.mid(kKept)) << held.size();
         EXPECT_EQ(s.cli.ResumeAt(), 0);
     }},
    {"AppendFile", [](TFtpClient& c) { return c.RunAndWait(&TCustomFtpCli::AppendFileAsync); },
     [](Session& s) { testsupport::writeFileBytes(s.local, "the tail"); }, 0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains("> APPE r.bin"));
         const QByteArray held = s.peer.readFile("pub/r.bin");
         EXPECT_TRUE(held == s.remote + "the tail") << held.size();
     }},
    {"DirectoryShown", [](TFtpClient& c) { return c.Directory(); },
     [](Session& s) {
         ASSERT_TRUE(s.peer.writeFile("pub/alpha.txt", "12345"));
         s.cli.SetHostFileName("");
         s.cli.SetLocalFileName("");
         s.cli.SetDisplayFileFlag(true);
     },
     0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains("> LIST"));
         ASSERT_EQ(s.cli.fileLines.size(), 2) << s.cli.fileLines.join('\n').toStdString();
         EXPECT_TRUE(s.cli.fileLines[0].endsWith(" alpha.txt"));
         EXPECT_TRUE(s.cli.fileLines[0].contains(" 5 "));
         EXPECT_TRUE(s.cli.fileLines[1].endsWith(" r.bin"));
         EXPECT_TRUE(s.cli.fileLines[1].contains(QString(" %1 ").arg(kRemoteSize)));
     }},
    {"DirectoryIntoAFile", [](TFtpClient& c) { return c.Directory(); },
     [](Session& s) { s.cli.SetHostFileName(""); }, 0,
     [](Session& s) {
         const QByteArray listing = fileBytes(s.local);
         EXPECT_TRUE(listing.endsWith(" r.bin\r\n")) << listing.toStdString();
         EXPECT_TRUE(listing.contains(QByteArray::number(kRemoteSize))) << listing.toStdString();
     }},
    {"List", [](TFtpClient& c) { return c.List(); },
     [](Session& s) {
         ASSERT_TRUE(s.peer.writeFile("pub/alpha.txt", "12345"));
         s.cli.SetHostFileName("");
         s.cli.SetDisplayFileFlag(true);
     },
     0,
     [](Session& s) {
         EXPECT_TRUE(s.cli.displays.contains("> NLST"));
         QStringList names = s.cli.fileLines;
         for (QString& n : names) n = n.section('/', -1);
         names.sort();
         EXPECT_EQ(names, (QStringList{"alpha.txt", "r.bin"}));
         EXPECT_FALSE(QFileInfo::exists(s.local));  // shown only, no file written
     }},
};

INSTANTIATE_TEST_SUITE_P(Requests, FtpSessionPeer,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(true, false)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Passive" : "Active");
                         });

}  // namespace
