// The synchronous client against the scripted server: blocking calls that return when
// the request has ended, the time-out that progress pushes back, and the calls that
// fail at once (usage errors, exceptions).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <stdexcept>

#include "upload_test_support.h"

using namespace ftp;
using ftptest::kBlock;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::SyncCli;
using ftptest::TestClock;
using testsupport::ScriptedServer;

namespace {

// Generous: a call that should return at once must not wait for any time-out.
constexpr qint64 kPromptMs = 900;

class FtpSyncClient : public ::testing::Test {
  protected:
    void SetUp() override {
        cli.useLogin(srv);
        ftptest::scriptLogin(srv);
    }
    bool connect() { return cli.Connect(); }

    ScriptedServer srv;
    SyncCli cli;
    LocalFiles files;
    QElapsedTimer clock;
};

TEST_F(FtpSyncClient, ConnectCwdPutQuitEachReturnWhenTheirRequestHasEnded) {
    const QByteArray bytes = randomBytes(10000);
    cli.SetPassiveMode(true);
    cli.SetHostDirName("incoming");
    cli.SetLocalFileName(files.write("a.bin", bytes));
    cli.SetHostFileName("a.bin");
    srv.expect("CWD incoming").reply("250 Directory changed");
    testsupport::scriptPassiveStore(srv, "a.bin").expect("QUIT").reply("221 Bye").close();

    EXPECT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_TRUE(cli.Cwd());
    EXPECT_TRUE(cli.Put()) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    EXPECT_EQ(cli.progress.first(), 0);
    EXPECT_EQ(cli.progress.last(), bytes.size());
    EXPECT_TRUE(cli.Quit());
    EXPECT_FALSE(cli.Connected());
    // Each request is reported once, through a posted message that may be handled
    // inside the next call.
    testsupport::runEventsFor(20);
    ASSERT_EQ(cli.reports.size(), 4);
    for (const auto& r : cli.reports) EXPECT_EQ(r.second, 0);
}

TEST_F(FtpSyncClient, FailedRequestReturnsFalseWithItsFields) {
    cli.SetHostDirName("nowhere");
    srv.expect("CWD nowhere").reply("550 No such directory");
    ASSERT_TRUE(connect());
    EXPECT_FALSE(cli.Cwd());
    EXPECT_EQ(cli.ResultCode(), 550);
    EXPECT_EQ(cli.ErrorMessage(), "550 No such directory");
    EXPECT_TRUE(cli.Connected());
}

// Every other blocking call: what it sends, and the field its answer leaves.
struct BlockingCall {
    const char* name;
    bool (TFtpClient::*call)();
    QStringList exchange;  // command, reply (one or several lines joined by "|"), ...
    std::function<void(SyncCli&)> check;
};

void PrintTo(const BlockingCall& c, std::ostream* os) {
    *os << c.name;
}

class FtpSyncClientCalls : public FtpSyncClient,
                           public ::testing::WithParamInterface<BlockingCall> {};

TEST_P(FtpSyncClientCalls, SendItsCommandAndReturnWithItsResult) {
    const BlockingCall& c = GetParam();
    const QStringList& x = c.exchange;
    for (int i = 0; i + 1 < x.size(); i += 2) srv.expect(x[i]).reply(x[i + 1].split('|'));
    ASSERT_TRUE(connect());
    cli.SetHostFileName("f.txt");
    cli.SetLocalFileName("g.txt");
    cli.SetRemoteFileTime(45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0);  // 2024-01-02 03:04:05
    cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SetResumeAt(99);
    if (QString(c.name) == "Quote") cli.SetLocalFileName("NOOP");

    clock.start();
    EXPECT_TRUE((cli.*c.call)()) << cli.ErrorMessage().toStdString();
    EXPECT_LT(clock.elapsed(), kPromptMs);
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_EQ(cli.State(), fssReady);
    if (c.check) c.check(cli);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FtpSyncClientCalls,
    ::testing::Values(
        BlockingCall{"Size",
                     &TFtpClient::Size,
                     {"SIZE f.txt", "213 1234"},
                     [](SyncCli& c) { EXPECT_EQ(c.RemoteSize(), 1234); }},
        BlockingCall{"Mdtm",
                     &TFtpClient::Mdtm,
                     {"MDTM f.txt", "213 20240229123456"},
                     [](SyncCli& c) {
                         EXPECT_DOUBLE_EQ(c.RemoteFileTime(),
                                          45351.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0);
                     }},
        BlockingCall{"MdtmYY",
                     &TFtpClient::MdtmYY,
                     {"MDTM 20240102030405+0 f.txt", "253 Date/time changed"},
                     nullptr},
        BlockingCall{"Mfmt",
                     &TFtpClient::Mfmt,
                     {"MFMT 20240102030405 f.txt", "213 Modify=20240102030405; f.txt"},
                     nullptr},
        BlockingCall{"Mlst",
                     &TFtpClient::Mlst,
                     {"MLST f.txt", "250-Listing f.txt| type=file;size=3; f.txt|250 End"},
                     [](SyncCli& c) { EXPECT_EQ(c.MlstFacts(), "type=file;size=3; f.txt"); }},
        BlockingCall{"Md5",
                     &TFtpClient::Md5,
                     {"MD5 f.txt", "251 \"f.txt\" 0a1b2c"},
                     [](SyncCli& c) { EXPECT_EQ(c.RemoteMd5(), "0a1b2c"); }},
        BlockingCall{"Feat",
                     &TFtpClient::Feat,
                     {"FEAT", "211-Features:| SIZE| MFMT|211 End"},
                     [](SyncCli& c) {
                         EXPECT_EQ(c.ServerFeatures(), (TFtpFeatures{featSize, featMfmt}));
                     }},
        BlockingCall{"Mkd",
                     &TFtpClient::Mkd,
                     {"MKD f.txt", "257 \"/up/f.txt\" created"},
                     [](SyncCli& c) { EXPECT_EQ(c.PathResult(), "/up/f.txt"); }},
        BlockingCall{"Rmd", &TFtpClient::Rmd, {"RMD f.txt", "250 Removed"}, nullptr},
        BlockingCall{"Dele", &TFtpClient::Dele, {"DELE f.txt", "250 Deleted"}, nullptr},
        BlockingCall{"Rename",
                     &TFtpClient::Rename,
                     {"RNFR f.txt", "350 Ready for RNTO", "RNTO g.txt", "250 Renamed"},
                     nullptr},
        BlockingCall{"Pwd",
                     &TFtpClient::Pwd,
                     {"PWD", "257 \"/up\" is the current directory"},
                     [](SyncCli& c) { EXPECT_EQ(c.PathResult(), "/up"); }},
        BlockingCall{"CDup",
                     &TFtpClient::CDup,
                     {"CDUP", "250 \"/\" is the current directory"},
                     [](SyncCli& c) { EXPECT_EQ(c.PathResult(), "/"); }},
        BlockingCall{"Quote",
                     &TFtpClient::Quote,
                     {"NOOP", "200 NOOP ok"},
                     [](SyncCli& c) { EXPECT_EQ(c.ReplyLine(), "200 NOOP ok"); }},
        BlockingCall{"Rest", &TFtpClient::Rest, {"REST 99", "350 Restarting at 99"}, nullptr},
        BlockingCall{"ModeZ",
                     &TFtpClient::ModeZ,
                     {"MODE Z", "200 MODE Z ok"},
                     [](SyncCli& c) { EXPECT_EQ(c.FActiveMode, tmDeflate); }},
        BlockingCall{"Opts", &TFtpClient::Opts, {"OPTS MODE Z LEVEL 8", "200 Level set"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpSyncClient, PasvAnsweredWithoutA227FailsThePutWithThatReply) {
    // A passive upload before leaves its 227 behind; the next PASV, answered 200, gave
    // no address, so nothing may be sent to the old one and the call must not succeed.
    cli.SetPassiveMode(true);
    testsupport::scriptPassiveStore(srv, "a.bin")
        .expect("PASV")
        .reply("200 PASV fine")
        .expect("QUIT")
        .reply("221 Bye")
        .close();
    ASSERT_TRUE(connect());
    cli.SetLocalFileName(files.write("a.bin", randomBytes(3000)));
    cli.SetHostFileName("a.bin");
    ASSERT_TRUE(cli.Put()) << cli.ErrorMessage().toStdString();

    cli.SetLocalFileName(files.write("b.bin", randomBytes(3000, 2)));
    cli.SetHostFileName("b.bin");
    EXPECT_FALSE(cli.Put());
    EXPECT_EQ(cli.ResultCode(), 200);
    EXPECT_EQ(cli.ErrorMessage(), "200 PASV fine");
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_TRUE(cli.Quit());
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_FALSE(srv.received().contains("STOR b.bin"));
    EXPECT_EQ(srv.dataConnectionCount(), 1);
    testsupport::runEventsFor(20);
    ASSERT_EQ(cli.reports.size(), 4);
    EXPECT_EQ(cli.reports[2], qMakePair(ftpPutAsync, std::uint16_t{200}));
}

// ---- the time-out ----

TEST_F(FtpSyncClient, UploadToAServerThatTakesNoDataTimesOut) {
    // 150, then the server never accepts the data connection: once the buffers on the
    // way are full nothing moves, and one second without progress ends the call. The
    // test clock moves only in passes of the loop in which no block went out.
    cli.SetTimeout(1);
    cli.SetPassiveMode(true);
    cli.SetLocalFileName(files.write("big.bin", randomBytes(48 << 20)));
    cli.SetHostFileName("big.bin");
    srv.expect("PASV").pasv().expect("STOR big.bin").reply("150 Ok").stall();
    ASSERT_TRUE(connect());
    TestClock ticks;
    std::uint32_t lastProgressAt = ticks.now();
    cli.onProgress = [&](std::int32_t) { lastProgressAt = ticks.now(); };
    qsizetype progressSeen = 0;
    ticks.advanceWhile(
        [&] {
            const bool idle = srv.finished() && cli.progress.size() == progressSeen;
            progressSeen = cli.progress.size();
            return idle;
        },
        100);
    clock.start();
    EXPECT_FALSE(cli.Put());
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_GE(ticks.now() - lastProgressAt, 1000u) << "a second without progress";
    EXPECT_EQ(cli.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(cli.ReplyCode(), 426);
    EXPECT_FALSE(cli.Connected());  // both connections are gone
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);
    EXPECT_GT(cli.progress.size(), 1);  // it did send before it stalled
}

TEST_F(FtpSyncClient, UploadThatKeepsProgressingOutlastsTheTimeout) {
    // Each block takes 300 ms of the test clock, so the upload lasts over six times the
    // time-out; every block pushes the deadline back.
    cli.SetTimeout(1);
    cli.SetPassiveMode(true);
    const QByteArray bytes = randomBytes(22 * kBlock, 4);
    cli.SetLocalFileName(files.write("slow.bin", bytes));
    cli.SetHostFileName("slow.bin");
    testsupport::scriptPassiveStore(srv, "slow.bin");
    ASSERT_TRUE(connect());
    TestClock ticks;
    const std::uint32_t start = ticks.now();
    cli.onProgress = [&](std::int32_t) { ticks.advance(300); };
    EXPECT_TRUE(cli.Put()) << cli.ErrorMessage().toStdString();
    ASSERT_GT(ticks.now() - start, 2000u) << "the upload did not outlast the time-out";
    EXPECT_EQ(srv.dataReceived(), bytes);
}

// Once the last byte of an upload is out, the server's final reply has its own limit:
// a server that checks the file first is waited for, one that never answers is given up
// on after that limit, counted from the last byte, and the text names both.
TEST_F(FtpSyncClient, TheFinalReplyOfAnUploadHasItsOwnLimitCountedFromTheLastByte) {
    cli.SetTimeout(1);
    cli.SetFinalReplyTimeout(30);
    cli.SetPassiveMode(true);
    cli.SetLocalFileName(files.write("a.bin", randomBytes(3 * kBlock)));
    cli.SetHostFileName("a.bin");
    std::uint32_t lastByteAt = 0;
    TestClock ticks;
    srv.expect("PASV").pasv().expect("STOR a.bin").acceptData().reply("150 Ok").awaitDataClose();
    srv.then([&] { lastByteAt = ticks.now(); }).stall();
    ASSERT_TRUE(connect());
    ticks.advanceWhile([&] { return srv.finished(); }, 500);
    EXPECT_FALSE(cli.Put());
    EXPECT_GE(ticks.now() - lastByteAt, 30000u);
    EXPECT_LT(ticks.now() - lastByteAt, 33000u);
    EXPECT_EQ(cli.TimeLimitText(), "No reply to STOR a.bin within 30 s after its last byte");
    EXPECT_EQ(cli.ErrorMessage(), "426 Timeout");
    EXPECT_FALSE(cli.Connected());
}

// Every other wait keeps the time-out and names the command it waited on; a password is
// never part of the text. A call that ends in time leaves no text.
TEST(FtpSyncClientLimits, TheTextNamesTheCommandWithoutItsSecret) {
    ScriptedServer srv;
    srv.greet("220 Ready").expect("USER bob").reply("331 Password required");
    srv.expect("PASS pw").stall();
    SyncCli cli;
    cli.useLogin(srv);
    cli.SetTimeout(1);
    TestClock ticks;
    ticks.advanceWhile([&] { return srv.finished(); }, 200);
    EXPECT_FALSE(cli.Connect());
    EXPECT_EQ(cli.TimeLimitText(), "No reply to PASS within 1 s");
    EXPECT_FALSE(cli.TimeLimitText().contains("pw"));

    ScriptedServer quick;
    ftptest::scriptLogin(quick);
    SyncCli other;
    other.useLogin(quick);
    EXPECT_TRUE(other.Connect());
    EXPECT_TRUE(other.TimeLimitText().isEmpty());
}

TEST_F(FtpSyncClient, WithoutTimeoutTheWaitEndsWhenTheApplicationTerminates) {
    cli.SetTimeout(0);
    cli.SetHostDirName("slow");
    srv.expect("CWD slow").stall();
    ASSERT_TRUE(connect());
    QTimer::singleShot(300, [] { platform::setApplicationTerminating(true); });
    const bool ok = cli.Cwd();
    platform::setApplicationTerminating(false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cli.ErrorMessage(), "426 Timeout");
    EXPECT_FALSE(cli.Connected());
}

TEST_F(FtpSyncClient, WaitUsingSleepPollsInsteadOfWaitingForInput) {
    cli.SetOptions(TFtpOptions{ftpAcceptLF, ftpWaitUsingSleep});
    cli.SetHostDirName("d");
    srv.expect("CWD d").pause(50).reply("250 Ok");
    ASSERT_TRUE(connect());
    EXPECT_TRUE(cli.Cwd());
}

TEST_F(FtpSyncClient, MultiThreadedDrivesTheLoopThroughOnPumpMessages) {
    int pumps = 0;
    cli.SetMultiThreaded(true);
    cli.OnPumpMessages = [&](TCustomFtpCli*) {
        ++pumps;
        platform::processMessages();
    };
    cli.SetHostDirName("d");
    srv.expect("CWD d").pause(30).reply("250 Ok");
    ASSERT_TRUE(connect());
    EXPECT_TRUE(cli.Cwd());
    EXPECT_GT(pumps, 0);
}

// ---- calls that fail at once ----

TEST_F(FtpSyncClient, UsageErrorWhileIdleReturnsFalseAtOnce) {
    // The previous request succeeded and the session is idle: the refused CWD still
    // fails, and the OnError message is delivered.
    ASSERT_TRUE(connect());
    ASSERT_EQ(cli.ResultCode(), 0);
    cli.SetHostDirName({});
    clock.start();
    EXPECT_FALSE(cli.Cwd());
    EXPECT_LT(clock.elapsed(), kPromptMs);
    EXPECT_EQ(cli.errors, QStringList{"HostDirName empty"});
}

TEST_F(FtpSyncClient, UsageErrorInPassiveReadyReturnsFalseWithoutWaitingForTheTimeout) {
    cli.SetPassiveMode(true);
    cli.SetLocalFileName({});
    cli.SetHostFileName("x");
    srv.expect("PASV").pasv();
    ASSERT_TRUE(connect());
    clock.start();
    EXPECT_FALSE(cli.Put());
    EXPECT_LT(clock.elapsed(), kPromptMs + 1000);  // not the 15 s of the time-out
    EXPECT_EQ(cli.errors, QStringList{"LocalFileName empty"});
    EXPECT_EQ(cli.State(), fssPassiveReady);
}

TEST_F(FtpSyncClient, UsageErrorWithoutOnErrorReturnsFalseAndRaisesNothing) {
    cli.OnError = nullptr;
    ASSERT_TRUE(connect());
    cli.SetHostDirName({});
    bool ok = true;
    EXPECT_NO_THROW(ok = cli.Cwd());
    EXPECT_FALSE(ok);
}

TEST_F(FtpSyncClient, SocketErrorRaisedByPutAsyncMakesPutFail) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    cli.SetDataPortRangeStart(holder.serverPort());
    cli.SetDataPortRangeEnd(holder.serverPort());
    cli.SetLocalFileName(files.write("a.bin", "x"));
    cli.SetHostFileName("a.bin");
    ASSERT_TRUE(connect());
    EXPECT_FALSE(cli.Put());
    EXPECT_EQ(cli.errors, QStringList{"All ports in DataPortRange are in use"});
}

TEST_F(FtpSyncClient, UsageErrorInsideAnEventWithoutOnErrorStillFailsTheCall) {
    // Raised inside the reply handling, the exception would be caught by the socket
    // layer, which drops the connection; the wait would then end in an idle state and
    // report an upload that never happened as a success.
    cli.OnError = nullptr;
    cli.SetPassiveMode(true);
    cli.SetLocalFileName({});
    cli.SetHostFileName("x");
    srv.expect("PASV").pasv();
    ASSERT_TRUE(connect());
    EXPECT_FALSE(cli.Put());
    EXPECT_TRUE(cli.Connected());
    EXPECT_FALSE(cli.OnError);  // the stand-in handler is gone again
}

TEST_F(FtpSyncClient, UsageErrorInsideAnEventStopsTheRunningUploadSoTheNextPutWorks) {
    // An event of the running upload raises a usage error (here a progress handler starts
    // a request that is refused). The call fails at once; the upload it leaves behind must
    // not keep the local file, the data connection and a busy session after the call.
    const QByteArray second = randomBytes(3 * kBlock, 8);
    cli.SetPassiveMode(true);
    srv.expect("PASV").pasv().expect("STOR one.bin").acceptData().reply("150 Ok");
    ftptest::scriptLogin(srv.nextConnection());
    testsupport::scriptPassiveStore(srv, "two.bin");
    cli.onProgress = [&](std::int32_t count) {
        if (cli.HostFileName() == "one.bin" && count == kBlock) {
            cli.SetHostDirName({});
            cli.CwdAsync();  // "HostDirName empty"
        }
    };
    ASSERT_TRUE(connect());

    cli.SetLocalFileName(files.write("one.bin", randomBytes(20 * kBlock)));
    cli.SetHostFileName("one.bin");
    clock.start();
    EXPECT_FALSE(cli.Put());
    EXPECT_LT(clock.elapsed(), kPromptMs);
    EXPECT_EQ(cli.errors, QStringList{"HostDirName empty"});
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);  // the local file is released
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);

    EXPECT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString();
    cli.SetLocalFileName(files.write("two.bin", second));
    cli.SetHostFileName("two.bin");
    EXPECT_TRUE(cli.Put()) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), second);
    EXPECT_EQ(cli.errors.size(), 1);
}

