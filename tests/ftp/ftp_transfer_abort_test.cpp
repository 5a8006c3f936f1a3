// ABOR during an upload, at each point of the transfer, against the scripted server: the
// upload fails with 426, both replies of the abort are read before the next command goes
// out, and that command is answered by its own reply. The same holds for an ABOR while
// any other command awaits its reply, and for a server that answers the ABOR alone.

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "upload_test_support.h"

using namespace ftp;
using ftptest::kBlock;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::UploadCli;
using testsupport::DataEnd;
using testsupport::RawDataPeer;
using testsupport::runEventsFor;
using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

using Abort = std::function<void()>;

// Where the abort comes from: the script (the server is waiting for a line), a progress
// event while the blocks flow, or the test once the client has the final reply.
enum class Trigger { InScript, WhileSending, AfterFinalReply };

struct AbortCase {
    const char* name;
    int fileSize;
    Trigger trigger;
    // The exchange from PASV to the ABOR's own reply; `abort` is for Trigger::InScript.
    void (*script)(ScriptedServer& srv, const Abort& abort);
    bool storBehindPasv = false;  // the STOR goes out with the PASV
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpTransferAbort
    : public ftptest::ScriptedLoginTest<UploadCli, ::testing::TestWithParam<AbortCase>> {
  protected:
    void SetUp() override {
        ScriptedLoginTest::SetUp();
        cli.SetPassiveMode(true);
    }
};

TEST_P(FtpTransferAbort, EndsTheUploadAsAFailureAndKeepsTheRepliesInStep) {
    const AbortCase& c = GetParam();
    bool aborted = false;
    const Abort abort = [&] {
        aborted = true;
        cli.AbortXferAsync();
    };
    c.script(srv, abort);
    srv.expect("CWD next").reply("250 Now in next");
    if (c.trigger == Trigger::WhileSending) {
        cli.onProgress = [&](std::int32_t count) {
            if (!aborted && count >= 2 * kBlock) abort();
        };
    }
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1) && cli.reports[0].code == 0) << srv.report();
    const QByteArray bytes = randomBytes(c.fileSize);
    cli.SetStorBehindPasv(c.storBehindPasv);
    cli.SetLocalFileName(files.write("a.bin", bytes));
    cli.SetHostFileName("a.bin");
    cli.PutAsync();
    if (c.trigger == Trigger::AfterFinalReply) {
        ASSERT_TRUE(waitUntil([&] { return cli.DataTransfer().finalReplyIn; }, ftptest::kWaitMs))
            << srv.report();
        abort();
    }
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(cli.reports[1].rq, ftpPutAsync);
    EXPECT_EQ(cli.reports[1].code, 426);
    EXPECT_EQ(cli.ErrorMessage(), "426 Upload incomplete: aborted");
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_FALSE(cli.FLocalStream);
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);
    EXPECT_TRUE(cli.notices().filter("bytes received/sent in").isEmpty());
    // The ABOR was the last command; nothing went out before both its replies had come.
    EXPECT_EQ(srv.received().last(), "ABOR") << srv.report();

    cli.SetHostDirName("next");
    cli.CwdAsync();
    ASSERT_TRUE(cli.waitReports(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].rq, ftpCwdAsync);
    EXPECT_EQ(cli.reports[2].code, 0);
    EXPECT_EQ(cli.ReplyLine(), "250 Now in next");
    runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 3);
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Points, FtpTransferAbort,
    ::testing::Values(
        // PASV sent, its 227 not yet come: the 227, then ABOR's 225.
        AbortCase{"PortReplyDue", 3000, Trigger::InScript,
                  [](ScriptedServer& srv, const Abort& abort) {
                      srv.expect("PASV").then(abort).pasv().expect("ABOR").reply(
                          "225 ABOR command successful; data channel closed.");
                  }},
        // STOR sent, not answered yet: the server's 150, its 426, and ABOR's 226.
        AbortCase{"StoreReplyDue", 3000, Trigger::InScript,
                  [](ScriptedServer& srv, const Abort& abort) {
                      srv.expect("PASV")
                          .pasv()
                          .expect("STOR a.bin")
                          .then(abort)
                          .reply("150 Ok to send data")
                          .expect("ABOR")
                          .reply("426 Connection closed; transfer aborted.")
                          .reply("226 ABOR command successful.");
                  }},
        // Blocks flowing: the transfer's 426, then ABOR's 226.
        AbortCase{"WhileSending", 200 * 1024, Trigger::WhileSending,
                  [](ScriptedServer& srv, const Abort&) {
                      srv.expect("PASV")
                          .pasv()
                          .expect("STOR a.bin")
                          .acceptData()
                          .reply("150 Ok to send data")
                          .expect("ABOR")
                          .reply("426 Connection closed; transfer aborted.")
                          .reply("226 ABOR command successful.");
                  }},
        // Every byte sent, the final reply not yet come: the transfer's 226, ABOR's 225.
        AbortCase{"FinalReplyDue", 3000, Trigger::InScript,
                  [](ScriptedServer& srv, const Abort& abort) {
                      srv.expect("PASV")
                          .pasv()
                          .expect("STOR a.bin")
                          .acceptData()
                          .reply("150 Ok to send data")
                          .awaitDataClose()
                          .then(abort)
                          .reply("226 Transfer complete.")
                          .expect("ABOR")
                          .reply("225 No transfer to ABOR.");
                  }},
        // The final reply came while the data was still on its way: only ABOR's 225.
        AbortCase{"AfterTheFinalReply", 8 << 20, Trigger::AfterFinalReply,
                  [](ScriptedServer& srv, const Abort&) {
                      srv.expect("PASV")
                          .pasv()
                          .expect("STOR a.bin")
                          .stallData()
                          .acceptData()
                          .reply("150 Ok to send data")
                          .reply("226 Transfer complete.")
                          .expect("ABOR")
                          .reply("225 No transfer to ABOR.");
                  }},
        // STOR sent behind PASV, neither answered: the 227, the STOR's 425 (no data
        // connection came), then ABOR's 225.
        AbortCase{"StoreBehindPasvBothRepliesDue", 3000, Trigger::InScript,
                  [](ScriptedServer& srv, const Abort& abort) {
                      srv.expect("PASV")
                          .expect("STOR a.bin")
                          .then(abort)
                          .pasv()
                          .reply("425 Failed to establish connection.")
                          .expect("ABOR")
                          .pause(50)
                          .reply("225 No transfer to ABOR.");
                  },
                  true},
        // STOR sent behind PASV, the data connection made, no 150 yet: the transfer's
        // 426, then ABOR's 226.
        AbortCase{"StoreBehindPasvConnected", 3000, Trigger::InScript,
                  [](ScriptedServer& srv, const Abort& abort) {
                      srv.expect("PASV")
                          .expect("STOR a.bin")
                          .pasv()
                          .acceptData()
                          .then(abort)
                          .expect("ABOR")
                          .reply("426 Connection closed; transfer aborted.")
                          .reply("226 ABOR command successful.");
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the server's side of the data connection sees when ABOR stops the blocks: a
// reset, never the orderly end that would make the part it got look like the file.
TEST(FtpTransferAbortData, TheDataConnectionIsReset) {
    ScriptedServer srv;
    RawDataPeer peer;
    UploadCli cli;
    LocalFiles files;
    ASSERT_TRUE(peer.listening());
    cli.useLogin(srv);
    cli.SetPassiveMode(true);
    ftptest::scriptLogin(srv)
        .expect("PASV")
        .reply(peer.pasvReply())
        .expect("STOR a.bin")
        .reply("150 Ok to send data")
        .expect("ABOR")
        .reply("426 Connection closed; transfer aborted.")
        .reply("226 ABOR command successful.");
    cli.onProgress = [&](std::int32_t count) {
        if (count >= kBlock && cli.reports.size() == 1 && cli.FLocalStream) cli.AbortXferAsync();
    };
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1) && cli.reports[0].code == 0) << srv.report();
    cli.SetLocalFileName(files.write("a.bin", randomBytes(200 * 1024)));
    cli.SetHostFileName("a.bin");
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 426);
    EXPECT_EQ(peer.readToEnd(), DataEnd::Reset) << peer.received.size() << " bytes arrived";
}

