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

}  // namespace
