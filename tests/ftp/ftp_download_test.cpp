// Downloads and listings against the scripted server, read as conversations: what the
// server says and sends, what the client sends, and what the local file, the events
// and the fields show afterwards.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QDir>
#include <csignal>
#include <optional>

#include "platform/buffered_file_stream.h"
#include "support/file_bytes.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::UploadCli;
using testsupport::fileBytes;
using testsupport::ScriptedServer;

namespace {

// Deflates data into a zlib stream for the MODE Z tests. compressBound gives the worst-case size,
// compress2 overwrites it with the length really written, and the final resize cuts the
// uninitialised tail off. Without that cut the scripted server would send garbage after the end of
// the stream.
QByteArray zlibCompress(const QByteArray& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
              Z_BEST_SPEED);
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// A client that also collects the lines of a listing. The using declaration makes FActiveMode
// public, so a test can put the session into deflate mode without scripting a MODE Z exchange.
class DownloadCli : public UploadCli {
  public:
    DownloadCli() {
        OnDisplayFile = [this](TCustomFtpCli*, QString& line) { fileLines << line; };
    }
    using TCustomFtpCli::FActiveMode;
    QStringList fileLines;
};

// Pairs a scripted server with a client and an empty local directory. The client's reports pile up
// over the session: index 0 belongs to the login and index 1 to the first request after it, and
// the counts passed to waitReports and the indexes in the tests rest on that order.
class FtpDownload : public ftptest::ScriptedLoginTest<DownloadCli> {
  protected:
    // Runs a receive request after the login and waits for its report.
    bool run(void (TCustomFtpCli::*request)()) {
        if (!login()) return false;
        (cli.*request)();
        // Two reports in total, the login's and this request's. True means that the request
        // reported, not that it succeeded, so the tests check result() separately.
        return cli.waitReports(2, ftptest::kWaitMs);
    }
    bool get(const QString& name, const QString& local) {
        cli.SetHostFileName(name);
        cli.SetLocalFileName(local);
        return run(&TCustomFtpCli::GetAsync);
    }
    // value() gives a default entry when the second report has not come, where operator[] would be
    // out of range.
    std::uint16_t result() const { return cli.reports.value(1).code; }
    // Every name in the local directory, hidden ones too: a part file left behind shows.
    QStringList localNames() const {
        return QDir(files.path(".")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList statisticsLines() const {
        return cli.notices().filter(QStringLiteral("bytes received/sent in"));
    }

    // PASV, the receive command, the data connection accepted and the opening reply.
    ScriptedServer& passiveUntilOpening(const QString& command,
                                        const QString& opening = "150 Opening data connection") {
        // Passive mode is switched on here. Tests that script expectPort() leave it alone and so
        // run in active mode. The server is returned for the test to chain the data, the close and
        // the final reply in whatever order it needs.
        cli.SetPassiveMode(true);
        return srv.expect("PASV").pasv().expect(command).acceptData().reply(opening);
    }
};

// ---- the ordinary download ----

TEST_F(FtpDownload, PassiveRetrStoresTheFileAndShowsStatistics) {
    const QByteArray bytes = randomBytes(300000, 5);
    passiveUntilOpening("RETR a.bin").sendData(bytes).closeData().reply("226 Transfer complete");
    ASSERT_TRUE(get("a.bin", files.path("a.bin"))) << srv.report();

    EXPECT_EQ(cli.reports[1].rq, ftpGetAsync);
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("a.bin")), bytes);
    // The exact list matters more than the file's presence: a temporary file left beside the
    // result would make it longer.
    EXPECT_EQ(localNames(), QStringList{"a.bin"});
    // The whole conversation is compared, so an extra command slipped in before the transfer fails
    // here as well as a missing one.
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw", "PASV", "RETR a.bin"}));
    ASSERT_EQ(statisticsLines().size(), 1);
    EXPECT_TRUE(statisticsLines()[0].startsWith("! 300000 bytes received/sent in"));
    ASSERT_FALSE(cli.progress.isEmpty());
    // Progress is reported once with 0 before data is counted. After that the count may repeat but
    // not go back, since is_sorted accepts equal neighbours.
    EXPECT_EQ(cli.progress.first(), 0);
    EXPECT_TRUE(std::is_sorted(cli.progress.begin(), cli.progress.end()));
    EXPECT_EQ(cli.ReplyLine(), "226 Transfer complete");
    EXPECT_EQ(cli.State(), fssReady);
    // The local stream is already released when the report arrives, so the application may open or
    // move the file from then on.
    EXPECT_FALSE(cli.FLocalStream);
}

// How the server orders its side of an active download.
struct ActiveOrder {
    const char* name;
    // A case that sets this must set connectBefore150 too. The script connects after the 150
    // whenever that second flag is false, which would give a second data connection.
    bool connectBeforeCommand;  // the server connects right after PORT
    bool connectBefore150;
    bool replyBeforeClose;  // the 226 comes while the data connection is still open
};

class FtpActiveDownload : public FtpDownload, public ::testing::WithParamInterface<ActiveOrder> {};

// Builds the server's half of an active transfer from the flags. The data connection can come
// straight after PORT, between RETR and the 150, or after the 150, and the 226 can come before or
// after the close. The result must be the same file and one statistics line in every order.
TEST_P(FtpActiveDownload, ConnectionRepliesAndCloseInAnyOrder) {
    const ActiveOrder order = GetParam();
    const QByteArray bytes = randomBytes(70000, 9);
    srv.expectPort();
    if (order.connectBeforeCommand) srv.connectData();
    srv.reply("200 PORT command successful").expect("RETR b.bin");
    // The second condition keeps the server from connecting again when it already did so right
    // after PORT. The short pause lets the client see the connection before the 150 arrives, so
    // that the two events do not fall together.
    if (order.connectBefore150 && !order.connectBeforeCommand) srv.connectData().pause(20);
    srv.reply("150 Opening BINARY mode data connection");
    if (!order.connectBefore150) srv.pause(20).connectData();
    srv.sendData(bytes);
    // With the reply first, the client holds a 226 while the data connection is still open and has
    // to wait for the close. With the close first, it has all the data but must wait for the
    // server's verdict.
    if (order.replyBeforeClose)
        srv.pause(20).reply("226 Transfer complete").pause(20).closeData();
    else
        srv.closeData().pause(20).reply("226 Transfer complete");

    ASSERT_TRUE(get("b.bin", files.path("b.bin"))) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("b.bin")), bytes);
    EXPECT_EQ(statisticsLines().size(), 1);
    // Index 2 follows USER and PASS. Only the loopback address is fixed; the two numbers after it
    // encode the listening port, which changes from run to run.
    EXPECT_TRUE(srv.received()[2].startsWith("PORT 127,0,0,1,"));
    EXPECT_EQ(localNames(), QStringList{"b.bin"});
}

