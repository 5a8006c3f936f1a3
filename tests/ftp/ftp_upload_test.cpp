// Uploads against the scripted server, read as conversations: what the server says,
// what the client sends on both connections, and what the events and fields show.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <zlib.h>

#include <QRegularExpression>
#include <optional>

#include "platform/buffered_file_stream.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::kBlock;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::TestClock;
using ftptest::UploadCli;
using testsupport::runEventsFor;
using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

const QRegularExpression kMillisecondsLine(
    QStringLiteral("^! (\\d+) bytes received/sent in (\\d+) milliseconds$"));

class FtpUpload : public ftptest::ScriptedLoginTest<> {
  protected:
    // Uploads a local file of these bytes as `name` and waits for the report.
    bool put(const QString& name, const QByteArray& bytes) {
        cli.SetLocalFileName(files.write(name, bytes));
        cli.SetHostFileName(name);
        cli.PutAsync();
        return cli.waitReports(2, ftptest::kWaitMs);
    }
    std::uint16_t result() const { return cli.reports.value(1).code; }
    QStringList statisticsLines() const {
        return cli.notices().filter(QStringLiteral("bytes received/sent in"));
    }

    // The passive exchange up to the 150 reply.
    ScriptedServer& passiveUntil150(const QString& name) {
        cli.SetPassiveMode(true);
        return srv.expect("PASV")
            .pasv()
            .expect("STOR " + name)
            .acceptData()
            .reply("150 Ok to send data");
    }
};

// ---- the ordinary upload ----

TEST_F(FtpUpload, PassiveUploadGoesOutInBlocksOf1460) {
    const QByteArray bytes = randomBytes(3000);
    passiveUntil150("a.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("a.bin", bytes)) << srv.report();

    EXPECT_EQ(cli.reports[1].rq, ftpPutAsync);
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.ResultCode(), 0);
    EXPECT_EQ(srv.dataReceived(), bytes);
    // Once before the first block and once after each: 1460, 1460 and 80 bytes.
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{0, 1460, 2920, 3000}));
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw", "PASV", "STOR a.bin"}));
    EXPECT_TRUE(cli.displays.contains("! Upload Size 3000"));
    EXPECT_TRUE(cli.displays.contains("> STOR a.bin"));
    ASSERT_EQ(statisticsLines().size(), 1);
    EXPECT_TRUE(kMillisecondsLine.match(statisticsLines()[0]).hasMatch())
        << statisticsLines()[0].toStdString();
    EXPECT_TRUE(statisticsLines()[0].startsWith("! 3000 bytes"));
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);  // the local file is closed
    EXPECT_EQ(cli.ResumeAt(), 0);
    EXPECT_EQ(cli.ReplyLine(), "226 Transfer complete");
    // Nothing was left queued at the end: the half-close came with the last read, not
    // after a wait for the socket to drain.
    EXPECT_FALSE(cli.windowMessages.contains(DrainCheckMessage));
}

// A server that stops reading for a while, until the kernel's buffers and the socket's
// queue hold the blocks: the end of the data still comes after the last, short block,
// and every byte arrives. With a server that reads, the end goes with that block at
// once, without a wait for the socket to drain.
TEST_F(FtpUpload, TheEndOfTheDataFollowsTheLastShortBlockAlsoWhenAServerReadsSlowly) {
    cli.SetSendBlockSize(64 * 1024);
    const QByteArray slow = randomBytes((24 << 20) + 100, 7);
    const QByteArray quick = randomBytes((64 << 10) + 100, 8);
    cli.SetPassiveMode(true);
    srv.expect("PASV")
        .pasv()
        .expect("STOR slow.bin")
        .stallData()
        .acceptData()
        .reply("150 Ok to send data")
        .pause(300)
        .resumeData()
        .awaitDataClose()
        .reply("226 Transfer complete");
    passiveUntil150("quick.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("slow.bin", slow)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), slow);
    EXPECT_EQ(cli.progress.last(), slow.size());

    cli.windowMessages.clear();
    cli.progress.clear();
    cli.SetLocalFileName(files.write("quick.bin", quick));
    cli.SetHostFileName("quick.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(3, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), quick);
    EXPECT_EQ(cli.progress.last(), quick.size());
    EXPECT_FALSE(cli.windowMessages.contains(DrainCheckMessage));
}

TEST_F(FtpUpload, CommandConnectionSendsEachLineAtOnce) {
    ASSERT_TRUE(login()) << srv.report();
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(cli.FCommandSocket->Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &len),
              0);
    EXPECT_NE(noDelay, 0);
}

enum class ActiveOrder { ConnectThen150, ReplyThenConnect, ConnectRightAfterPort };

class FtpActiveUpload : public FtpUpload, public ::testing::WithParamInterface<ActiveOrder> {};

TEST_P(FtpActiveUpload, ServerConnectionAnd150InAnyOrder) {
    const QByteArray bytes = randomBytes(5000, 11);
    srv.expectPort();
    if (GetParam() == ActiveOrder::ConnectRightAfterPort) srv.connectData();
    srv.reply("200 PORT command successful").expect("STOR b.bin");
    if (GetParam() == ActiveOrder::ConnectThen150) srv.connectData().pause(20);
    srv.reply("150 Ok to send data");
    if (GetParam() == ActiveOrder::ReplyThenConnect) srv.pause(20).connectData();
    srv.awaitDataClose().reply("226 Transfer complete");

    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("b.bin", bytes)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{0, 1460, 2920, 4380, 5000}));
    EXPECT_EQ(statisticsLines().size(), 1);
    EXPECT_TRUE(srv.received().last().startsWith("STOR"));
    EXPECT_TRUE(srv.received()[2].startsWith("PORT 127,0,0,1,"));
}

INSTANTIATE_TEST_SUITE_P(Orders, FtpActiveUpload,
                         ::testing::Values(ActiveOrder::ConnectThen150,
                                           ActiveOrder::ReplyThenConnect,
                                           ActiveOrder::ConnectRightAfterPort));