// An ABOR while a request other than a running upload waits for a reply: the request
// ends as a failure once the replies it is owed have come, however many the server sends.
struct PendingAbortCase {
    const char* name;
    TFtpRequest request;
    int code;
    const char* error;
    // The exchange from the request's command to ABOR's own reply.
    void (*script)(ScriptedServer& srv, const Abort& abort);
};

void PrintTo(const PendingAbortCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpPendingAbort : public ::testing::TestWithParam<PendingAbortCase> {};

TEST_P(FtpPendingAbort, EndsTheRequestAndKeepsTheRepliesInStep) {
    const PendingAbortCase& c = GetParam();
    ScriptedServer srv;
    UploadCli cli;
    LocalFiles files;
    cli.useLogin(srv);
    cli.SetPassiveMode(true);
    bool aborted = false;
    ftptest::scriptLogin(srv);
    c.script(srv, [&] {
        aborted = true;
        cli.AbortXferAsync();
    });
    srv.expect("CWD next").reply("250 Now in next");
    cli.ConnectAsync();
    ASSERT_TRUE(cli.waitReports(1) && cli.reports[0].code == 0) << srv.report();

    if (c.request == ftpCwdAsync) {
        cli.SetHostDirName("pub");
        cli.CwdAsync();
    } else if (c.request == ftpAbortXferAsync) {
        cli.AbortXferAsync();
    } else {
        cli.SetHostFileName("x.bin");
        cli.SetLocalFileName(files.path("x.bin"));
        cli.GetAsync();
    }
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(cli.reports[1].rq, c.request);
    EXPECT_EQ(cli.reports[1].code, c.code);
    EXPECT_EQ(cli.ErrorMessage(), c.error);
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_TRUE(QDir(files.path(".")).entryList(QDir::Files | QDir::Hidden).isEmpty());

    cli.SetHostDirName("next");
    cli.CwdAsync();
    ASSERT_TRUE(cli.waitReports(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0);
    EXPECT_EQ(cli.ReplyLine(), "250 Now in next");
    runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 3);
    EXPECT_TRUE(cli.errors.isEmpty()) << cli.errors.join('\n').toStdString();
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Points, FtpPendingAbort,
    ::testing::Values(
        // The command's reply is read, not taken for ABOR's, whatever it says.
        PendingAbortCase{"CommandDoneThenAbor", ftpCwdAsync, 426, "426 Request aborted",
                         [](ScriptedServer& srv, const Abort& abort) {
                             srv.expect("CWD pub")
                                 .then(abort)
                                 .reply("250 Now in pub")
                                 .expect("ABOR")
                                 .reply("225 No transfer to ABOR.");
                         }},
        PendingAbortCase{"CommandRefusedThenAbor", ftpCwdAsync, 426, "426 Request aborted",
                         [](ScriptedServer& srv, const Abort& abort) {
                             srv.expect("CWD pub")
                                 .then(abort)
                                 .reply("550 No such directory")
                                 .expect("ABOR")
                                 .reply("226 ABOR command successful.");
                         }},
        // RETR still waiting for its data connection: the server drops it and answers
        // only the ABOR.
        PendingAbortCase{"DownloadDroppedWithTheAbor", ftpGetAsync, 426,
                         "426 Download incomplete: aborted",
                         [](ScriptedServer& srv, const Abort& abort) {
                             srv.expect("PASV")
                                 .pasv()
                                 .expect("RETR x.bin")
                                 .then(abort)
                                 .expect("ABOR")
                                 .reply("225 ABOR command successful; data channel closed.");
                         }},
        // A download stopped while its PASV awaits the 227 is a download all the same.
        PendingAbortCase{"DownloadAbortedAtItsPasv", ftpGetAsync, 426,
                         "426 Download incomplete: aborted",
                         [](ScriptedServer& srv, const Abort& abort) {
                             srv.expect("PASV").then(abort).pasv().expect("ABOR").reply(
                                 "225 ABOR command successful; data channel closed.");
                         }},
        // A second ABOR while the first awaits its reply sends nothing: the one reply
        // ends the first.
        PendingAbortCase{"AborWhileAborAwaitsItsReply", ftpAbortXferAsync, 0, "",
                         [](ScriptedServer& srv, const Abort& abort) {
                             srv.expect("ABOR").then(abort).reply("225 No transfer to ABOR.");
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
