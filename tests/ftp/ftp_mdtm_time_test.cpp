// The MDTM time, read and written: the dates that exist and those that do not, the
// fields out of range, the milliseconds, and text that is not a time at all.

#include "ftp/ftp_mdtm_time.h"

#include <gtest/gtest.h>

using namespace ftp;

namespace {

constexpr double kLeapDay2024 = 45351.0;  // 2024-02-29, days since 1899-12-30
constexpr double kAt123456 = (12 * 3600 + 34 * 60 + 56) / 86400.0;

TEST(FtpMdtmTime, ReadsTheTimesThatExistAndNothingElse) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"20240229123456", kLeapDay2024 + kAt123456},
        {"20240229123456.250", kLeapDay2024 + kAt123456 + 0.250 / 86400.0},
        {"20240229123456.2", kLeapDay2024 + kAt123456},  // too short for milliseconds
        {"20230229123456", -1},                          // no 29 February that year
        {"20241301000000", 0},                           // month 13
        {"20240100000000", 0},                           // day 0
        {"2024022912345", 0},                            // too short
        {"20240229246000", -1},                          // no such time
        {"18991230000000", 0},
        // Anything but digits in a field is no time, however a number reader would take it.
        {"2024-2291234567", 0},
        {"+0240229123456", 0},
        {"2024 229123456", 0},
        {"202402291234x6", 0},
        {"20240229123456.2x0", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(mdtmToDateTime(c.text), c.expected) << c.text;
}

TEST(FtpMdtmTime, WritesFourteenDigitsToTheSecond) {
    struct Case {
        double time;
        const char* expected;
    };
    const double at030405 = (3 * 3600 + 4 * 60 + 5) / 86400.0;
    const Case cases[] = {
        {45293.0 + at030405, "20240102030405"},  // 2 January 2024 03:04:05
        {kLeapDay2024 + kAt123456, "20240229123456"},
        {10.0, "19000109000000"},
        // Milliseconds are rounded before they are dropped, carrying into the next day.
        {45293.0 + (86400.0 - 0.0004) / 86400.0, "20240103000000"},
        {45293.0 + 0.9994 / 86400.0, "20240102000000"},
        {2958465.0, "99991231000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(dateTimeToMdtm(c.time), c.expected) << c.time;
}

TEST(FtpMdtmTime, WrittenTimesReadBackToTheSecond) {
    for (const char* text : {"20240229123456", "19991231235959", "21000301000000"})
        EXPECT_EQ(dateTimeToMdtm(mdtmToDateTime(text)), text);
}

}  // namespace