class FtpUploadEnds : public FtpUpload, public ::testing::WithParamInterface<bool> {};

TEST_P(FtpUploadEnds, FinalReplyBeforeOrAfterTheCloseEndsTheUploadOnce) {
    // The 226 may arrive while the data is still flowing, or after the connection has
    // closed; either way the request ends once, when both have happened.
    const bool replyFirst = GetParam();
    const QByteArray bytes = randomBytes(200000, 3);
    passiveUntil150("c.bin");
    if (replyFirst)
        srv.reply("226 Transfer complete").awaitDataClose();
    else
        srv.awaitDataClose().pause(30).reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("c.bin", bytes)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    runEventsFor(50);
    EXPECT_EQ(cli.reports.size(), 2);
    EXPECT_EQ(statisticsLines().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(ReplyFirst, FtpUploadEnds, ::testing::Bool());

TEST_F(FtpUpload, EmptyFileIsHalfClosedAtOnce) {
    passiveUntil150("empty.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("empty.bin", {})) << srv.report();
    EXPECT_EQ(result(), 0);
    EXPECT_TRUE(srv.dataReceived().isEmpty());
    EXPECT_EQ(cli.progress, QList<std::int32_t>{0});
    EXPECT_FALSE(cli.windowMessages.contains(DrainCheckMessage));
    ASSERT_EQ(statisticsLines().size(), 1);
    EXPECT_TRUE(statisticsLines()[0].startsWith("! 0 bytes received/sent in "));
    EXPECT_TRUE(statisticsLines()[0].endsWith(" milliseconds"));
}

TEST_F(FtpUpload, AppendSendsAppeAndReportsTheAppendRequest) {
    cli.SetPassiveMode(true);
    srv.expect("PASV")
        .pasv()
        .expect("APPE log.txt")
        .acceptData()
        .reply("150 Ok")
        .awaitDataClose()
        .reply("226 Appended");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(files.write("log.txt", "line\r\n"));
    cli.SetHostFileName("log.txt");
    cli.AppendAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].rq, ftpAppendAsync);
    EXPECT_EQ(cli.reports[1].code, 0);
    EXPECT_EQ(srv.dataReceived(), "line\r\n");
}

TEST_F(FtpUpload, RestPutSendsRestThenTheRestAndCountsFromTheResumePosition) {
    const QByteArray bytes = randomBytes(3000, 5);
    cli.SetResumeAt(1000);
    cli.SetPassiveMode(true);
    srv.expect("PASV")
        .pasv()
        .expect("REST 1000")
        .reply("350 Restarting at 1000")
        .expect("STOR r.bin")
        .acceptData()
        .reply("150 Ok to send data")
        .awaitDataClose()
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    // The local file's size does not count for an upload: ResumeAt does.
    cli.SetLocalFileName(files.write("r.bin", bytes));
    cli.SetHostFileName("r.bin");
    cli.RestPutAsync();
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[1].rq, ftpPutAsync);
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes.mid(1000));
    EXPECT_TRUE(cli.displays.contains("! Upload Size 2000"));
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{1000, 2460, 3000}));
    EXPECT_EQ(cli.ResumeAt(), 0);  // a finished upload forgets its resume position
}

