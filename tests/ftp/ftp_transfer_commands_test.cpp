// REST, MODE and OPTS against the scripted server: the offset REST sends (the local
// file's size for a download, the caller's for an upload), the REST that is not sent,
// and the transfer mode a MODE reply leaves.

#include <gtest/gtest.h>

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

}  // namespace
