// Restarted transfers through the blocking calls, against the scripted server: a REST
// the server accepted holds for the next transfer whatever step comes between, and the
// transfer starts where it said; the local file is only replaced by a download that
// arrived whole.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "support/file_bytes.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using ftptest::SyncCli;
using testsupport::fileBytes;
using testsupport::ScriptedServer;

namespace {

constexpr int kRemoteSize = 100000;
constexpr int kLocalPart = 40000;

class FtpRestart : public ::testing::Test {
  protected:
    void SetUp() override {
        cli.useLogin(srv);
        cli.SetPassiveMode(true);
        cli.SetHostFileName("f.bin");
        ftptest::scriptLogin(srv);
    }
    // PASV and, when `rest` is given, the REST the request sends after it (answered
    // `restReply`).
    void scriptPasv(const QString& rest = {}, const QString& restReply = "350 Restarting") {
        srv.expect("PASV").pasv();
        if (!rest.isEmpty()) srv.expect(rest).reply(restReply);
    }
    // The server's answer to a RETR from `offset` on: the file's bytes from there.
    void scriptRetrFrom(int offset) {
        srv.expect("RETR f.bin")
            .acceptData()
            .reply("150 Opening")
            .sendData(remote.mid(offset))
            .closeData()
            .reply("226 Done");
    }
    QStringList localNames() const {
        return QDir(files.path(".")).entryList(QDir::Files | QDir::Hidden);
    }