// ResumeAt belongs to the restart requests: a plain STOR or APPE sends the whole file,
// and however a transfer ends (or is refused) the position is forgotten.
struct ResumeCase {
    const char* name;
    bool append;
    void (*script)(ScriptedServer& srv, const QString& name);
    int code;  // the transfer's result; -1: refused by a usage error, no report
    bool wholeFileSent;
    bool localFileNamed;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

void scriptStored(ScriptedServer& srv, const QString& name) {
    testsupport::scriptPassiveStore(srv, name);
}
void scriptAppended(ScriptedServer& srv, const QString& name) {
    srv.expect("PASV")
        .pasv()
        .expect("APPE " + name)
        .acceptData()
        .reply("150 Ok")
        .awaitDataClose()
        .reply("226 Transfer complete");
}
void scriptStorRefused(ScriptedServer& srv, const QString& name) {
    srv.expect("PASV").pasv().expect("STOR " + name).reply("553 Could not create file");
}
void scriptFinalReplyFailed(ScriptedServer& srv, const QString& name) {
    srv.expect("PASV")
        .pasv()
        .expect("STOR " + name)
        .acceptData()
        .reply("150 Ok")
        .awaitDataClose()
        .reply("451 Local error in processing");
}
void scriptPasvRefused(ScriptedServer& srv, const QString&) {
    srv.expect("PASV").reply("500 PASV not understood");
}
void scriptPasvOnly(ScriptedServer& srv, const QString&) {
    srv.expect("PASV").pasv();
}

class FtpUploadResume : public FtpUpload, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(FtpUploadResume, PlainUploadsSendTheWholeFileAndEveryEndForgetsResumeAt) {
    const ResumeCase& c = GetParam();
    const QByteArray bytes = randomBytes(3000, 9);
    cli.SetPassiveMode(true);
    c.script(srv, "r.bin");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(c.localFileNamed ? files.write("r.bin", bytes) : QString());
    cli.SetHostFileName("r.bin");
    cli.SetResumeAt(1000);
    if (c.append)
        cli.AppendAsync();
    else
        cli.PutAsync();
    if (c.code < 0) {
        ASSERT_TRUE(cli.waitErrors(1)) << srv.report();
        EXPECT_EQ(cli.errors, QStringList{"LocalFileName empty"});
    } else {
        ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
        EXPECT_EQ(result(), c.code) << cli.ErrorMessage().toStdString();
    }
    EXPECT_EQ(cli.ResumeAt(), 0);
    if (c.wholeFileSent) {
        EXPECT_EQ(srv.dataReceived(), bytes);
        EXPECT_EQ(cli.progress.first(), 0);
        EXPECT_TRUE(cli.displays.contains("! Upload Size 3000"));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, FtpUploadResume,
                         ::testing::Values(ResumeCase{.name = "Stored",
                                                      .append = false,
                                                      .script = scriptStored,
                                                      .code = 0,
                                                      .wholeFileSent = true,
                                                      .localFileNamed = true},
                                           ResumeCase{.name = "Appended",
                                                      .append = true,
                                                      .script = scriptAppended,
                                                      .code = 0,
                                                      .wholeFileSent = true,
                                                      .localFileNamed = true},
                                           ResumeCase{.name = "StorRefused",
                                                      .append = false,
                                                      .script = scriptStorRefused,
                                                      .code = 553,
                                                      .wholeFileSent = false,
                                                      .localFileNamed = true},
                                           ResumeCase{.name = "FinalReplyFailed",
                                                      .append = false,
                                                      .script = scriptFinalReplyFailed,
                                                      .code = 451,
                                                      .wholeFileSent = true,
                                                      .localFileNamed = true},
                                           ResumeCase{.name = "PasvRefused",
                                                      .append = false,
                                                      .script = scriptPasvRefused,
                                                      .code = 500,
                                                      .wholeFileSent = false,
                                                      .localFileNamed = true},
                                           ResumeCase{.name = "UsageError",
                                                      .append = false,
                                                      .script = scriptPasvOnly,
                                                      .code = -1,
                                                      .wholeFileSent = false,
                                                      .localFileNamed = false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- refusals and local failures ----

TEST_F(FtpUpload, RefusedStorEndsWithItsCodeAndSendsNoData) {
    cli.SetPassiveMode(true);
    cli.SetResumeAt(10);
    srv.expect("PASV").pasv().expect("STOR d.bin").acceptData().reply("553 Could not create file");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("d.bin", randomBytes(3000))) << srv.report();
    EXPECT_EQ(result(), 553);
    EXPECT_EQ(cli.ResultCode(), 553);
    EXPECT_EQ(cli.ErrorMessage(), "553 Could not create file");
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_EQ(cli.ResumeAt(), 0);
    EXPECT_TRUE(cli.progress.isEmpty());
    runEventsFor(30);
    EXPECT_TRUE(srv.dataReceived().isEmpty());
    EXPECT_TRUE(statisticsLines().isEmpty());
}

TEST_F(FtpUpload, FailedFinalReplyEndsTheUploadAtOnce) {
    passiveUntil150("e.bin").awaitDataClose().reply("451 Local error in processing");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("e.bin", randomBytes(3000))) << srv.report();
    EXPECT_EQ(result(), 451);
    EXPECT_EQ(cli.ErrorMessage(), "451 Local error in processing");
    EXPECT_TRUE(cli.notices().contains("! STOR Failed"));
    EXPECT_TRUE(statisticsLines().isEmpty());
}

TEST_F(FtpUpload, FileHeldExclusivelyElsewhereIsNotSent) {
    const QString path = files.write("locked.bin", randomBytes(100));
    platform::TBufferedFileStream holder(path, platform::fmOpenRead | platform::fmShareExclusive);
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv();
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(path);
    cli.SetHostFileName("locked.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("Unable to open local file " + path + ": "))
        << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.notices().contains("! " + cli.ErrorMessage()));
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw", "PASV"}));
}

// The server's connection was noticed before the upload step attached its handler, so
// the accept runs inside the attach; here it finds nothing to take and fails.
class EarlyAcceptFailsCli : public UploadCli {
  protected:
    void StorStep() override {
        FTransfer.earlyConnection = true;
        UploadCli::StorStep();
    }
};

TEST(FtpActiveUploadAccept, FailedAcceptInsideTheAttachEndsTheStepWithoutStor) {
    LocalFiles files;
    ScriptedServer srv;
    EarlyAcceptFailsCli cli;
    cli.useLogin(srv);
    ftptest::scriptLogin(srv).expectPort().reply("200 PORT command successful");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1)) << srv.report();
    cli.SetLocalFileName(files.write("n.bin", randomBytes(100)));
    cli.SetHostFileName("n.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    runEventsFor(50);

    EXPECT_EQ(cli.reports.size(), 2);
    EXPECT_EQ(cli.reports[1].code, 550);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("Unable to establish data connection, error #"))
        << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.received().size(), 3) << srv.received().join(" | ").toStdString();
    EXPECT_FALSE(srv.received().contains("STOR n.bin"));
    EXPECT_FALSE(cli.FLocalStream);  // never opened, or closed again
    EXPECT_EQ(cli.State(), fssReady);
}

// Active mode: the accept of the server's connection fails after the transfer's command
// went out (the handler runs here with nothing to take, as after an accept that failed;
// the listener is closed then). The command's replies still come, and the next command
// must be answered by its own reply, not by them.
class AcceptAfterCommandCli : public UploadCli {
  public:
    using TCustomFtpCli::TransferSocketDownloadIncoming;
    using TCustomFtpCli::TransferSocketUploadIncoming;
};

struct FailedAcceptCase {
    const char* name;
    bool download;
};

class FtpActiveAcceptFails : public ::testing::TestWithParam<FailedAcceptCase> {};