INSTANTIATE_TEST_SUITE_P(Orders, FtpActiveDownload,
                         ::testing::Values(ActiveOrder{.name = "ConnectThen150CloseThen226",
                                                       .connectBeforeCommand = false,
                                                       .connectBefore150 = true,
                                                       .replyBeforeClose = false},
                                           ActiveOrder{.name = "Reply150ThenConnect226First",
                                                       .connectBeforeCommand = false,
                                                       .connectBefore150 = false,
                                                       .replyBeforeClose = true},
                                           ActiveOrder{.name = "ConnectRightAfterPort",
                                                       .connectBeforeCommand = true,
                                                       .connectBefore150 = true,
                                                       .replyBeforeClose = false},
                                           ActiveOrder{.name = "ConnectThen150226First",
                                                       .connectBeforeCommand = false,
                                                       .connectBefore150 = true,
                                                       .replyBeforeClose = true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 226 is followed by 30 ms of silence and then nine bytes. A client that finished on the reply
// would store an empty file and still report success.
TEST_F(FtpDownload, PassiveFinalReplyBeforeTheDataStillWaitsForTheClose) {
    // Data that comes after the 226 is still the file's.
    passiveUntilOpening("RETR late.bin")
        .reply("226 Transfer complete")
        .pause(30)
        .sendData("late data")
        .closeData();
    ASSERT_TRUE(get("late.bin", files.path("late.bin"))) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("late.bin")), "late data");
}

// The data connection opens and closes without a byte. The local file must be created all the
// same, so creating it cannot depend on the first data arriving, and the statistics line is shown
// with a count of 0.
TEST_F(FtpDownload, EmptyRemoteFileGivesAnEmptyLocalFileAndZeroBytes) {
    passiveUntilOpening("RETR empty.bin").closeData().reply("226 Transfer complete");
    ASSERT_TRUE(get("empty.bin", files.path("empty.bin"))) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("empty.bin")), "");
    ASSERT_EQ(statisticsLines().size(), 1);
    EXPECT_TRUE(statisticsLines()[0].startsWith("! 0 bytes received/sent in"));
}

