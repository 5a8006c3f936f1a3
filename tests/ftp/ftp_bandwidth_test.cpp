// Bandwidth control, driven tick by tick: no timer and no sleeping.
#include "ftp/ftp_bandwidth.h"

#include <gtest/gtest.h>

namespace {

// Drives TBandwidthMeter by hand, each call standing for one event. start sets the allowance of a
// sampling period, countBlock adds a sent block and returns true when it pauses the sender, and
// tick ends a period. Count and Paused carry over between these calls, so each expectation depends
// on the ones before it.
constexpr int kBlock = 1460;

TEST(BandwidthMeter, AllowanceIsLimitTimesSamplingInMilliseconds) {
    ftp::TBandwidthMeter m;
    m.start(10000, 1000);
    EXPECT_EQ(m.Allowance, 10000);
    m.start(2920, 500);
    EXPECT_EQ(m.Allowance, 1460);
    m.start(2000000000, 100000);  // the product needs 64 bits
    EXPECT_EQ(m.Allowance, 200000000000LL);
    EXPECT_EQ(m.Count, 0);
    EXPECT_FALSE(m.Paused);
}

TEST(BandwidthMeter, PausesAfterTheThirdBlockAndThenSendsTwoPerTick) {
    ftp::TBandwidthMeter m;
    m.start(2920, 1000);
    EXPECT_FALSE(m.countBlock(kBlock, true));  // 1460
    EXPECT_FALSE(m.countBlock(kBlock, true));  // 2920 is not above the allowance
    EXPECT_TRUE(m.countBlock(kBlock, true));   // 4380 is
    EXPECT_TRUE(m.Paused);

    EXPECT_TRUE(m.tick());  // one allowance deducted, sending resumes
    EXPECT_EQ(m.Count, 1460);
    EXPECT_FALSE(m.Paused);

    for (int period = 0; period < 3; ++period) {
        SCOPED_TRACE(period);
        EXPECT_FALSE(m.countBlock(kBlock, true));  // 2920
        // Two blocks of 1460 make 2920, exactly one allowance, so carrying the excess of 1460 over
        // each tick holds the average at the limit.
        EXPECT_TRUE(m.countBlock(kBlock, true));   // 4380: paused again
        EXPECT_TRUE(m.tick());
        EXPECT_EQ(m.Count, 1460);
    }
}

TEST(BandwidthMeter, TickWhileRunningDeductsNothing) {
    ftp::TBandwidthMeter m;
    m.start(10000, 1000);
    EXPECT_FALSE(m.countBlock(kBlock, true));
    EXPECT_FALSE(m.tick());
    EXPECT_EQ(m.Count, kBlock);
}

TEST(BandwidthMeter, WithoutControlItOnlyCounts) {
    ftp::TBandwidthMeter m;
    m.start(100, 1000);
    // 14600 bytes pass an allowance of 100 without a pause, because the second argument is false.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(m.countBlock(kBlock, false));
    EXPECT_EQ(m.Count, 10 * kBlock);
    EXPECT_FALSE(m.Paused);
}

TEST(BandwidthMeter, APausedSocketIsNotPausedTwice) {
    ftp::TBandwidthMeter m;
    m.start(100, 1000);
    EXPECT_TRUE(m.countBlock(kBlock, true));
    // True reports the change to paused, not the state, so a further block returns false.
    EXPECT_FALSE(m.countBlock(kBlock, true));
    EXPECT_TRUE(m.Paused);
}

}  // namespace