TEST_P(FtpActiveAcceptFails, AfterTheCommandItsRepliesStayItsOwn) {
    const bool download = GetParam().download;
    LocalFiles files;
    ScriptedServer srv;
    AcceptAfterCommandCli cli;
    cli.useLogin(srv);
    ftptest::scriptLogin(srv)
        .expectPort()
        .reply("200 PORT command successful")
        .expect(download ? "RETR f.bin" : "STOR f.bin")
        .then([&] {
            if (download)
                cli.TransferSocketDownloadIncoming(nullptr, 0);
            else
                cli.TransferSocketUploadIncoming(nullptr, 0);
        })
        .pause(50)  // room for the client's next command to go out first
        .reply("150 Opening BINARY mode data connection")
        .pause(20)
        .reply("425 Can't open data connection")
        .expect("PWD")
        .reply("257 \"/home/bob\" is the current directory");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1)) << srv.report();
    cli.SetLocalFileName(download ? files.path("f.bin") : files.write("f.bin", randomBytes(100)));
    cli.SetHostFileName("f.bin");
    if (download)
        cli.GetAsync();
    else
        cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    const QString transferError = cli.ErrorMessage();
    cli.PwdAsync();
    ASSERT_TRUE(cli.waitReports(3)) << srv.report();

    // The transfer ends with its own final reply, as one that lost its data.
    EXPECT_EQ(cli.reports[1].code, 426);
    EXPECT_TRUE(transferError.startsWith(
        QStringLiteral("426 %1 incomplete: the data connection could not be accepted, error #")
            .arg(download ? "Download" : "Upload")))
        << transferError.toStdString();
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ReplyLine().toStdString();
    EXPECT_EQ(cli.PathResult(), "/home/bob");
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_EQ(cli.State(), fssReady);
}

INSTANTIATE_TEST_SUITE_P(Directions, FtpActiveAcceptFails,
                         ::testing::Values(FailedAcceptCase{"Upload", false},
                                           FailedAcceptCase{"Download", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The offset is 64 bits all the way to the seek: cut to 32 bits, 2 GiB + 200 would be
// negative and 4 GiB + 200 would be 200. The files are sparse, so only their last
// kilobyte takes room.
TEST_F(FtpUpload, RestPutBeyond2GiBSendsTheTailOfTheFile) {
    const QByteArray tail = randomBytes(1000, 3);
    for (const std::int64_t base : {std::int64_t{1} << 31, std::int64_t{1} << 32}) {
        SCOPED_TRACE(base);
        const std::int64_t resumeAt = base + 200;
        const QString path = files.path("big.bin");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(f.resize(base));
            ASSERT_TRUE(f.seek(base));
            ASSERT_EQ(f.write(tail), tail.size());
        }
        UploadCli c;
        ScriptedServer s;
        c.useLogin(s);
        ftptest::scriptLogin(s)
            .expect("PASV")
            .pasv()
            .expect("REST " + QString::number(resumeAt))
            .reply("350 Restarting")
            .expect("STOR big.bin")
            .acceptData()
            .reply("150 Ok")
            .awaitDataClose()
            .reply("226 Transfer complete");
        c.SetPassiveMode(true);
        c.ConnectAsync();
        ASSERT_TRUE(c.waitReports(1)) << s.report();
        c.SetResumeAt(resumeAt);
        c.SetLocalFileName(path);
        c.SetHostFileName("big.bin");
        c.RestPutAsync();
        ASSERT_TRUE(c.waitReports(2, ftptest::kWaitMs)) << s.report();
        EXPECT_EQ(c.reports[1].code, 0) << c.ErrorMessage().toStdString();
        EXPECT_EQ(s.dataReceived(), tail.mid(200));
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST_F(FtpUpload, CancelledByTheApplicationBeforeSending) {
    cli.OnReadyToTransmit = [](TCustomFtpCli*, bool& cancel) { cancel = true; };
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv();
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("f.bin", randomBytes(10))) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Transmit cancelled by application");
    EXPECT_TRUE(cli.notices().contains("! 426 Transmit cancelled by application"));
}

TEST_F(FtpUpload, EmptyLocalFileNameIsAUsageErrorInPassiveReady) {
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv();
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName({});
    cli.SetHostFileName("x");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitErrors(1)) << srv.report();
    EXPECT_EQ(cli.errors, QStringList{"LocalFileName empty"});
    EXPECT_EQ(cli.State(), fssPassiveReady);
    runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 1);
}

// ---- uploads that cannot have arrived whole end as failures, whatever the reply ----

TEST_F(FtpUpload, AbortRequestedThroughProgressFailsTheUpload) {
    cli.abortAt = kBlock;
    passiveUntil150("g.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("g.bin", randomBytes(10 * kBlock))) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Upload incomplete: abort requested");
    EXPECT_EQ(cli.ReplyLine(), "226 Transfer complete");  // the server's view stays visible
    EXPECT_TRUE(cli.notices().contains("! Abort requested"));
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{0, kBlock}));
    EXPECT_EQ(srv.dataReceived().size(), kBlock);
}

// Requests started from inside a running upload are refused, and refused before they
// touch anything of it: the data connection, the restart position, the local file.
TEST_F(FtpUpload, RequestsRefusedDuringTheUploadLeaveItWhole) {
    const QByteArray bytes = randomBytes(10 * kBlock, 4);
    cli.onProgress = [this](std::int32_t count) {
        if (count != kBlock) return;
        cli.PortAsync();
        cli.RestAsync();
        cli.SizeAsync();
    };
    passiveUntil150("w.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("w.bin", bytes)) << srv.report();
    EXPECT_EQ(cli.errors, QStringList(3, "FTP component not ready"));
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    EXPECT_EQ(cli.progress.last(), bytes.size());
}

// A request refused while the PASV of an upload awaits its reply takes the STOR step
// with it: the upload ends after the PASV, and as a failure, since nothing was sent.
TEST_F(FtpUpload, AnUploadCutShortByARefusalAfterItsPasvFails) {
    cli.SetPassiveMode(true);
    srv.expect("PASV").pause(60).pasv();
    srv.expect("SYST").reply("215 UNIX Type: L8");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(files.write("cut.bin", randomBytes(3000)));
    cli.SetHostFileName("cut.bin");
    cli.PutAsync();
    ASSERT_TRUE(waitUntil([&] { return srv.received().contains("PASV"); })) << srv.report();
    cli.SystAsync();
    EXPECT_EQ(cli.errors, QStringList{"FTP component not ready"});
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].rq, ftpPutAsync);
    EXPECT_EQ(result(), 500);
    EXPECT_EQ(cli.ErrorMessage(),
              "500 Request cut short: another request was started while it ran");
    EXPECT_TRUE(srv.dataReceived().isEmpty());
    EXPECT_FALSE(srv.received().contains("STOR cut.bin"));
    EXPECT_FALSE(cli.FLocalStream);

    cli.call([&] { cli.SystAsync(); });
    ASSERT_TRUE(cli.waitReports(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0);
    EXPECT_EQ(cli.ReplyLine(), "215 UNIX Type: L8");
}