// A 125 is normally a preliminary reply. Here it comes in the place of the final one, after the
// data has ended, and must end the transfer instead of leaving the client waiting for a 226.
TEST_F(FtpDownload, FinalReply125CountsAsSuccess) {
    passiveUntilOpening("RETR c.bin").sendData("abc").closeData().reply("125 Transfer done");
    ASSERT_TRUE(get("c.bin", files.path("c.bin"))) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("c.bin")), "abc");
}

// Replies of several lines, to the opening and at the end: only the last line of each
// counts, so a 150 that takes two lines is still the go-ahead and the file arrives.
TEST_F(FtpDownload, RepliesOfSeveralLinesAreReadWhole) {
    passiveUntilOpening("RETR m.bin", "150-Opening data connection\r\n150 Here it comes")
        .sendData("multi")
        .closeData()
        .reply("226-Transfer complete\r\n226 Goodbye");
    // The PWD shows that the session is still in step. If the second line of the 226 were left
    // unread, PWD would take it for its own answer and PathResult would not be "/".
    srv.expect("PWD").reply("257 \"/\"");
    ASSERT_TRUE(get("m.bin", files.path("m.bin"))) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("m.bin")), "multi");
    EXPECT_EQ(cli.ReplyLine(), "226 Goodbye");
    cli.PwdAsync();
    ASSERT_TRUE(cli.waitReports(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0);
    EXPECT_EQ(cli.PathResult(), "/");
}

// The old contents are longer than the new, so overwriting without truncating would leave a tail
// behind. The mode 0600 is set by hand because a newly created file would normally get wider
// permissions from the umask.
TEST_F(FtpDownload, RetrOverAnExistingFileReplacesItAndKeepsItsPermissions) {
    const QString local = files.write("d.bin", "the old contents, longer than the new");
    ASSERT_EQ(::chmod(local.toLocal8Bit().constData(), 0600), 0);
    passiveUntilOpening("RETR d.bin").sendData("new").closeData().reply("226 Transfer complete");
    ASSERT_TRUE(get("d.bin", local)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(local), "new");
    struct stat st {};
    ASSERT_EQ(::stat(local.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(localNames(), QStringList{"d.bin"});
}

// ---- resumed downloads ----

// A restart continues a copy of the local file from the offset REST was answered for:
// nothing before it changes, also beyond 4 GiB (a sparse file, whose copy stays sparse),
// and a refused RETR leaves the part that was there.
struct ResumeCase {
    const char* name;
    // Also the restart offset: the client must take it from the size of the local file, since the
    // test sets no offset itself.
    std::int64_t localSize;
    const char* retrReply;  // the opening reply, or a refusal
    QByteArray data;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpResumedDownload : public FtpDownload, public ::testing::WithParamInterface<ResumeCase> {};

// The local file gets 25 known bytes at its start and is then stretched to the wanted size.
// Afterwards the test checks the total size, the known bytes, and what lies beyond the old end.
// Together these catch a file that was truncated, written from 0, or continued at a wrong offset.
TEST_P(FtpResumedDownload, WritesFromTheOffsetOnAndKeepsWhatWasThere) {
    const ResumeCase& c = GetParam();
    const QString local = files.path("r.bin");
    const QByteArray head = "the part that came before";
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(head), head.size());
        ASSERT_TRUE(f.resize(c.localSize));  // the rest of it sparse
    }
    const QString rest = QStringLiteral("REST %1").arg(c.localSize);
    const bool refused = QByteArray(c.retrReply).startsWith("550");
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv().expect(rest).reply("350 Restarting").expect("RETR r.bin");
    // On a refusal the server does not accept a data connection, so the case's data stays unused
    // and the file must keep its old size.
    if (refused)
        srv.reply(c.retrReply);
    else
        srv.acceptData().reply(c.retrReply).sendData(c.data).closeData().reply("226 Done");
    cli.SetHostFileName("r.bin");
    cli.SetLocalFileName(local);
    ASSERT_TRUE(run(&TCustomFtpCli::RestGetAsync)) << srv.report();
    EXPECT_EQ(result(), refused ? 550 : 0) << cli.ErrorMessage().toStdString();

    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), c.localSize + (refused ? 0 : c.data.size()));
    EXPECT_EQ(f.read(head.size()), head);
    // Reading starts at the old end, so just the new part is held in memory, also for the file of
    // more than 4 GiB.
    ASSERT_TRUE(f.seek(c.localSize));
    EXPECT_EQ(f.readAll(), refused ? QByteArray() : c.data);
    EXPECT_EQ(localNames(), QStringList{"r.bin"});
    EXPECT_EQ(cli.ResumeAt(), 0);  // good for one transfer only
}