TEST_F(FtpSyncClient, DirectWaitIsNotFailedByAnEarlierCallsUsageError) {
    srv.expect("CWD pub").reply("250 Directory changed");
    ASSERT_TRUE(connect());
    cli.SetHostDirName({});
    EXPECT_FALSE(cli.Cwd());  // "HostDirName empty"
    cli.SetHostDirName("pub");
    cli.CwdAsync();
    EXPECT_TRUE(cli.AwaitRequestEnd()) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.ResultCode(), 0);
}

class ThrowingRequestCli : public SyncCli {
  public:
    void SystAsync() override { throw std::runtime_error("broken request"); }
};

TEST(FtpSyncClientException, ExceptionInsideTheRequestIsSwallowed) {
    ThrowingRequestCli cli;
    bool ok = true;
    EXPECT_NO_THROW(ok = cli.RunAndWait(&TCustomFtpCli::SystAsync));
    EXPECT_FALSE(ok);
}

TEST(FtpSyncClientDefaults, TimeoutIs15AndNotMultiThreaded) {
    TFtpClient cli;
    EXPECT_EQ(cli.Timeout(), 15);
    EXPECT_EQ(cli.FinalReplyTimeout(), 300);
    EXPECT_FALSE(cli.MultiThreaded());
}

}  // namespace