TEST_F(FtpUpload, ReadErrorOfTheLocalFileFailsTheUpload) {
    const QString dir = ftptest::kUnreadableFile;
    passiveUntil150("h.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(dir);
    cli.SetHostFileName("h.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_TRUE(
        cli.ErrorMessage().startsWith("426 Upload incomplete: error reading file "
                                      "EReadError: "))
        << cli.ErrorMessage().toStdString();
    const QStringList readErrors = cli.notices().filter("! Error reading file EReadError: ");
    EXPECT_EQ(readErrors.size(), 1) << cli.displays.join('\n').toStdString();
    EXPECT_TRUE(statisticsLines().isEmpty());
}

TEST_F(FtpUpload, DataConnectionResetByTheServerFailsTheUpload) {
    passiveUntil150("i.bin").resetData().pause(50).reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("i.bin", randomBytes(4 << 20))) << srv.report();
    EXPECT_EQ(result(), 426);
    // Lost while sending, or closed before the end: which one the client sees first
    // depends on where the reset meets it.
    EXPECT_TRUE(cli.ErrorMessage().startsWith("426 Upload incomplete: the data connection "))
        << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(statisticsLines().isEmpty());
}

// ---- each upload is judged on its own ----

// Where the server resets the data connection of the first upload, before answering
// 226 all the same.
enum class ResetPoint {
    BeforeTheOpeningReply,
    WhileTheDataFlows,
    AfterTheLastByte,
    BehindBothReplies  // the 150 and the 226 in one write, the reset right after them
};

struct ResetThen226Case {
    const char* name;
    bool passive;
    bool storBehindPasv;
    ResetPoint reset;
};

void PrintTo(const ResetThen226Case& c, std::ostream* os) {
    *os << c.name;
}

class FtpUploadAfterResetThen226 : public FtpUpload,
                                   public ::testing::WithParamInterface<ResetThen226Case> {
  protected:
    // The server's side of one upload: the data connection and the 150, then either the
    // given reset with a 226 after it, or the whole file and its 226.
    void scriptUpload(const QString& name, std::optional<ResetPoint> reset) {
        const ResetThen226Case& c = GetParam();
        if (!c.passive) {
            srv.expectPort().reply("200 PORT command successful").expect("STOR " + name);
        } else if (c.storBehindPasv) {
            srv.expect("PASV").expect("STOR " + name).pasv();
        } else {
            srv.expect("PASV").pasv().expect("STOR " + name);
        }
        // Held back, the client still has most of a large file to send at the reset.
        if (reset == ResetPoint::WhileTheDataFlows || reset == ResetPoint::AfterTheLastByte)
            srv.stallData();
        if (c.passive)
            srv.acceptData();
        else
            srv.connectData();
        if (!reset) {
            srv.reply("150 Ok to send data").awaitDataClose().reply("226 Transfer complete");
            return;
        }
        switch (*reset) {
            case ResetPoint::BeforeTheOpeningReply:
                srv.resetData().reply("150 Ok to send data");
                break;
            case ResetPoint::WhileTheDataFlows:
                srv.reply("150 Ok to send data").pause(50).resetData().resumeData();
                break;
            case ResetPoint::AfterTheLastByte:
                // The file fits in the kernel's buffers: the client has handed over its
                // last byte and the end of the data when the reset comes, unread.
                srv.reply("150 Ok to send data").pause(100).resetData().resumeData();
                break;
            case ResetPoint::BehindBothReplies:
                srv.pause(30)
                    .reply(QStringList{"150 Ok to send data", "226 Transfer complete"})
                    .resetData();
                return;
        }
        srv.pause(20).reply("226 Transfer complete");
    }
};

