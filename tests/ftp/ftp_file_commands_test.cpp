// MKD, RMD, DELE, RNFR, RNTO, PWD, CDUP and QUOTE against the scripted server: the line
// each sends, which replies it takes for success, and the directory its reply leaves in
// PathResult.

#include <gtest/gtest.h>

#include "single_command_fixture.h"

using namespace ftp;
using ftptest::SingleCommand;

namespace {

using Operation = void (TCustomFtpCli::*)();

struct CommandCase {
    const char* name;
    Operation op;
    const char* sent;
    const char* reply;
    TFtpRequest rq;
    int code;  // the request's result: 0, or the refused reply's code
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpFileCommand : public SingleCommand, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(FtpFileCommand, SendsItsLineAndTakesOnlyItsCodes) {
    const CommandCase& c = GetParam();
    cli.SetHostFileName("docs");
    cli.SetLocalFileName(c.op == &TCustomFtpCli::QuoteAsync ? "SITE CHMOD 644 docs" : "archive");
    srv.expect(c.sent).reply(c.reply);
    open();
    const ftptest::RequestReport r = run([&] { (cli.*c.op)(); });
    EXPECT_EQ(r.rq, c.rq);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(cli.ReplyLine(), c.reply);
    EXPECT_EQ(cli.ErrorMessage(), c.code == 0 ? QString() : QString(c.reply));
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_TRUE(srv.finished()) << srv.report();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpFileCommand,
    ::testing::Values(
        CommandCase{"Mkd257", &TCustomFtpCli::MkdAsync, "MKD docs", "257 \"/docs\" created",
                    ftpMkdAsync, 0},
        CommandCase{"Mkd550", &TCustomFtpCli::MkdAsync, "MKD docs", "550 Exists", ftpMkdAsync, 550},
        CommandCase{"Rmd250", &TCustomFtpCli::RmdAsync, "RMD docs", "250 Removed", ftpRmdAsync, 0},
        CommandCase{"Dele200", &TCustomFtpCli::DeleAsync, "DELE docs", "200 Deleted", ftpDeleAsync,
                    0},
        CommandCase{"Dele450", &TCustomFtpCli::DeleAsync, "DELE docs", "450 File busy",
                    ftpDeleAsync, 450},
        CommandCase{"RenFrom350", &TCustomFtpCli::RenFromAsync, "RNFR docs", "350 Ready for RNTO",
                    ftpRenFromAsync, 0},
        // Only 350 lets RNTO follow: a 250 to RNFR is no rename in progress.
        CommandCase{"RenFrom250", &TCustomFtpCli::RenFromAsync, "RNFR docs", "250 Ok",
                    ftpRenFromAsync, 250},
        CommandCase{"RenTo250", &TCustomFtpCli::RenToAsync, "RNTO archive", "250 Renamed",
                    ftpRenToAsync, 0},
        CommandCase{"Pwd257", &TCustomFtpCli::PwdAsync, "PWD", "257 \"/\"", ftpPwdAsync, 0},
        CommandCase{"Pwd200", &TCustomFtpCli::PwdAsync, "PWD", "200 Somewhere", ftpPwdAsync, 200},
        CommandCase{"CDup250", &TCustomFtpCli::CDupAsync, "CDUP", "250 Ok", ftpCDupAsync, 0},
        // The caller's own command counts as done on any reply below 500, a 4yz included.
        CommandCase{"Quote200", &TCustomFtpCli::QuoteAsync, "SITE CHMOD 644 docs",
                    "200 SITE CHMOD command ok", ftpQuoteAsync, 0},
        CommandCase{"Quote450", &TCustomFtpCli::QuoteAsync, "SITE CHMOD 644 docs", "450 Try later",
                    ftpQuoteAsync, 0},
        CommandCase{"Quote500", &TCustomFtpCli::QuoteAsync, "SITE CHMOD 644 docs",
                    "500 Unknown SITE command", ftpQuoteAsync, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// The quoted directory of a reply (a doubled quote standing for one) becomes PathResult
// for PWD, MKD and CDUP; a reply of theirs without one empties it. Other commands and
// refused replies leave the path that was there.
struct PathCase {
    const char* name;
    Operation op;
    const char* sent;
    const char* reply;
    const char* path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpPathResult : public SingleCommand, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FtpPathResult, ComesFromTheQuotedTextOfTheReply) {
    const PathCase& c = GetParam();
    cli.SetHostFileName("new");
    srv.expect("PWD").reply("257 \"/before\" is the current directory");
    srv.expect(c.sent).reply(c.reply);
    open();
    ASSERT_EQ(run([&] { cli.PwdAsync(); }).code, 0);
    ASSERT_EQ(cli.PathResult(), "/before");
    run([&] { (cli.*c.op)(); });
    EXPECT_EQ(cli.PathResult(), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpPathResult,
    ::testing::Values(
        PathCase{"DoubledQuote", &TCustomFtpCli::PwdAsync, "PWD",
                 "257 \"/pub/say \"\"hi\"\"\" is current", "/pub/say \"hi\""},
        PathCase{"NoQuotes", &TCustomFtpCli::PwdAsync, "PWD", "257 /pub is current", ""},
        PathCase{"BlanksBeforeTheQuote", &TCustomFtpCli::PwdAsync, "PWD", "257   \"/pub\" ok",
                 "/pub"},
        PathCase{"NoClosingQuote", &TCustomFtpCli::PwdAsync, "PWD", "257 \"/pub dir", "/pub dir"},
        PathCase{"EmptyQuotes", &TCustomFtpCli::PwdAsync, "PWD", "257 \"\" nowhere", ""},
        PathCase{"Mkd", &TCustomFtpCli::MkdAsync, "MKD new", "257 \"/before/new\" created",
                 "/before/new"},
        PathCase{"CDupWithoutQuotes", &TCustomFtpCli::CDupAsync, "CDUP", "250 Ok", ""},
        PathCase{"RmdIsNoDirectoryReply", &TCustomFtpCli::RmdAsync, "RMD new",
                 "250 \"/before/new\" removed", "/before"},
        PathCase{"RefusedPwd", &TCustomFtpCli::PwdAsync, "PWD", "550 \"/elsewhere\" no",
                 "/before"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the port step reads a 227 or 229 as the data connection's address; the same reply
// to a quoted command is that command's answer and prepares no transfer.
TEST_F(SingleCommand, APassiveReplyToAQuotedCommandPreparesNoTransfer) {
    cli.SetPassiveMode(true);
    srv.expect("PASV")
        .reply("227 Entering Passive Mode (127,0,0,1,4,1)")
        .expect("EPSV")
        .reply("229 Entering Extended Passive Mode (|||1025|)");
    open();
    cli.states.clear();
    for (const char* quoted : {"PASV", "EPSV"}) {
        cli.SetLocalFileName(quoted);
        EXPECT_EQ(run([&] { cli.QuoteAsync(); }).code, 0) << quoted;
    }
    EXPECT_FALSE(cli.states.contains(fssPassiveReady));
    EXPECT_EQ(cli.State(), fssReady);
}

}  // namespace