// Expected sizes are 1000 + 70000 = 71000, then 5368709123 + 8 = 5368709131, and 1000 for the
// refusal. The second offset does not fit in 32 bits: cut down to them it would become 1073741827,
// and both the REST command and the file would show it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpResumedDownload,
    ::testing::Values(ResumeCase{"At1000", 1000, "150 Opening", randomBytes(70000, 41)},
                      ResumeCase{"Beyond4GiB", (std::int64_t{5} << 30) + 3, "150 Opening",
                                 "the tail"},
                      ResumeCase{"RefusedKeepsThePart", 1000, "550 No such file", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refused and failed downloads leave the local file alone ----

TEST_F(FtpDownload, RefusedRetrLeavesTheExistingFileUnchanged) {
    const QString local = files.write("e.bin", "precious");
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv().expect("RETR e.bin").reply("550 No such file");
    ASSERT_TRUE(get("e.bin", local)) << srv.report();
    EXPECT_EQ(result(), 550);
    EXPECT_EQ(cli.ErrorMessage(), "550 No such file");
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(localNames(), QStringList{"e.bin"});
    EXPECT_TRUE(statisticsLines().isEmpty());
}

TEST_F(FtpDownload, RefusedRetrCreatesNoFile) {
    // Passive mode is not set, so this goes through PORT. The 550 comes in place of the opening
    // reply, and up to that point no local file may appear, not even a temporary one.
    srv.expectPort().reply("200 PORT ok").expect("RETR f.bin").reply("550 No such file");
    ASSERT_TRUE(get("f.bin", files.path("f.bin"))) << srv.report();
    EXPECT_EQ(result(), 550);
    EXPECT_TRUE(localNames().isEmpty()) << localNames().join(' ').toStdString();
}

// The data arrives and the connection closes normally; only the 451 says that the file is bad. The
// existing file may therefore not be touched before the final reply is known.
TEST_F(FtpDownload, FailingFinalReplyLeavesTheExistingFileUnchanged) {
    const QString local = files.write("g.bin", "precious");
    passiveUntilOpening("RETR g.bin")
        .sendData("partial")
        .closeData()
        .reply("451 Local error in processing");
    ASSERT_TRUE(get("g.bin", local)) << srv.report();
    EXPECT_EQ(result(), 451);
    EXPECT_TRUE(cli.notices().contains("! RETR/LIST/NLST Failed"));
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(localNames(), QStringList{"g.bin"});
}

// A file another process holds is refused before anything is asked of the server, as
// when it were to be truncated in place.
TEST_F(FtpDownload, ExistingFileHeldElsewhereIsRefused) {
    const QString local = files.write("held.bin", "precious");
    // The exclusive share mode makes the client's own open fail. The holder has to live until the
    // end of the test, because its destruction would release the file.
    const platform::TBufferedFileStream holder(local,
                                               platform::fmOpenRead | platform::fmShareExclusive);
    srv.expectPort().reply("200 PORT ok");
    ASSERT_TRUE(get("held.bin", local)) << srv.report();
    EXPECT_EQ(result(), 550);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("Unable to open local file " + local))
        << cli.ErrorMessage().toStdString();
    // USER, PASS and PORT. The local file is opened after the PORT exchange and before RETR, so
    // the 550 reported here is the client's own and not a reply from the server.
    EXPECT_EQ(srv.received().size(), 3);  // no RETR
    EXPECT_EQ(localNames(), QStringList{"held.bin"});
}

// Every way a download can lose data ends it with 426, whatever the server says then.
struct IncompleteCase {
    const char* name;
    std::function<void(ScriptedServer&)> serverSide;  // after the 150
    // May be empty, in which case the test skips it.
    std::function<void(DownloadCli&)> clientSide;
    const char* reason;        // the start of what follows "426 Download incomplete: "
    // Zero means that no limit is set.
    rlim_t fileSizeLimit = 0;  // writes beyond this many bytes fail (a full disk)
};

// Writes beyond a size fail (EFBIG) for the life of this object.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit returns an error that the client can handle. The signal stays ignored after
        // this object is gone.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges. The limit holds for the whole process,
        // hence the short life of the object in the test.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    // A copy would restore the saved limit when it is destroyed, lifting the limit while the first
    // object is still meant to hold it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
};