// The first upload fails, since its data connection was cut; the second one gets its
// own 226 over a whole data connection and succeeds: nothing of the first one (its
// reason, its data connection's error, a reply) is held against it.
TEST_P(FtpUploadAfterResetThen226, FailsThatUploadAndNotTheNext) {
    const ResetThen226Case& c = GetParam();
    cli.SetPassiveMode(c.passive);
    cli.SetStorBehindPasv(c.storBehindPasv);
    cli.SetSendBlockSize(64 * 1024);  // as the batch sends
    scriptUpload("first.bin", c.reset);
    scriptUpload("second.bin", std::nullopt);
    ASSERT_TRUE(login()) << srv.report();

    const int firstSize = c.reset == ResetPoint::WhileTheDataFlows ? 32 << 20 : 200000;
    ASSERT_TRUE(put("first.bin", randomBytes(firstSize))) << srv.report();
    // Cut while connecting (550), or once connected (426); either way with its reason,
    // never with the server's 226 as if that told why.
    EXPECT_TRUE(result() == 426 || result() == 550) << result();
    EXPECT_TRUE(cli.ErrorMessage().startsWith("426 Upload incomplete: the data connection ") ||
                cli.ErrorMessage().startsWith("Unable to establish data connection"))
        << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(statisticsLines().isEmpty());

    const QByteArray second = randomBytes(300000, 11);
    cli.SetLocalFileName(files.write("second.bin", second));
    cli.SetHostFileName("second.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(3, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.ErrorMessage().isEmpty()) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), second);
    EXPECT_EQ(statisticsLines().size(), 1);
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Resets, FtpUploadAfterResetThen226,
    ::testing::Values(
        ResetThen226Case{"PassiveBeforeTheOpeningReply", true, false,
                         ResetPoint::BeforeTheOpeningReply},
        ResetThen226Case{"PassiveWhileTheDataFlows", true, false, ResetPoint::WhileTheDataFlows},
        ResetThen226Case{"PassiveAfterTheLastByte", true, false, ResetPoint::AfterTheLastByte},
        ResetThen226Case{"AheadBeforeTheOpeningReply", true, true,
                         ResetPoint::BeforeTheOpeningReply},
        ResetThen226Case{"AheadWhileTheDataFlows", true, true, ResetPoint::WhileTheDataFlows},
        ResetThen226Case{"AheadAfterTheLastByte", true, true, ResetPoint::AfterTheLastByte},
        ResetThen226Case{"ActiveBeforeTheOpeningReply", false, false,
                         ResetPoint::BeforeTheOpeningReply},
        ResetThen226Case{"ActiveWhileTheDataFlows", false, false, ResetPoint::WhileTheDataFlows},
        ResetThen226Case{"ActiveAfterTheLastByte", false, false, ResetPoint::AfterTheLastByte},
        ResetThen226Case{"PassiveBehindBothReplies", true, false, ResetPoint::BehindBothReplies},
        ResetThen226Case{"AheadBehindBothReplies", true, true, ResetPoint::BehindBothReplies},
        ResetThen226Case{"ActiveBehindBothReplies", false, false, ResetPoint::BehindBothReplies}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a cut-off upload resets its data connection ----

// An orderly end of the data would let the server keep the part it got under the real
// name and answer 226; a reset tells it the transfer broke. The data side here is read
// by the test itself, so the end of the connection is seen as it arrived, and the
// server's 226 (which comes whenever it comes) does not save the upload.
class FtpCutOffUpload : public FtpUpload {
  protected:
    void SetUp() override {
        FtpUpload::SetUp();
        ASSERT_TRUE(peer.listening());
        cli.SetPassiveMode(true);
        srv.expect("PASV")
            .reply(peer.pasvReply())
            .expect("STOR cut.bin")
            .reply("150 Ok to send data")
            .pause(50)
            .reply("226 Transfer complete");
    }
    void startUpload(const QString& localFile) {
        ASSERT_TRUE(login()) << srv.report();
        cli.SetLocalFileName(localFile);
        cli.SetHostFileName("cut.bin");
        cli.PutAsync();
    }
    // The peer takes nothing, so the client ends up holding bytes it cannot send.
    void startStalledUpload() {
        startUpload(files.write("cut.bin", randomBytes(32 << 20)));
        ASSERT_TRUE(waitUntil([&] { return cli.FTransferSocket->BufferedByteCount() > 0; }))
            << srv.report();
    }
    void expectResetAndIncomplete(const QString& reason) {
        EXPECT_EQ(peer.readToEnd(), ftptest::DataEnd::Reset);
        ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
        EXPECT_EQ(result(), 426);
        EXPECT_TRUE(cli.ErrorMessage().startsWith("426 Upload incomplete: " + reason))
            << cli.ErrorMessage().toStdString();
        EXPECT_FALSE(cli.FLocalStream);
        // The server's 226 came, but a byte count and a time would read like a success.
        EXPECT_TRUE(statisticsLines().isEmpty()) << statisticsLines().join('\n').toStdString();
    }

    ftptest::RawDataPeer peer;
};

TEST_F(FtpCutOffUpload, AbortThroughProgressResetsTheDataConnection) {
    cli.abortAt = kBlock;
    startUpload(files.write("cut.bin", randomBytes(10 * kBlock)));
    expectResetAndIncomplete("abort requested");
    EXPECT_EQ(peer.received, randomBytes(10 * kBlock).left(kBlock));
}

TEST_F(FtpCutOffUpload, ReadErrorResetsTheDataConnection) {
    startUpload(ftptest::kUnreadableFile);
    expectResetAndIncomplete("error reading file EReadError: ");
    EXPECT_TRUE(peer.received.isEmpty());
}

TEST_F(FtpCutOffUpload, SendErrorResetsTheDataConnection) {
    startStalledUpload();
    cli.DataSocketPutDataSent(cli.FTransferSocket.get(), 10054);
    expectResetAndIncomplete("error #10054 sending data");
}

TEST_F(FtpCutOffUpload, DrainDeadlinePassedWithBytesUnsentResetsTheDataConnection) {
    TestClock clock;
    startStalledUpload();
    cli.FTransfer.upload = upDraining;
    cli.FDrainDeadline = clock.now();
    clock.advance(5001);
    cli.HandleDrainCheckMessage();
    EXPECT_EQ(cli.DataTransfer().upload, upClosed);  // the wait ended in a reset, at once
    expectResetAndIncomplete("");
    EXPECT_TRUE(cli.ErrorMessage().endsWith(" bytes still unsent after 5 seconds"))
        << cli.ErrorMessage().toStdString();
}

// A QUIT sent by hand while the file is still going out: the rest never goes, so the
// server must not be told the file ended, nor the application that it arrived.
TEST_F(FtpCutOffUpload, QuitDuringTheUploadResetsTheDataConnection) {
    srv.expect("QUIT").reply("221 Goodbye").close();
    startStalledUpload();
    // The server's early 226 is in: only the data connection's end is awaited.
    ASSERT_TRUE(waitUntil([&] { return cli.DataTransfer().finalReplyIn; })) << srv.report();
    cli.QuitAsync();
    EXPECT_EQ(peer.readToEnd(), ftptest::DataEnd::Reset);
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    // QUIT's close ends the upload, which QUIT cut short.
    EXPECT_EQ(result(), 500);
    EXPECT_EQ(cli.ErrorMessage(),
              "500 Request cut short: another request was started while it ran");
    EXPECT_TRUE(cli.notices().contains(
        "! Transfer cut off: the session was ended before the data connection closed"));
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_TRUE(statisticsLines().isEmpty());
}

TEST_F(FtpCutOffUpload, WholeUploadStillEndsItsDataConnectionInOrder) {
    // The other side of the same conversation: a complete file is half-closed, not reset.
    const QByteArray bytes = randomBytes(3 * kBlock + 17, 31);
    startUpload(files.write("cut.bin", bytes));
    EXPECT_EQ(peer.readToEnd(), ftptest::DataEnd::EndOfStream);
    peer.close();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(peer.received, bytes);
}

// Bandwidth control paused the socket after the third block; the test then drives the
// rest by hand.
class FtpPacedUpload : public FtpUpload {
  protected:
    void SetUp() override {
        FtpUpload::SetUp();
        cli.SetOptions(TFtpOptions{ftpAcceptLF, ftpBandwidthControl});
        cli.SetBandwidthLimit(2920);
        cli.SetBandwidthSampling(1000);
        // The ticks come from the test, not from the timer.
        cli.onProgress = [this](std::int32_t count) {
            if (count == 0 && cli.FBandwidthTimer) cli.FBandwidthTimer->stop();
        };
        bytes = randomBytes(5 * kBlock, 9);
        passiveUntil150("p.bin");
    }
    void startUpload() {
        ASSERT_TRUE(login()) << srv.report();
        cli.SetLocalFileName(files.write("p.bin", bytes));
        cli.SetHostFileName("p.bin");
        cli.PutAsync();
        ASSERT_TRUE(waitUntil([&] { return srv.dataReceived().size() == 3 * kBlock; }))
            << srv.report();
        runEventsFor(50);
    }
    QByteArray bytes;
};

TEST_F(FtpPacedUpload, PausesAfterTheThirdBlockAndSendsTwoPerTickAfterwards) {
    srv.awaitDataClose().reply("226 Transfer complete");
    startUpload();
    // 4380 counted bytes are above the allowance of 2920: paused, nothing more goes out.
    EXPECT_TRUE(cli.FBandwidth.Paused);
    EXPECT_EQ(cli.FBandwidth.Allowance, 2920);
    EXPECT_EQ(cli.FBandwidth.Count, 3 * kBlock);
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{0, 1460, 2920}));
    EXPECT_EQ(srv.dataReceived().size(), 3 * kBlock);

    cli.BandwidthTimerTick();  // one allowance deducted: 1460 left, sending resumes
    ASSERT_TRUE(waitUntil([&] { return srv.dataReceived().size() == 5 * kBlock; }));
    runEventsFor(50);
    EXPECT_TRUE(cli.FBandwidth.Paused);  // two blocks later: 4380 again
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{0, 1460, 2920, 4380, 5840}));

    cli.BandwidthTimerTick();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(srv.dataReceived(), bytes);
    EXPECT_EQ(cli.progress.last(), 5 * kBlock);
}

