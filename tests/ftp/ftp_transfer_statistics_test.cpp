// The statistics line of a transfer, the rate arithmetic and the tick arithmetic it
// depends on.
#include "ftp/ftp_transfer_statistics.h"

#include <gtest/gtest.h>

#include "ftp/ftp_ticks.h"

namespace {

using ftp::transferStatisticsText;

struct StatisticsCase {
    std::int64_t bytes;
    std::uint32_t start;
    std::uint32_t end;
    const char* text;
};

class TransferStatistics : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(TransferStatistics, Text) {
    const auto& c = GetParam();
    EXPECT_EQ(transferStatisticsText(c.bytes, c.start, c.end).toStdString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TransferStatistics,
    ::testing::Values(
        StatisticsCase{4096, 1000, 1120, "4096 bytes received/sent in 120 milliseconds"},
        StatisticsCase{0, 77, 77, "0 bytes received/sent in 0 milliseconds"},
        StatisticsCase{10, 0, 4999, "10 bytes received/sent in 4999 milliseconds"},
        // From 5000 ms on: whole seconds and a rate. Large counts divide first.
        StatisticsCase{1000000, 0, 8000,
                       "1000000 bytes received/sent in 8 seconds (125000 Bytes/sec)"},
        StatisticsCase{1000001, 0, 7999,
                       "1000001 bytes received/sent in 7 seconds (125000 Bytes/sec)"},
        // Small counts multiply first, keeping the precision a division would lose.
        StatisticsCase{32767, 0, 6000, "32767 bytes received/sent in 6 seconds (5461 Bytes/sec)"},
        StatisticsCase{32768, 0, 6000, "32768 bytes received/sent in 6 seconds (5000 Bytes/sec)"},
        StatisticsCase{1, 100, 5100, "1 bytes received/sent in 5 seconds (0 Bytes/sec)"},
        // The tick wraps after 2^32 ms; the duration is the wrapping difference.
        StatisticsCase{4096, 0xFFFFFF00u, 0x00000100u,
                       "4096 bytes received/sent in 512 milliseconds"},
        StatisticsCase{1000000, 0xFFFFF000u, 7904,
                       "1000000 bytes received/sent in 12 seconds (83000 Bytes/sec)"}));

TEST(TransferRate, StaysIn32Bits) {
    // 1 TiB in 5 s: the 64-bit rate does not fit; like the original it is cut to 32 bits.
    const std::int64_t tib = std::int64_t{1} << 40;
    EXPECT_EQ(ftp::transferRate(tib, 5000), static_cast<std::int32_t>((tib / 5000) * 1000));
    EXPECT_EQ(ftp::transferRate(100, 0), 0);
}

TEST(Ticks, DeadlineComparisonSurvivesTheWrap) {
    const std::uint32_t nearWrap = 0xFFFFF000u;
    const std::uint32_t deadline = ftp::tickAfter(nearWrap, 15000);  // wraps past zero
    EXPECT_EQ(deadline, 0x00002A98u);
    EXPECT_FALSE(ftp::tickPast(nearWrap, deadline));
    EXPECT_FALSE(ftp::tickPast(0x00000010u, deadline));
    EXPECT_FALSE(ftp::tickPast(deadline, deadline));
    EXPECT_TRUE(ftp::tickPast(deadline + 1, deadline));
}

}  // namespace