class FtpIncompleteDownload : public FtpDownload,
                              public ::testing::WithParamInterface<IncompleteCase> {};

// The server's part of the case runs after the 150 and is followed by a 226 in every case. The
// client thus hears that the transfer is complete although bytes were lost, and must trust what it
// saw itself: 426, the old file, and no statistics.
TEST_P(FtpIncompleteDownload, EndsWith426AndLeavesTheExistingFile) {
    const IncompleteCase& c = GetParam();
    const QString local = files.write("h.bin", "precious");
    c.serverSide(passiveUntilOpening("RETR h.bin"));
    srv.reply("226 Transfer complete");
    if (c.clientSide) c.clientSide(cli);
    std::optional<FileSizeLimit> limit;
    // Set after the existing file has been written and lifted before the checks, so it covers
    // little more than the download itself.
    if (c.fileSizeLimit) limit.emplace(c.fileSizeLimit);
    ASSERT_TRUE(get("h.bin", local)) << srv.report();
    limit.reset();

    EXPECT_EQ(result(), 426);
    EXPECT_EQ(cli.ResultCode(), 426);
    EXPECT_TRUE(
        cli.ErrorMessage().startsWith(QStringLiteral("426 Download incomplete: ") + c.reason))
        << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(localNames(), QStringList{"h.bin"});
    EXPECT_TRUE(statisticsLines().isEmpty());
    EXPECT_EQ(cli.State(), fssReady);
}

// In the reset case the pause gives the client time to read its 5000 bytes, as a reset may discard
// data not yet read. In the write case 300000 bytes meet a limit of 100000, so the failure comes
// after part of the file is already on disk.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpIncompleteDownload,
    ::testing::Values(IncompleteCase{"DataConnectionResetIsAReceiveError",
                                     [](ScriptedServer& s) {
                                         s.sendData(randomBytes(5000)).pause(30).resetData();
                                     },
                                     nullptr, "receive error #10054"},
                      IncompleteCase{
                          "AbortThroughOnProgress",
                          [](ScriptedServer& s) {
                              s.sendData(randomBytes(5000)).pause(50).sendData("more").pause(50);
                              s.closeData();
                          },
                          [](DownloadCli& c) { c.abortAt = 1; }, "abort requested"},
                      IncompleteCase{"LocalWriteFails",
                                     [](ScriptedServer& s) {
                                         s.sendData(randomBytes(300000)).pause(30).closeData();
                                     },
                                     nullptr, "error writing local file", 100000}),
    [](const auto& info) { return std::string(info.param.name); });

// The script leaves the data connection open and waits for ABOR, which draws two replies. Both
// have to be consumed before the download reports, or the second would be taken for the answer to
// the next command.
TEST_F(FtpDownload, AbortDuringTheDownloadReadsBothRepliesAndKeepsTheFile) {
    const QString local = files.write("ab.bin", "precious");
    passiveUntilOpening("RETR ab.bin")
        .sendData(randomBytes(5000))
        .expect("ABOR")
        .reply(QStringList{"426 Connection closed; transfer aborted", "226 ABOR successful"});
    ASSERT_TRUE(login()) << srv.report();
    cli.SetHostFileName("ab.bin");
    cli.SetLocalFileName(local);
    cli.GetAsync();
    // 5000 is everything the script sends before ABOR. Waiting for it makes sure that the abort
    // meets a transfer in progress and not one still being opened.
    ASSERT_TRUE(testsupport::waitUntil([&] { return cli.FByteCount == 5000; })) << srv.report();
    cli.AbortXferAsync();
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Download incomplete: aborted");
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(localNames(), QStringList{"ab.bin"});
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_EQ(cli.State(), fssReady);
}

// A download cut off by the application while its data still comes, the 226 in already:
// a QUIT sent by hand (its 221 before or after the data connection's close), or Abort.
// The rest of the data cannot reach the local file, so the file stays as it was and no
// report says the download succeeded.
struct CutOffCase {
    const char* name;
    bool quit;            // QuitAsync; otherwise Abort
    // Has no effect on the Abort case, which scripts nothing after the 226.
    bool dataCloseFirst;  // the data connection closes before the 221
    std::uint16_t code;   // what the download's report says
    const char* error;    // and its ErrorMessage
};

class FtpCutOffDownload : public FtpDownload, public ::testing::WithParamInterface<CutOffCase> {};