TEST_F(FtpPacedUpload, SendErrorReportedByTheDataSocketFailsTheUpload) {
    srv.awaitDataClose().reply("226 Transfer complete");
    startUpload();
    cli.DataSocketPutDataSent(cli.FTransferSocket.get(), 10054);
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_TRUE(cli.notices().contains("! Error #10054 sending data"));
    EXPECT_EQ(result(), 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Upload incomplete: error #10054 sending data");
}

TEST_F(FtpUpload, DrainDeadlinePassedWithBytesUnsentFailsTheUpload) {
    // The server stops reading; once the socket holds bytes it could not send, the
    // end-of-data wait is made to run and find its deadline passed.
    TestClock clock;
    passiveUntil150("j.bin").stallData().pause(1000).resumeData().awaitDataClose().reply(
        "226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(files.write("j.bin", randomBytes(32 << 20)));
    cli.SetHostFileName("j.bin");
    cli.PutAsync();
    ASSERT_TRUE(waitUntil([&] { return cli.FTransferSocket->BufferedByteCount() > 0; }))
        << srv.report();
    cli.FTransfer.upload = upDraining;
    cli.FDrainDeadline = clock.now();
    clock.advance(5001);
    cli.HandleDrainCheckMessage();
    EXPECT_EQ(cli.DataTransfer().upload, upClosed);  // the wait ended in a reset, at once
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(result(), 426);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("426 Upload incomplete: "));
    EXPECT_TRUE(cli.ErrorMessage().endsWith(" bytes still unsent after 5 seconds"))
        << cli.ErrorMessage().toStdString();
}

// ---- statistics ----

TEST_F(FtpUpload, ShortTransferShowsMillisecondsWithoutRate) {
    TestClock clock;
    passiveUntil150("k.bin")
        .awaitDataClose()
        .then([&] { clock.advance(120); })
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("k.bin", randomBytes(4096))) << srv.report();
    EXPECT_EQ(statisticsLines(), QStringList{"! 4096 bytes received/sent in 120 milliseconds"});
}

TEST_F(FtpUpload, LongTransferShowsSecondsAndRate) {
    TestClock clock;
    passiveUntil150("l.bin")
        .awaitDataClose()
        .then([&] { clock.advance(8000); })
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("l.bin", randomBytes(1000000))) << srv.report();
    EXPECT_EQ(statisticsLines(),
              QStringList{"! 1000000 bytes received/sent in 8 seconds (125000 Bytes/sec)"});
}

// ---- MODE Z ----

QByteArray inflateAll(const QByteArray& z) {
    QByteArray out;
    z_stream zs{};
    if (inflateInit2(&zs, 15) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.constData()));
    zs.avail_in = static_cast<uInt>(z.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, static_cast<int>(sizeof buf - zs.avail_out));
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// The component's block and the batch's: the compressed stream goes out in blocks of
// that size and inflates to the file.
class FtpModeZUpload : public FtpUpload, public ::testing::WithParamInterface<int> {};