    ScriptedServer srv;
    SyncCli cli;
    LocalFiles files;
    const QByteArray remote = randomBytes(kRemoteSize, 61);
};

// ---- downloads ----

// Rest() keeps the position for Get(), across Get's own PASV; RestGet() is the same in
// one call. Either way the local part is completed, not replaced by the tail.
struct RestGetCase {
    const char* name;
    std::function<bool(SyncCli&)> call;
    bool restAfterPasv;  // REST is a step of the request, after its PASV
};

void PrintTo(const RestGetCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpRestGet : public FtpRestart, public ::testing::WithParamInterface<RestGetCase> {};

TEST_P(FtpRestGet, CompletesThePartThatWasThere) {
    const QString local = files.write("f.bin", remote.left(kLocalPart));
    const QString rest = QStringLiteral("REST %1").arg(kLocalPart);
    if (GetParam().restAfterPasv) {
        scriptPasv(rest);
    } else {
        srv.expect(rest).reply("350 Restarting");
        scriptPasv();
    }
    scriptRetrFrom(kLocalPart);
    srv.expect("QUIT").reply("221 Bye").close();
    ASSERT_TRUE(cli.Connect());
    cli.SetLocalFileName(local);

    EXPECT_TRUE(GetParam().call(cli)) << cli.ErrorMessage().toStdString() << srv.report();
    EXPECT_EQ(cli.ResultCode(), 0);
    EXPECT_TRUE(fileBytes(local) == remote) << fileBytes(local).size();
    EXPECT_EQ(localNames(), QStringList{"f.bin"});
    EXPECT_EQ(cli.ResumeAt(), 0);  // good for one transfer only
    EXPECT_TRUE(cli.Quit());
    EXPECT_TRUE(srv.finished()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FtpRestGet,
    ::testing::Values(RestGetCase{"RestThenGet", [](SyncCli& c) { return c.Rest() && c.Get(); },
                                  false},
                      RestGetCase{"RestGet", [](SyncCli& c) { return c.RestGet(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpRestart, APositionBeyondTheLocalFileIsRefusedBeforeTheRetr) {
    // The server would send from 50000 on; the local file ends at 40000, and the gap
    // between would be filled by nothing.
    const QString local = files.write("f.bin", remote.left(kLocalPart));
    cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SetResumeAt(kLocalPart + 10000);
    scriptPasv("REST 50000");
    // The server kept the 50000 the RETR never took: the next download clears it.
    scriptPasv("REST 0", "350 Restarting at 0");
    scriptRetrFrom(0);
    srv.expect("QUIT").reply("221 Bye").close();
    ASSERT_TRUE(cli.Connect());
    cli.SetLocalFileName(local);

    EXPECT_FALSE(cli.RestGet());
    EXPECT_EQ(cli.ResultCode(), 550);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(
        "Unable to set resume position in local file: " + local + " holds 40000 bytes"))
        << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(fileBytes(local) == remote.left(kLocalPart)) << fileBytes(local).size();
    EXPECT_EQ(localNames(), QStringList{"f.bin"});
    EXPECT_EQ(srv.received().count("RETR f.bin"), 0);

    EXPECT_TRUE(cli.Get()) << cli.ErrorMessage().toStdString() << srv.report();
    EXPECT_TRUE(fileBytes(local) == remote) << fileBytes(local).size();
    EXPECT_TRUE(cli.Quit());
    EXPECT_TRUE(srv.finished()) << srv.report();
}

TEST_F(FtpRestart, AResumedDownloadCutShortLeavesTheLocalFileAsItWas) {
    const QString local = files.write("f.bin", remote.left(kLocalPart));
    scriptPasv("REST 40000");
    srv.expect("RETR f.bin")
        .acceptData()
        .reply("150 Opening")
        .sendData(remote.mid(kLocalPart, 20000))
        .pause(50)
        .resetData()
        .reply("426 Connection lost");
    srv.expect("QUIT").reply("221 Bye").close();
    ASSERT_TRUE(cli.Connect());
    cli.SetLocalFileName(local);

    EXPECT_FALSE(cli.RestGet());
    EXPECT_NE(cli.ResultCode(), 0);
    EXPECT_TRUE(fileBytes(local) == remote.left(kLocalPart)) << fileBytes(local).size();
    EXPECT_EQ(localNames(), QStringList{"f.bin"});
    EXPECT_TRUE(cli.Quit());
}

TEST_F(FtpRestart, APositionNoTransferUsedIsDroppedByTheNextRequest) {
    // REST, then PWD: the restart was not for this Get, which fetches the whole file.
    // The server still holds the position (servers keep it until a transfer), so the
    // Get clears it with REST 0 before its RETR.
    const QString local = files.write("f.bin", remote.left(kLocalPart));
    srv.expect("REST 40000").reply("350 Restarting");
    srv.expect("PWD").reply("257 \"/\" is the current directory");
    scriptPasv("REST 0", "350 Restarting at 0");
    scriptRetrFrom(0);
    srv.expect("QUIT").reply("221 Bye").close();
    ASSERT_TRUE(cli.Connect());
    cli.SetLocalFileName(local);

    ASSERT_TRUE(cli.Rest());
    ASSERT_TRUE(cli.Pwd());
    EXPECT_TRUE(cli.Get()) << cli.ErrorMessage().toStdString() << srv.report();
    EXPECT_TRUE(fileBytes(local) == remote) << fileBytes(local).size();
    EXPECT_TRUE(cli.Quit());
    EXPECT_TRUE(srv.finished()) << srv.report();
}

TEST_F(FtpRestart, ARestNotAnswered350LeavesTheDownloadWhole) {
    // Accepted (below 500) but not "350": the server will send the whole file.
    const QString local = files.write("f.bin", remote.left(kLocalPart));
    scriptPasv("REST 40000", "202 REST ignored");
    scriptRetrFrom(0);
    srv.expect("QUIT").reply("221 Bye").close();
    ASSERT_TRUE(cli.Connect());
    cli.SetLocalFileName(local);

    EXPECT_TRUE(cli.RestGet()) << cli.ErrorMessage().toStdString() << srv.report();
    EXPECT_TRUE(fileBytes(local) == remote) << fileBytes(local).size();
    EXPECT_TRUE(cli.Quit());
}

// ---- uploads ----

// With ftpNoAutoResumeAt, Rest() sends ResumeAt, and the upload that follows sends the
// file from there on: STOR and APPE alike, and beyond 4 GiB (a sparse local file whose
// last bytes are the tail).
struct RestPutCase {
    const char* name;
    std::int64_t offset;
    void (TCustomFtpCli::*request)();
    const char* command;
};

void PrintTo(const RestPutCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpRestPut : public FtpRestart, public ::testing::WithParamInterface<RestPutCase> {};

TEST_P(FtpRestPut, SendsTheFileFromTheAcceptedPosition) {
    const RestPutCase& c = GetParam();
    const QByteArray tail = randomBytes(kRemoteSize - kLocalPart, 62);
    const QString local = files.path("f.bin");
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(randomBytes(kLocalPart, 63)), kLocalPart);
        ASSERT_TRUE(f.seek(c.offset));  // beyond the data: a hole up to the tail
        ASSERT_EQ(f.write(tail), tail.size());
    }
    cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SetResumeAt(c.offset);
    srv.expect(QStringLiteral("REST %1").arg(c.offset)).reply("350 Restarting");
    srv.expect("PASV")
        .pasv()
        .expect(QString(c.command) + " f.bin")
        .acceptData()
        .reply("150 Ok")
        .awaitDataClose()
        .reply("226 Transfer complete");
    srv.expect("QUIT").reply("221 Bye").close();
    ASSERT_TRUE(cli.Connect());
    cli.SetLocalFileName(local);

    ASSERT_TRUE(cli.Rest());
    EXPECT_TRUE(cli.RunAndWait(c.request)) << cli.ErrorMessage().toStdString() << srv.report();
    EXPECT_TRUE(srv.dataReceived() == tail) << srv.dataReceived().size();
    EXPECT_EQ(cli.progress.last(), static_cast<std::int32_t>(c.offset + tail.size()));
    EXPECT_EQ(cli.ResumeAt(), 0);
    EXPECT_TRUE(cli.Quit());
    EXPECT_TRUE(srv.finished()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpRestPut,
    ::testing::Values(RestPutCase{"Stor", kLocalPart, &TCustomFtpCli::PutAsync, "STOR"},
                      RestPutCase{"Appe", kLocalPart, &TCustomFtpCli::AppendAsync, "APPE"},
                      RestPutCase{"StorBeyond4GiB", (std::int64_t{5} << 30) + 3,
                                  &TCustomFtpCli::PutAsync, "STOR"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