TEST_P(FtpCutOffDownload, LeavesTheFileAndReportsNoSuccess) {
    const CutOffCase& c = GetParam();
    const QString local = files.write("cut.bin", "precious");
    // Holds the server back. The script stops at waitFor until the test has issued its QUIT or
    // Abort, so the remaining data cannot arrive early and complete the download.
    bool cutOff = false;
    passiveUntilOpening("RETR cut.bin")
        .sendData(randomBytes(5000, 3))
        .reply("226 Transfer complete")
        .waitFor([&] { return cutOff; });
    if (c.quit) {
        srv.expect("QUIT");
        // Another 5000 bytes come before or after the 221. They belong to the file but can no
        // longer be stored, so a file holding just the first 5000 must not replace the old one.
        if (c.dataCloseFirst) srv.sendData(randomBytes(5000, 4)).closeData().pause(30);
        srv.reply("221 Goodbye");
        if (!c.dataCloseFirst) srv.pause(30).sendData(randomBytes(5000, 4)).closeData();
        srv.close();
    }
    ASSERT_TRUE(login()) << srv.report();
    cli.SetHostFileName("cut.bin");
    cli.SetLocalFileName(local);
    cli.GetAsync();
    // The 226 has been read while the data connection is still open. The single report checked
    // next is the login's, which shows that the download is still running when it is cut off.
    ASSERT_TRUE(testsupport::waitUntil([&] { return cli.FTransfer.finalReplyIn; })) << srv.report();
    ASSERT_EQ(cli.reports.size(), 1);
    if (c.quit)
        cli.QuitAsync();
    else
        cli.Abort();
    cutOff = true;
    // The end is reached over several events whose order differs from case to case, so all
    // conditions are awaited together. The script has to be finished only for QUIT.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return cli.reports.size() >= 2 && !cli.Connected() && cli.State() == fssReady &&
               (!c.quit || srv.finished());
    })) << srv.report();
    // The condition is never true, so this just runs the event loop for 100 ms. A second report
    // arriving in that time would break the count below.
    testsupport::waitUntil([] { return false; }, 100);  // any late report comes in now

    // One report for the download, and it is no success.
    ASSERT_EQ(cli.reports.size(), 2);
    EXPECT_EQ(cli.reports[1].rq, ftpGetAsync);
    EXPECT_EQ(result(), c.code);
    EXPECT_EQ(cli.ErrorMessage(), c.error);
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(localNames(), QStringList{"cut.bin"});
    EXPECT_TRUE(statisticsLines().isEmpty());
    EXPECT_FALSE(cli.FLocalStream);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpCutOffDownload,
    ::testing::Values(
        // The data connection's close ends the download first.
        CutOffCase{"QuitThenDataCloseThen221", true, true, 426,
                   "426 Download incomplete: the session was ended before the data connection "
                   "closed"},
        // QUIT's close ends it: QUIT was started while it ran.
        CutOffCase{"QuitThen221ThenDataClose", true, false, 500,
                   "500 Request cut short: another request was started while it ran"},
        CutOffCase{"Abort", false, false, 426, "426 Download incomplete: aborted"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bandwidth control holds the data connection once a period's allowance is read; the
// test drives the sampling ticks itself.
TEST_F(FtpDownload, BandwidthControlPausesTheDataConnectionUntilTheNextTick) {
    cli.SetOptions(TFtpOptions{ftpAcceptLF, ftpBandwidthControl});
    cli.SetBandwidthLimit(8192);
    cli.SetBandwidthSampling(1000);
    // The first progress call, with count 0, comes when the transfer starts. Stopping the timer
    // there leaves BandwidthTimerTick as the one source of ticks, so the stops below do not depend
    // on the clock.
    cli.onProgress = [this](std::int32_t count) {
        if (count == 0 && cli.FBandwidthTimer) cli.FBandwidthTimer->stop();
    };
    const QByteArray bytes = randomBytes(30000, 3);
    passiveUntilOpening("RETR p.bin").sendData(bytes).closeData().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetHostFileName("p.bin");
    cli.SetLocalFileName(files.path("p.bin"));
    cli.GetAsync();

    // Reads of one allowance each: 16384 counted bytes are above 8192, so it holds.
    for (const std::int64_t held : {16384, 24576, 30000}) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return cli.FByteCount == held; }))
            << cli.FByteCount;
        // Gives the client time to read on if it were not really paused; the count must stand
        // still.
        testsupport::runEventsFor(50);
        EXPECT_EQ(cli.FByteCount, held);
        EXPECT_TRUE(cli.FBandwidth.Paused);
        EXPECT_EQ(cli.reports.size(), 1);
        cli.BandwidthTimerTick();
    }
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("p.bin")), bytes);
}