TEST_P(FtpModeZUpload, SendsOneZlibStreamOfTheFileInBlocksOfSendBlockSize) {
    // Text that compresses, but not below a few 64 KiB blocks.
    const QByteArray text = randomBytes(400 * 1024, 17).toBase64();
    cli.SetSendBlockSize(GetParam());
    passiveUntil150("z.txt").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    cli.FActiveMode = tmDeflate;  // as a successful MODE Z leaves it
    ASSERT_TRUE(put("z.txt", text)) << srv.report();
    EXPECT_EQ(result(), 0) << cli.ErrorMessage().toStdString();
    const QByteArray wire = srv.dataReceived();
    ASSERT_FALSE(wire.isEmpty());
    EXPECT_LT(wire.size(), text.size());
    EXPECT_GT(wire.size(), 3 * GetParam());
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x78);  // zlib header, 32 KiB window
    EXPECT_EQ(inflateAll(wire), text);
    EXPECT_TRUE(cli.displays.contains(
        QStringLiteral("! Upload Size, Compressed %1 bytes, Uncompressed %2 bytes")
            .arg(wire.size())
            .arg(text.size())));
    EXPECT_EQ(cli.FByteCount, wire.size());  // counted on the wire
    ASSERT_GE(cli.progress.size(), 3);
    EXPECT_EQ(cli.progress[1], GetParam());
    EXPECT_EQ(cli.progress[2], 2 * GetParam());
    EXPECT_EQ(cli.FZBufferRole, zbrNone);  // the buffer went with the local file
}

INSTANTIATE_TEST_SUITE_P(Blocks, FtpModeZUpload, ::testing::Values(kBlock, 65536));

// Which block an upload sends: SendBlockSize as set, kept within 1 byte and 1 MiB; with
// bandwidth control a block above 1460 bytes is cut to one period's allowance, but never
// below the component's own 1460, which stays as it always was.
TEST(FtpUploadBlock, SendBlockSizeWithinItsRangeAndTheAllowance) {
    struct Case {
        std::int32_t set;
        bool bandwidthControl;
        std::int32_t limit;  // bytes a second, sampled every 1000 ms
        int block;
    };
    const Case cases[] = {
        {kBlock, false, 10000, kBlock},   {kBlock, true, 1000, kBlock}, {500, true, 100, 500},
        {65536, false, 10000, 65536},     {65536, true, 10000, 10000},  {65536, true, 1000, kBlock},
        {65536, true, 1'000'000, 65536},  {0, false, 10000, 1},         {-5, false, 10000, 1},
        {4 << 20, false, 10000, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.set << (c.bandwidthControl ? " paced at " : " at ") << c.limit);
        UploadCli cli;
        cli.SetSendBlockSize(c.set);
        cli.SetOptions(c.bandwidthControl ? TFtpOptions{ftpAcceptLF, ftpBandwidthControl}
                                          : TFtpOptions{ftpAcceptLF});
        cli.SetBandwidthLimit(c.limit);
        cli.SetBandwidthSampling(1000);
        EXPECT_EQ(cli.UploadBlockSize(), c.block);
    }
}

}  // namespace

namespace {

TEST_F(FtpUpload, EndOfDataWaitLeftFromAnEarlierUploadIsIgnored) {
    // Two uploads; between them a stale end-of-data wait arrives. It must not shut down
    // the second upload's connection (which would store a truncated file).
    const QByteArray second = randomBytes(6 * kBlock, 21);
    passiveUntil150("one.bin").awaitDataClose().reply("226 Transfer complete");
    srv.expect("PASV").pasv().expect("STOR two.bin").acceptData().reply("150 Ok");
    srv.awaitDataClose().reply("226 Transfer complete");
    bool injected = false;
    cli.onProgress = [&](std::int32_t count) {
        if (cli.HostFileName() == "two.bin" && count == kBlock && !injected) {
            injected = true;
            cli.HandleDrainCheckMessage();
        }
    };
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("one.bin", randomBytes(100))) << srv.report();
    cli.SetLocalFileName(files.write("two.bin", second));
    cli.SetHostFileName("two.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(3)) << srv.report();
    EXPECT_TRUE(injected);
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), second);
}

}  // namespace

namespace {

TEST_F(FtpUpload, TraceLinesGoToTheLoggerAndNeverToTheDisplay) {
    platform::TTraceLogger logger;
    logger.LogOptions =
        platform::logBit(platform::loProtSpecInfo) | platform::logBit(platform::loProtSpecDump);
    QStringList traced;
    logger.OnDebugLog = [&](platform::TLogOption, const QString& line) { traced << line; };
    cli.SetTraceLogger(&logger);
    passiveUntil150("t.bin").awaitDataClose().reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put("t.bin", randomBytes(2000))) << srv.report();
    cli.SetTraceLogger(nullptr);

    const QStringList dataLines = traced.filter(
        QRegularExpression("^(! Data Session|! Send first|DataSocketPutDataSent|! Next3PutAsync)"));
    // The short read of the last 540 bytes is the end of the file: no read after it.
    ASSERT_EQ(dataLines.size(), 7) << traced.join('\n').toStdString();
    EXPECT_EQ(dataLines.mid(0, 4),
              (QStringList{"! Data Session opened (Put)", "! Send first block",
                           "DataSocketPutDataSent 1460", "DataSocketPutDataSent 540"}));
    // The close and the 226 come in either order; each runs the end check.
    QStringList ends = dataLines.mid(4);
    ends.sort();
    EXPECT_EQ(ends, (QStringList{"! Data Session closed", "! Next3PutAsync", "! Next3PutAsync"}));
    for (const QString& line : dataLines) EXPECT_FALSE(cli.displays.contains(line));
}

TEST_F(FtpUpload, CompressionFailureIsAUsageErrorAndEndsTheRequest) {
    const QString dir = ftptest::kUnreadableFile;
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv();
    ASSERT_TRUE(login()) << srv.report();
    cli.FActiveMode = tmDeflate;
    cli.SetLocalFileName(dir);
    cli.SetHostFileName("z.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(cli.errors, QStringList{"Failed to Compress Stream - cannot read the local file"});
    EXPECT_EQ(result(), 426);
    // The failed request carries its reason, as every other failed transfer does.
    EXPECT_EQ(cli.ErrorMessage(), "Failed to Compress Stream - cannot read the local file");
    EXPECT_EQ(cli.FZBufferRole, zbrNone);
    EXPECT_FALSE(srv.received().contains("STOR z.bin"));
}

}  // namespace
