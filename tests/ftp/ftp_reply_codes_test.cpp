#include "ftp/ftp_reply_codes.h"

#include <gtest/gtest.h>

namespace {

// A receive command may be answered by any 15x before its data; 125 (already open) is
// its own case, and nothing outside 150..159 counts.
TEST(FtpReplyCodes, OnlyA15xReplyOpensTheDataConnection) {
    const struct {
        int code;
        bool opens;
    } cases[] = {
        {125, false}, {149, false}, {150, true},  {151, true},
        {159, true},  {160, false}, {226, false}, {1500, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::reply::opensDataConnection(c.code), c.opens) << c.code;
}

}  // namespace