// ---- listings ----

TEST_F(FtpDownload, ListingIsShownLineByLineAndWritesNoFile) {
    cli.SetDisplayFileFlag(true);
    // The chunks break a line in the middle ("spl" and "it.txt") and spread a run of line breaks
    // over two reads, so the splitter must keep its state between reads. The leading break gives
    // one empty line, later runs of breaks give none, and the last line is delivered at the close
    // though it has no break.
    passiveUntilOpening("LIST")
        .sendData("\r\n-rw-r--r-- 1 bob bob 10 a.txt\r\n\r\n\r\n-rw-r--r-- 1 bob bob 20 spl")
        .pause(50)
        .sendData("it.txt\r\n")
        .pause(50)
        .sendData("\r\nlast line without break")
        .closeData()
        .reply("226 Listing done");
    ASSERT_TRUE(run(&TCustomFtpCli::DirAsync)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.reports[1].rq, ftpDirAsync);
    EXPECT_EQ(cli.fileLines,
              (QStringList{"", "-rw-r--r-- 1 bob bob 10 a.txt", "-rw-r--r-- 1 bob bob 20 split.txt",
                           "last line without break"}));
    EXPECT_TRUE(localNames().isEmpty());
}

TEST_F(FtpDownload, EachListingRequestSendsItsCommand) {
    struct Case {
        void (TCustomFtpCli::*request)();
        TFtpRequest rq;
        const char* command;
    };
    const Case cases[] = {
        {&TCustomFtpCli::DirAsync, ftpDirAsync, "LIST pub"},
        {&TCustomFtpCli::LsAsync, ftpLsAsync, "NLST pub"},
        {&TCustomFtpCli::MlsdAsync, ftpMlsdAsync, "MLSD pub"},
    };
    ASSERT_TRUE(login()) << srv.report();
    cli.SetPassiveMode(true);
    cli.SetHostFileName("pub");
    cli.SetLocalFileName(files.path("listing.txt"));
    // The conversations for all three requests are queued up front. The body of each listing is
    // its own command, so a file left over from the request before would be noticed.
    for (const Case& c : cases) {
        srv.expect("PASV").pasv().expect(c.command).acceptData().reply("150 Here it comes");
        srv.sendData(QByteArray(c.command) + "\r\n").closeData().reply("226 Done");
    }
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.command);
        (cli.*c.request)();
        // The login holds index 0, so request i reports at 1 + i and 2 + i reports are awaited:
        // for NLST, i = 1, that is three reports and index 2.
        ASSERT_TRUE(cli.waitReports(2 + i, ftptest::kWaitMs)) << srv.report();
        EXPECT_EQ(cli.reports[1 + i].rq, cases[i].rq);
        EXPECT_EQ(cli.reports[1 + i].code, 0) << cli.ErrorMessage().toStdString();
        // All three write to the same local file, so this also shows that a listing replaces the
        // previous one and does not append to it.
        EXPECT_EQ(fileBytes(files.path("listing.txt")), QByteArray(cases[i].command) + "\r\n");
    }
    EXPECT_TRUE(srv.finished()) << srv.report();
}

// There is no login, so the step finds no connection. The error is checked right after
// BeginSequence, without running the event loop, so it has to be raised within that call. It goes
// to the error list and produces no report.
TEST_F(FtpDownload, ReceiveStepOnAClosedConnectionNamesItsCommand) {
    struct Case {
        TFtpStep step;
        TFtpRequest rq;
        const char* error;
    };
    const Case cases[] = {
        {stepGet, ftpGetAsync, "RETR: not connected"},
        {stepDir, ftpDirAsync, "LIST: not connected"},
        {stepLs, ftpLsAsync, "NLST: not connected"},
        {stepMlsd, ftpMlsdAsync, "MLSD: not connected"},
    };
    cli.SetLocalFileName(files.path("x.bin"));
    for (const Case& c : cases) {
        cli.errors.clear();
        cli.BeginSequence(c.rq, {c.step});
        EXPECT_EQ(cli.errors, QStringList{c.error});
    }
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_TRUE(localNames().isEmpty());
}

TEST_F(FtpDownload, NoLocalFileAndNoDisplayIsAUsageError) {
    // The login comes first so that the step gets past its connection check and fails on the
    // missing file name.
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName("");
    cli.BeginSequence(ftpGetAsync, {stepGet});
    EXPECT_EQ(cli.errors, QStringList{"LocalFileName empty"});
}

// ---- MODE Z ----

