// STOR behind PASV against the scripted server: the command goes out before the 227
// (the script answers PASV only once it has both lines), the upload then runs whole
// whichever of the 150 and the connect comes first, and every failure between the two
// replies still reads the STOR's own reply, so the next command gets its own.

#include <gtest/gtest.h>

#include "support/closed_port.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::UploadCli;
using testsupport::runEventsFor;
using testsupport::ScriptedServer;

namespace {

// A 227 and the STOR's 150 in one write: the client reads the 150 before its
// connect can have been reported.
constexpr const char* kPasvAnd150 =
    "227 Entering Passive Mode (127,0,0,1,%1)\r\n150 Ok to send data";

QString pasvReplyFor(quint16 port) {
    return QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)")
        .arg(port >> 8)
        .arg(port & 0xff);
}

class FtpStoreAhead : public ftptest::ScriptedLoginTest<> {
  protected:
    void SetUp() override {
        ScriptedLoginTest::SetUp();
        cli.SetPassiveMode(true);
        cli.SetStorBehindPasv(true);
    }

    void startPut(const QString& name, const QByteArray& bytes) {
        cli.SetLocalFileName(files.write(name, bytes));
        cli.SetHostFileName(name);
        cli.PutAsync();
    }
    // The command after the upload is answered by its own reply.
    void expectNextCommandInStep(int reportsSoFar) {
        cli.SetHostDirName("next");
        cli.CwdAsync();
        ASSERT_TRUE(cli.waitReports(reportsSoFar + 1)) << srv.report();
        EXPECT_EQ(cli.reports[reportsSoFar].rq, ftpCwdAsync);
        EXPECT_EQ(cli.reports[reportsSoFar].code, 0);
        EXPECT_EQ(cli.ReplyLine(), "250 Now in next");
        runEventsFor(30);
        EXPECT_EQ(cli.reports.size(), reportsSoFar + 1);
        EXPECT_TRUE(srv.finished()) << srv.report();
        EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
    }
};

struct AheadCase {
    const char* name;
    bool storBehindPasv;
    const char* lastLineSent;  // by the client, while the server has not answered PASV
};

void PrintTo(const AheadCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpStoreAheadSetting : public ::testing::TestWithParam<AheadCase> {};

TEST_P(FtpStoreAheadSetting, DecidesWhetherStorWaitsForTheDataConnection) {
    const AheadCase& c = GetParam();
    ScriptedServer srv;
    UploadCli cli;
    LocalFiles files;
    cli.useLogin(srv);
    cli.SetPassiveMode(true);
    cli.SetStorBehindPasv(c.storBehindPasv);
    ftptest::scriptLogin(srv).expect("PASV").stall();
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1) && cli.reports[0].code == 0) << srv.report();
    cli.SetLocalFileName(files.write("a.bin", "abc"));
    cli.SetHostFileName("a.bin");
    cli.PutAsync();
    runEventsFor(100);
    EXPECT_EQ(srv.received().last(), c.lastLineSent) << srv.report();
    EXPECT_EQ(cli.sentLines().last(), c.lastLineSent);
}

