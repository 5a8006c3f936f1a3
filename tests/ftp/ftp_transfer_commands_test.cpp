// REST, MODE and OPTS against the scripted server: the offset REST sends (the local
// file's size for a download, the caller's for an upload), the REST that is not sent,
// and the transfer mode a MODE reply leaves.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QFile>

#include "single_command_fixture.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::SingleCommand;

namespace {

class FtpRest : public SingleCommand {
  protected:
    LocalFiles files;
};

struct RestCase {
    const char* name;
    int localBytes;  // size of LocalFileName; -1: no such file
    bool noAutoResume;
    std::int64_t resumeAt;  // ResumeAt before the request
    const char* sent;       // the REST command, or nullptr when nothing goes out
};

void PrintTo(const RestCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpRestOffsets : public FtpRest, public ::testing::WithParamInterface<RestCase> {};

TEST_P(FtpRestOffsets, SendTheOffsetOrReportAtOnce) {
    const RestCase& c = GetParam();
    if (c.sent) srv.expect(c.sent).reply("350 Restarting");
    open();
    cli.SetLocalFileName(c.localBytes >= 0 ? files.write("part.bin", QByteArray(c.localBytes, 'x'))
                                           : files.path("missing.bin"));
    if (c.noAutoResume) cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SetResumeAt(c.resumeAt);

    const ftptest::RequestReport r = run([&] { cli.RestAsync(); });
    EXPECT_EQ(r.rq, ftpRestAsync);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.insideStartingCall);
    EXPECT_EQ(r.stateWhenFired, fssReady);
    EXPECT_EQ(cli.sentLines(), c.sent ? QStringList{c.sent} : QStringList{});
    EXPECT_TRUE(srv.finished()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpRestOffsets,
                         ::testing::Values(RestCase{"LocalFileSize", 1000, false, 0, "REST 1000"},
                                           RestCase{"LocalSizeOverridesResumeAt", 1000, false, 77,
                                                    "REST 1000"},
                                           RestCase{"NoLocalFile", -1, false, 77, nullptr},
                                           RestCase{"EmptyLocalFile", 0, false, 0, nullptr},
                                           RestCase{"NoAutoResumeAtZero", 1000, true, 0, nullptr},
                                           RestCase{"NoAutoResumeAtTakesResumeAt", 1000, true,
                                                    5000000000LL, "REST 5000000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpRest, RefusedRestEndsWithItsCode) {
    srv.expect("REST 10").reply("502 REST not implemented");
    open();
    cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SetResumeAt(10);
    const ftptest::RequestReport r = run([&] { cli.RestAsync(); });
    EXPECT_EQ(r.code, 502);
    EXPECT_EQ(cli.ErrorMessage(), "502 REST not implemented");
}

// Reported at once, REST must still not cut into a request that is running.
TEST_F(FtpRest, WithNothingToSendWhileBusyItIsRefused) {
    srv.expect("SYST").stall();
    open();
    cli.SetOptions(cli.Options() | TFtpOptions{ftpNoAutoResumeAt});
    cli.SystAsync();
    cli.RestAsync();
    EXPECT_EQ(cli.errors, QStringList{"FTP component not ready"});
    testsupport::runEventsFor(30);
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_EQ(cli.State(), fssAwaitingReply);
}

// ---- REST inside a download ----

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// RestGetAsync continues where the local file ends, but only when the server said it
// would (350): a REST answered otherwise gets the whole file, which must replace the
// local one instead of being appended to it.
TEST_F(FtpRest, RestGetContinuesTheLocalFileOnlyAfter350) {
    const QByteArray remote = QByteArray(1000, 'a') + QByteArray(500, 'b');
    const struct {
        const char* restReply;
        QByteArray sent;  // what the server sends on the data connection
    } cases[] = {
        {"350 Restarting at 1000", remote.mid(1000)},
        {"200 REST ignored", remote},
    };
    for (const auto& c : cases) {
        testsupport::ScriptedServer server;
        ftptest::RecordingFtpCli client;
        client.useServer(server);
        client.SetPassiveMode(true);
        server.greet("220 Ready")
            .expect("PASV")
            .pasv()
            .expect("REST 1000")
            .reply(c.restReply)
            .expect("RETR r.bin")
            .acceptData()
            .reply("150 Opening data connection")
            .sendData(c.sent)
            .closeData()
            .reply("226 Transfer complete");
        const QString local = files.write("r.bin", remote.left(1000));
        client.SetLocalFileName(local);
        client.SetHostFileName("r.bin");
        client.OpenAsync();
        ASSERT_TRUE(client.waitReports(1)) << server.report();
        client.RestGetAsync();
        ASSERT_TRUE(client.waitReports(2)) << server.report();
        EXPECT_EQ(client.reports[1].rq, ftpRestGetAsync) << c.restReply;
        EXPECT_EQ(client.reports[1].code, 0) << client.ErrorMessage().toStdString();
        EXPECT_EQ(fileBytes(local), remote) << c.restReply;
    }
}

// ---- MODE and OPTS ----

using FtpMode = SingleCommand;

// Only a 200 to MODE Z makes the transfers compressed; any other answer leaves them
// plain, so the data is never sent in a form the server did not agree to.
TEST_F(FtpMode, ModeZCompressesOnlyAfter200) {
    const struct {
        const char* reply;
        int code;
        TFtpTransferMode mode;
    } cases[] = {
        {"504 Command not implemented for that parameter", 504, tmStream},
        {"502 MODE not implemented", 502, tmStream},
        {"200 MODE Z ok", 0, tmDeflate},
    };
    for (const auto& c : cases) srv.expect("MODE Z").reply(c.reply);
    open();
    for (const auto& c : cases) {
        const ftptest::RequestReport r = run([&] { cli.ModeZAsync(); });
        EXPECT_EQ(r.rq, ftpModeZAsync);
        EXPECT_EQ(r.code, c.code) << c.reply;
        EXPECT_EQ(cli.FActiveMode, c.mode) << c.reply;
    }
}

// Asked for stream mode, the same request sends MODE S, and its 200 ends compression.
TEST_F(FtpMode, ModeSTurnsCompressionOff) {
    srv.expect("MODE Z").reply("200 MODE Z ok").expect("MODE S").reply("200 MODE S ok");
    open();
    run([&] { cli.ModeZAsync(); });
    ASSERT_EQ(cli.FActiveMode, tmDeflate);
    cli.FRequestedMode = tmStream;
    EXPECT_EQ(run([&] { cli.ModeZAsync(); }).code, 0);
    EXPECT_EQ(cli.FActiveMode, tmStream);
    EXPECT_TRUE(srv.finished()) << srv.report();
}

// MODE Z holds for one session: the next server starts in stream mode and would take
// compressed uploads for the file's bytes.
TEST_F(FtpMode, ANewSessionStartsInStreamMode) {
    srv.expect("MODE Z").reply("200 MODE Z ok").expect("QUIT").reply("221 Bye").close();
    srv.nextConnection().greet("220 Again");
    open();
    run([&] { cli.ModeZAsync(); });
    ASSERT_EQ(cli.FActiveMode, tmDeflate);
    run([&] { cli.QuitAsync(); });
    EXPECT_EQ(run([&] { cli.OpenAsync(); }).code, 0);
    EXPECT_EQ(cli.FActiveMode, tmStream);
}

// The agreed mode reaches the data: the upload after MODE Z is one zlib stream of the
// file.
TEST_F(FtpMode, AfterModeZTheUploadGoesCompressed) {
    const QByteArray text = QByteArray("a line that compresses well\r\n").repeated(5000);
    LocalFiles files;
    cli.SetPassiveMode(true);
    cli.SetLocalFileName(files.write("z.txt", text));
    cli.SetHostFileName("z.txt");
    srv.expect("MODE Z").reply("200 MODE Z ok");
    testsupport::scriptPassiveStore(srv, "z.txt", "150 Ok to send data");
    open();
    ASSERT_EQ(run([&] { cli.ModeZAsync(); }).code, 0);
    EXPECT_EQ(run([&] { cli.PutAsync(); }).code, 0) << cli.ErrorMessage().toStdString();
    const QByteArray wire = srv.dataReceived();
    EXPECT_LT(wire.size(), text.size() / 10);
    QByteArray inflated(text.size(), '\0');
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedSize,
                         reinterpret_cast<const Bytef*>(wire.constData()),
                         static_cast<uLong>(wire.size())),
              Z_OK);
    EXPECT_EQ(inflatedSize, static_cast<uLongf>(text.size()));
    EXPECT_EQ(inflated, text);
}

TEST_F(FtpMode, OptsSendsTheCompressionLevel) {
    srv.expect("OPTS MODE Z LEVEL 8")
        .reply("200 Level set")
        .expect("OPTS MODE Z LEVEL 8")
        .reply("501 Bad level");
    open();
    const ftptest::RequestReport r = run([&] { cli.OptsAsync(); });
    EXPECT_EQ(r.rq, ftpOptsAsync);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(run([&] { cli.OptsAsync(); }).code, 501);
    EXPECT_EQ(cli.ErrorMessage(), "501 Bad level");
    EXPECT_EQ(cli.FActiveMode, tmStream);
}

}  // namespace