TEST_F(FtpDownload, ModeZDownloadIsInflatedIntoTheLocalFile) {
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += "line " + QByteArray::number(i) + "\r\n";
    const QByteArray z = zlibCompress(text);
    // A new session starts in stream mode; this one is as a MODE Z answered 200 leaves it.
    cli.OnSessionConnected = [this](TCustomFtpCli*, std::uint16_t) { cli.FActiveMode = tmDeflate; };
    // The compressed stream is cut in the middle, with a pause between the halves, so the inflater
    // must carry its state from one read to the next.
    passiveUntilOpening("RETR z.txt")
        .sendData(z.left(z.size() / 2))
        .pause(20)
        .sendData(z.mid(z.size() / 2))
        .closeData()
        .reply("226 Transfer complete");
    ASSERT_TRUE(get("z.txt", files.path("z.txt"))) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("z.txt")), text);
    EXPECT_TRUE(cli.notices().contains(
        QStringLiteral("! Download Size, Compressed %1 bytes, Uncompressed %2 bytes")
            .arg(z.size())
            .arg(text.size())))
        << cli.notices().join('\n').toStdString();
}

// Random bytes hardly compress, so the stream is about as long as its input, and dropping the last
// 100 bytes takes away its end and its checksum. The close and the 226 look normal; only the
// unfinished stream tells that data is missing.
TEST_F(FtpDownload, ModeZDataThatDoesNotInflateFailsAndKeepsTheFile) {
    const QString local = files.write("bad.txt", "precious");
    const QByteArray z = zlibCompress(randomBytes(10000));
    // A new session starts in stream mode; this one is as a MODE Z answered 200 leaves it.
    cli.OnSessionConnected = [this](TCustomFtpCli*, std::uint16_t) { cli.FActiveMode = tmDeflate; };
    passiveUntilOpening("RETR bad.txt")
        .sendData(z.left(z.size() - 100))  // cut short
        .closeData()
        .reply("226 Transfer complete");
    ASSERT_TRUE(get("bad.txt", local)) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("426 Download incomplete: failed to decompress"))
        << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(local), "precious");
    EXPECT_EQ(localNames(), QStringList{"bad.txt"});
}

// MODE Z both ways in one session: the upload goes out deflated, and the same bytes
// fetched back are inflated into the local file.
TEST_F(FtpDownload, AfterModeZAnUploadComesBackWhole) {
    // Text that compresses and random bytes that do not: many reads each way.
    const QByteArray bytes =
        QByteArray("a line that compresses\r\n").repeated(20000) + randomBytes(300000, 31);
    cli.SetPassiveMode(true);
    srv.expect("MODE Z").reply("200 MODE Z ok");
    testsupport::scriptPassiveStore(srv, "z.bin", "150 Ok to send data");
    ASSERT_TRUE(login()) << srv.report();
    cli.ModeZAsync();
    // The reports of this session are login, MODE Z, upload and download, at indexes 0 to 3. The
    // 200 must be in before the upload starts, as it is what switches the session to deflate.
    ASSERT_TRUE(cli.waitReports(2) && cli.reports[1].code == 0) << srv.report();
    cli.SetLocalFileName(files.write("z.bin", bytes));
    cli.SetHostFileName("z.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(3, ftptest::kWaitMs) && cli.reports[2].code == 0) << srv.report();
    const QByteArray wire = srv.dataReceived();
    // The input is 20000 * 24 + 300000 = 780000 bytes. The repeated text shrinks to almost nothing
    // and the random part stays near 300000, below the half of 390000. An upload sent without
    // compression would fail here.
    ASSERT_LT(wire.size(), bytes.size() / 2);

    // The server sends back what it stored.
    srv.expect("PASV")
        .pasv()
        .expect("RETR z.bin")
        .acceptData()
        .reply("150 Opening data connection")
        .sendData(wire)
        .closeData()
        .reply("226 Transfer complete");
    // A different name from the uploaded file, so the comparison below cannot succeed on the
    // original left in place.
    cli.SetLocalFileName(files.path("back.bin"));
    cli.GetAsync();
    ASSERT_TRUE(cli.waitReports(4, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[3].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(fileBytes(files.path("back.bin")), bytes);
    EXPECT_TRUE(cli.notices().contains(
        QStringLiteral("! Download Size, Compressed %1 bytes, Uncompressed %2 bytes")
            .arg(wire.size())
            .arg(bytes.size())))
        << cli.notices().join('\n').toStdString();
}

}  // namespace