INSTANTIATE_TEST_SUITE_P(Settings, FtpStoreAheadSetting,
                         ::testing::Values(AheadCase{"Off", false, "PASV"},
                                           AheadCase{"On", true, "STOR a.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whichever comes first, the 150 or the connect, the blocks go once both have; an
// append goes behind PASV as a store does.
struct OrderCase {
    const char* name;
    bool append;   // APPE instead of STOR
    bool with227;  // the 150 comes in the 227's write
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpStoreAheadOrder : public FtpStoreAhead, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FtpStoreAheadOrder, SendsEveryByteWithOneProgressBeforeTheFirstBlock) {
    const OrderCase& c = GetParam();
    const QString command = QStringLiteral("%1 a.bin").arg(c.append ? "APPE" : "STOR");
    srv.expect("PASV")
        .expect(command)
        .pasv(c.with227 ? kPasvAnd150 : ScriptedServer::kPasvTemplate)
        .acceptData();
    if (!c.with227) srv.reply("150 Ok to send data");
    srv.awaitDataClose().reply("226 Transfer complete");
    srv.expect("CWD next").reply("250 Now in next");
    ASSERT_TRUE(login()) << srv.report();
    const QByteArray bytes = randomBytes(3000);
    if (c.append) {
        cli.SetLocalFileName(files.write("a.bin", bytes));
        cli.SetHostFileName("a.bin");
        cli.AppendAsync();
    } else {
        startPut("a.bin", bytes);
    }
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();

    EXPECT_EQ(cli.reports[1].rq, c.append ? ftpAppendAsync : ftpPutAsync);
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    EXPECT_EQ(cli.progress, (QList<std::int32_t>{0, 1460, 2920, 3000}));
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw", "PASV", command}));
    EXPECT_EQ(cli.notices().filter("bytes received/sent in").size(), 1);
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_EQ(cli.ReplyLine(), "226 Transfer complete");
    expectNextCommandInStep(2);
}

INSTANTIATE_TEST_SUITE_P(Orders, FtpStoreAheadOrder,
                         ::testing::Values(OrderCase{"ConnectThen150", false, false},
                                           OrderCase{"OneWriteWith227", false, true},
                                           OrderCase{"AppendGoesBehindPasvToo", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The data side's view: while the blocks go, the command that went ahead is the upload
// step's and its reply is due, and no TLS was asked for; once the request has ended,
// nothing sent ahead is left over for the next port step, and the data connection has
// closed after the last byte.
TEST_F(FtpStoreAhead, TheDataSideShowsTheCommandAheadWhileItsUploadRuns) {
    srv.expect("PASV")
        .expect("STOR a.bin")
        .pasv()
        .acceptData()
        .reply("150 Ok to send data")
        .awaitDataClose()
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    QList<TDataTransfer> seen;
    const TFtpProgress record = cli.OnProgress;
    cli.OnProgress = [&](TCustomFtpCli* sender, std::int32_t count, bool& abort) {
        seen << cli.DataTransfer();
        record(sender, count, abort);
    };
    startPut("a.bin", randomBytes(2000));
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    ASSERT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    ASSERT_FALSE(seen.isEmpty());
    for (const TDataTransfer& during : seen) {
        EXPECT_EQ(during.storeAhead, saSent);
        EXPECT_TRUE(during.StoreReplyDue());
        EXPECT_EQ(during.tls, dtlsClear);
        EXPECT_TRUE(during.DataChannelReady());
    }
    // The blocks go while sending; the last progress, with the whole count, comes once
    // the end of the data has gone with the last block.
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].upload, upSending);
    EXPECT_EQ(seen.last().upload, upDataEnded);
    const TDataTransfer& after = cli.DataTransfer();
    EXPECT_EQ(after.storeAhead, saNone);
    EXPECT_EQ(after.upload, upClosed);
    EXPECT_TRUE(after.finalReplyIn);
    EXPECT_EQ(after.restart, rsNone);
    EXPECT_TRUE(after.uploadIncomplete.isEmpty());
}

// A local file that cannot be read stops the upload before anything goes out: a STOR
// the server holds could already have emptied the remote file.
TEST_F(FtpStoreAhead, AnUnreadableLocalFileSendsNeitherCommand) {
    srv.expect("CWD next").reply("250 Now in next");
    ASSERT_TRUE(login()) << srv.report();
    cli.SetLocalFileName(files.path("missing.bin"));
    cli.SetHostFileName("missing.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 426);
    EXPECT_TRUE(cli.ErrorMessage().startsWith("Unable to open local file"))
        << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS pw"}));
    expectNextCommandInStep(2);
}

// Failures between the two replies: the request ends with its own code once the STOR's
// final reply (after any 1yz) has been read. The pauses let a client that did not wait
// for it send its next command first.
struct FailureCase {
    const char* name;
    void (*script)(ScriptedServer& srv);
    int code;
    const char* errorStart;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpStoreAheadFailure : public FtpStoreAhead,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FtpStoreAheadFailure, ReadsTheStorReplyBeforeTheRequestEnds) {
    const FailureCase& c = GetParam();
    srv.expect("PASV").expect("STOR a.bin");
    c.script(srv);
    srv.expect("CWD next").reply("250 Now in next");
    ASSERT_TRUE(login()) << srv.report();
    startPut("a.bin", randomBytes(3000));
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();

    EXPECT_EQ(cli.reports[1].rq, ftpPutAsync);
    EXPECT_EQ(cli.reports[1].code, c.code);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(c.errorStart)) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);
    EXPECT_TRUE(srv.dataReceived().isEmpty());
    EXPECT_TRUE(cli.notices().filter("bytes received/sent in").isEmpty());
    expectNextCommandInStep(2);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FtpStoreAheadFailure,
    ::testing::Values(
        FailureCase{
            "PasvRefused",
            [](ScriptedServer& srv) {
                srv.reply("502 PASV not here").pause(50).reply("425 Use PORT or PASV first.");
            },
            502, "502 PASV not here"},
        FailureCase{"UnreadableAddress",
                    [](ScriptedServer& srv) {
                        srv.reply("227 Entering Passive Mode")
                            .pause(50)
                            .reply("150 Ok to send data")
                            .reply("425 Failed to establish connection.");
                    },
                    425, "425 Unreadable address in the PASV reply"},
        FailureCase{"DataConnectionRefused",
                    [](ScriptedServer& srv) {
                        srv.reply(pasvReplyFor(testsupport::closedPort()))
                            .pause(50)
                            .reply("425 Failed to establish connection.");
                    },
                    550, "Unable to establish data connection"},
        FailureCase{"StorRefused",
                    [](ScriptedServer& srv) { srv.pasv().reply("553 Could not create file."); },
                    553, "553 Could not create file."}),
    [](const auto& info) { return std::string(info.param.name); });

// The server holds the STOR from the moment it got the PASV. A request refused while
// the 227 is awaited must not cut the upload off after it: the server would wait for a
// data connection that never comes, and its replies would answer the next commands.
TEST_F(FtpStoreAhead, ARefusalWhileTheStorIsOutLeavesTheUploadToRunToItsEnd) {
    srv.expect("PASV")
        .expect("STOR a.bin")
        .pause(60)
        .pasv()
        .acceptData()
        .reply("150 Ok to send data")
        .awaitDataClose()
        .reply("226 Transfer complete");
    srv.expect("CWD next").reply("250 Now in next");
    ASSERT_TRUE(login()) << srv.report();
    const QByteArray bytes = randomBytes(3000);
    startPut("a.bin", bytes);
    ASSERT_TRUE(testsupport::waitUntil([&] { return srv.received().contains("STOR a.bin"); }));
    cli.SetHostDirName("other");
    cli.CwdAsync();
    EXPECT_EQ(cli.errors, QStringList{"FTP component not ready"});

    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[1].rq, ftpPutAsync);
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived(), bytes);
    expectNextCommandInStep(2);
}

}  // namespace
