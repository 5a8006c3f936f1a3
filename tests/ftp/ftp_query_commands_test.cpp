// SIZE, MDTM, MLST, MD5 and FEAT against the scripted server, and the two commands that
// set a file's time: the command each sends, the replies it accepts, and the result
// fields its answer fills or leaves.

#include <gtest/gtest.h>

#include <limits>

#include "single_command_fixture.h"

using namespace ftp;
using ftptest::SingleCommand;

namespace {

using FtpQuery = SingleCommand;

TEST_F(FtpQuery, SizeAbove4GiBIsKeptWhole) {
    cli.SetHostFileName("big.iso");
    srv.expect("SIZE big.iso").reply("213 5000000000");
    open();
    const ftptest::RequestReport r = run([&] { cli.SizeAsync(); });
    EXPECT_EQ(r.rq, ftpSizeAsync);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(cli.RemoteSize(), 5000000000LL);
}

// A refused SIZE leaves no size behind: the one of an earlier file must not pass for
// this file's.
TEST_F(FtpQuery, RefusedSizeLeavesRemoteSizeZero) {
    cli.SetHostFileName("f");
    srv.expect("SIZE f").reply("213 42").expect("SIZE f").reply("550 No such file");
    open();
    EXPECT_EQ(run([&] { cli.SizeAsync(); }).code, 0);
    EXPECT_EQ(cli.RemoteSize(), 42);
    EXPECT_EQ(run([&] { cli.SizeAsync(); }).code, 550);
    EXPECT_EQ(cli.RemoteSize(), 0);
    EXPECT_EQ(cli.ErrorMessage(), "550 No such file");
}

// A SIZE answer is a server's text: a number past 64 bits wraps like the wire format's
// readers instead of overflowing, however many digits or whichever sign it has.
TEST_F(FtpQuery, SizeAnswerPast64BitsWrapsWithoutOverflow) {
    const struct {
        const char* reply;
        std::int64_t size;
    } cases[] = {
        {"213 -9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"213 9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"213 -18446744073709551615", 1},
        {"213 -5", -5},
        {"213 many", 0},
    };
    cli.SetHostFileName("f");
    for (const auto& c : cases) srv.expect("SIZE f").reply(c.reply);
    open();
    for (const auto& c : cases) {
        EXPECT_EQ(run([&] { cli.SizeAsync(); }).code, 0);
        EXPECT_EQ(cli.RemoteSize(), c.size) << c.reply;
    }
}

// ---- MDTM ----

constexpr double kLeapDay2024 = 45351.0;  // 2024-02-29, days since 1899-12-30
constexpr double kAt123456 = (12 * 3600 + 34 * 60 + 56) / 86400.0;
constexpr double kUntouched = 99.0;

// The time the answer names, or what the time reader makes of a time that does not
// exist (-1) or cannot be one (0); a refused MDTM leaves the time that was there.
TEST_F(FtpQuery, MdtmAnswerBecomesRemoteFileTime) {
    const struct {
        const char* reply;
        int code;
        double time;
    } cases[] = {
        {"213 20240229123456", 0, kLeapDay2024 + kAt123456},
        {"213 20230229123456", 0, -1},
        {"213 20241301123456", 0, 0},
        {"213 20240229123456.250", 0, kLeapDay2024 + kAt123456 + 0.25 / 86400.0},
        {"213    20240229123456", 0, kLeapDay2024 + kAt123456},
        {"213", 0, 0},
        {"550 No such file", 550, kUntouched},
    };
    cli.SetHostFileName("f");
    for (const auto& c : cases) srv.expect("MDTM f").reply(c.reply);
    open();
    for (const auto& c : cases) {
        cli.SetRemoteFileTime(kUntouched);
        const ftptest::RequestReport r = run([&] { cli.MdtmAsync(); });
        EXPECT_EQ(r.rq, ftpMdtmAsync);
        EXPECT_EQ(r.code, c.code) << c.reply;
        EXPECT_DOUBLE_EQ(cli.RemoteFileTime(), c.time) << c.reply;
    }
}

// Setting a time needs one: anything before 1900-01-09 is taken for none, and nothing
// goes out.
TEST_F(FtpQuery, SettingATimeWithoutOneIsRefusedBeforeSending) {
    using Operation = void (TCustomFtpCli::*)();
    srv.expect("NOOP").reply("200 Ok");
    open();
    cli.SetHostFileName("f");
    for (const Operation op : {&TCustomFtpCli::MdtmYYAsync, &TCustomFtpCli::MfmtAsync}) {
        for (const double time : {0.0, 9.999, -1.0}) {
            cli.errors.clear();
            cli.SetRemoteFileTime(time);
            cli.call([&] { (cli.*op)(); });
            EXPECT_EQ(cli.errors, QStringList{"Modification date empty"}) << time;
        }
    }
    testsupport::runEventsFor(30);
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_TRUE(cli.sentLines().isEmpty());
    // The component is still ready for the next command.
    cli.SetLocalFileName("NOOP");
    EXPECT_EQ(run([&] { cli.QuoteAsync(); }).code, 0);
}

TEST_F(FtpQuery, SettingATimeSendsItsFourteenDigits) {
    const double jan2 = 45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0;  // 2024-01-02 03:04:05
    srv.expect("MDTM 20240102030405+0 a b.txt")
        .reply("213 Modify=20240102030405; a b.txt")
        .expect("MDTM 20240102030405+0 a b.txt")
        .reply("253 Date/time changed okay")
        .expect("MDTM 19000109000000+0 a b.txt")
        .reply("550 Not allowed")
        .expect("MFMT 20240102030405 a b.txt")
        .reply("213 Modify=20240102030405; a b.txt");
    open();
    cli.SetHostFileName("a b.txt");
    cli.SetRemoteFileTime(jan2);
    EXPECT_EQ(run([&] { cli.MdtmYYAsync(); }).code, 0);
    const ftptest::RequestReport set253 = run([&] { cli.MdtmYYAsync(); });
    EXPECT_EQ(set253.rq, ftpMdtmyyAsync);
    EXPECT_EQ(set253.code, 0);
    cli.SetRemoteFileTime(10);
    EXPECT_EQ(run([&] { cli.MdtmYYAsync(); }).code, 550);
    cli.SetRemoteFileTime(jan2);
    const ftptest::RequestReport mfmt = run([&] { cli.MfmtAsync(); });
    EXPECT_EQ(mfmt.rq, ftpMfmtAsync);
    EXPECT_EQ(mfmt.code, 0);
    EXPECT_DOUBLE_EQ(cli.RemoteFileTime(), jan2);  // the input, not touched by the reply
    EXPECT_TRUE(srv.finished()) << srv.report();
}

// ---- MLST and MD5 ----

TEST_F(FtpQuery, MlstFactsAreTheIndentedLineAndGoWhenTheNextMlstStarts) {
    cli.SetHostFileName("f");
    srv.expect("MLST f")
        .reply(
            QStringList{"250-Listing f", " type=file;size=3;modify=20240102030405; f ", "250 End"})
        .expect("MLST f")
        .reply("550 No such file");
    open();
    const ftptest::RequestReport r = run([&] { cli.MlstAsync(); });
    EXPECT_EQ(r.rq, ftpMlstAsync);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(cli.MlstFacts(), "type=file;size=3;modify=20240102030405; f");
    EXPECT_EQ(run([&] { cli.MlstAsync(); }).code, 550);
    EXPECT_EQ(cli.MlstFacts(), QString());
}

TEST_F(FtpQuery, Md5AnswerGivesTheNameAndTheDigest) {
    srv.expect("MD5 a b.txt")
        .reply("251 \"a b.txt\" 0123456789abcdef")
        .expect("MD5 a b.txt")
        .reply("550 Cannot read")
        .expect("MD5 a b.txt")
        .reply("251 plain.txt   FEDCBA9876543210");
    open();
    cli.SetHostFileName("a b.txt");
    const ftptest::RequestReport r = run([&] { cli.Md5Async(); });
    EXPECT_EQ(r.rq, ftpMd5Async);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(cli.PathResult(), "a b.txt");
    EXPECT_EQ(cli.RemoteMd5(), "0123456789abcdef");
    // A refused MD5 leaves the last digest: only a successful answer replaces it.
    EXPECT_EQ(run([&] { cli.Md5Async(); }).code, 550);
    EXPECT_EQ(cli.RemoteMd5(), "0123456789abcdef");
    EXPECT_EQ(run([&] { cli.Md5Async(); }).code, 0);
    EXPECT_EQ(cli.PathResult(), "plain.txt");
    EXPECT_EQ(cli.RemoteMd5(), "FEDCBA9876543210");
}

// ---- FEAT ----

TEST_F(FtpQuery, FeatRepliesAddUpOverTheConnectionAndANewOneStartsEmpty) {
    srv.expect("FEAT")
        .reply(QStringList{"211-Features:", " SIZE", " MDTM", " REST STREAM", " PROT C;P",
                           " MLST type*;size*;modify*;", "211 End"})
        .expect("FEAT")
        .reply(QStringList{"211-Features:", " MFMT", "211 End"})
        .expect("QUIT")
        .reply("221 Bye")
        .close();
    srv.nextConnection().greet("220 Again").expect("FEAT").reply("211 No features");
    open();
    const ftptest::RequestReport r = run([&] { cli.FeatAsync(); });
    EXPECT_EQ(r.rq, ftpFeatAsync);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(cli.ServerFeatures(),
              (TFtpFeatures{featSize, featMdtm, featRestStream, featProtC, featProtP, featMlst}));
    EXPECT_EQ(cli.FeatMlstFacts(), "type*;size*;modify*;");
    run([&] { cli.FeatAsync(); });
    EXPECT_EQ(cli.ServerFeatures(), (TFtpFeatures{featSize, featMdtm, featRestStream, featProtC,
                                                  featProtP, featMlst, featMfmt}));
    EXPECT_EQ(cli.FeatMlstFacts(), "type*;size*;modify*;");

    // What one server offered says nothing about the next.
    run([&] { cli.QuitAsync(); });
    run([&] { cli.OpenAsync(); });
    EXPECT_EQ(cli.ServerFeatures(), TFtpFeatures{});
    EXPECT_EQ(cli.FeatMlstFacts(), QString());
    EXPECT_EQ(run([&] { cli.FeatAsync(); }).code, 0);
    EXPECT_EQ(cli.ServerFeatures(), TFtpFeatures{});
}

// One feature line each, as servers write them: exact names are compared with letter
// case, the others by how they begin.
TEST(FtpFeatLines, EachLineAddsItsFeature) {
    const struct {
        const char* line;
        TFtpFeatures features;
    } cases[] = {
        {" MDTM YYYYMMDDHHMMSS[+-TZ];filename", {featMdtmYY}},
        {"\tSIZE\t", {featSize}},
        {" size", {}},
        {" SIZE extra", {}},
        {" REST STREAM", {featRestStream}},
        {" MLST", {featMlst}},
        {" MFMT", {featMfmt}},
        {" MD5", {featMd5}},
        {" AUTH TLS", {featAuthTls}},
        {" AUTH SSL;TLS", {featAuthSsl, featAuthTls}},
        {" PROT P", {featProtP}},
        {" PROT C", {featProtC}},
        {" PBSZ", {featPbsz}},
        {" CCC", {featCcc}},
        {" MODE Z", {featModeZ}},
        {" LANG EN*", {}},
    };
    for (const auto& c : cases) {
        testsupport::ScriptedServer srv;
        ftptest::RecordingFtpCli cli;
        cli.useServer(srv);
        srv.greet("220 Ready")
            .expect("FEAT")
            .reply(QStringList{"211-Features:", c.line, "211 End"});
        cli.OpenAsync();
        ASSERT_TRUE(cli.waitReports(1)) << srv.report();
        cli.FeatAsync();
        ASSERT_TRUE(cli.waitReports(2)) << srv.report();
        EXPECT_EQ(cli.reports[1].code, 0) << c.line;
        EXPECT_EQ(cli.ServerFeatures(), c.features) << c.line;
        EXPECT_EQ(cli.FeatMlstFacts(), QString()) << c.line;  // "MLST" alone names no facts
    }
}

// ---- the security commands ----

// Without TLS on the connection none of PBSZ, PROT and CCC may go out: a server told
// PROT P would expect protected data that never comes. (AUTH TLS itself is a working
// request, see ftp_tls_test.cpp.)
TEST_F(FtpQuery, ProtectionCommandsWithoutTlsAreRefusedAndSendNothing) {
    using Operation = void (TCustomFtpCli::*)();
    const struct {
        Operation op;
        const char* text;
    } cases[] = {
        {&TCustomFtpCli::ProtAsync, "PROT require SSL support"},
        {&TCustomFtpCli::PbszAsync, "PBSZ require SSL support"},
        {&TCustomFtpCli::CccAsync, "CCC require SSL support"},
    };
    open();
    for (const auto& c : cases) {
        try {
            (cli.*c.op)();
            ADD_FAILURE() << c.text << ": nothing raised";
        } catch (const FtpException& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.text);
        }
    }
    testsupport::runEventsFor(30);
    EXPECT_TRUE(cli.sentLines().isEmpty());
    EXPECT_TRUE(srv.received().isEmpty()) << srv.report();
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_EQ(cli.State(), fssReady);
}

}  // namespace
