// Host name, time-zone bias and the job's date and time texts.
#include "platform/host_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <climits>
#include <cstdlib>
#include <ctime>

using namespace platform;

namespace {

// Sets TZ for one test and puts the old value back afterwards.
class TimeZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The text is copied into oldTz because a later setenv may invalidate the pointer that
        // getenv returned.
        const char* tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        if (hadTz) oldTz = tz;
    }
    // tzset makes the C library take up the restored zone; changing the variable alone may leave
    // the old rules in force.
    void TearDown() override {
        if (hadTz)
            ::setenv("TZ", oldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void useZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

    // Keeps an unset TZ apart from an empty one, which means something else to the C library.
    bool hadTz = false;
    std::string oldTz;
};

// Noon by default, so that the local date stays the same in each zone tested here.
QDateTime utc(int y, int m, int d, int h = 12) {
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

TEST_F(TimeZoneTest, BiasIsUtcMinusLocalInMinutes) {
    struct Case {
        const char* tz;
        QDateTime at;
        int bias;
    };
    // POSIX rules need no zone database: name, offset west of UTC, summer-time rule.
    const Case cases[] = {
        {"UTC0", utc(2024, 1, 15), 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 1, 15), -60},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 7, 15), -120},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 1, 15), 300},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 7, 15), 240},
        {"<+0545>-5:45", utc(2024, 1, 15), -345},
        {"<-0330>3:30", utc(2024, 1, 15), 210},
    };
    // POSIX offsets count west of UTC, as the bias does: CET-1 is one hour ahead, so 12:00 UTC is
    // 13:00 local and the bias is -60. In July the summer rule makes that -120.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " at " + c.at.toString(Qt::ISODate).toStdString());
        useZone(c.tz);
        EXPECT_EQ(timeZoneBiasMinutes(c.at), c.bias);
    }
}

TEST_F(TimeZoneTest, BiasFollowsTheMomentAcrossTheSummerTimeChange) {
    useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Summer time began at 01:00 UTC on 31 March 2024.
    EXPECT_EQ(timeZoneBiasMinutes(utc(2024, 3, 31, 0)), -60);
    // The two moments lie one hour either side of the change, so the bias must come from the given
    // time and not from today's.
    EXPECT_EQ(timeZoneBiasMinutes(utc(2024, 3, 31, 2)), -120);
}

TEST(HostTimeTest, TimeAndDateTextsHaveLeadingZerosAndA24HourClock) {
    // Each field except the year has one digit, so a missing zero shows anywhere.
    const QDateTime morning(QDate(2024, 3, 5), QTime(7, 4, 9));
    const QDateTime evening(QDate(1999, 12, 31), QTime(23, 59, 58));
    EXPECT_EQ(formatTimeHHNNSS(morning), "07:04:09");
    EXPECT_EQ(formatTimeHHNNSS(evening), "23:59:58");
    EXPECT_EQ(formatDateMMDDYYYY(morning), "03/05/2024");
    EXPECT_EQ(formatDateMMDDYYYY(evening), "12/31/1999");
}

TEST(HostTimeTest, LocalHostNameIsTheSystemsName) {
    // gethostname need not end a cut-off name with a zero. The array is zeroed and its last byte
    // withheld from the call, so the text is terminated in any case.
    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(localHostName(), QString::fromLocal8Bit(name));
    EXPECT_FALSE(localHostName().isEmpty());
}

}  // namespace
