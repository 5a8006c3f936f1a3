/*
 * Checks the texts a mail header needs for time and identity: the zone offset, the date and the
 * message id. All three work from a bias in minutes, the amount to add to local time to get UTC,
 * so its sign is the opposite of the printed one. The dates are fixed where the exact text is
 * compared.
 */
#include "smtp/mail_date.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>

#include "qt_print.h"

namespace smtp {
namespace {

// Day, month, minute, second and milliseconds are all small enough that a missing leading zero
// would show.
const QDateTime kFifthOfMarch(QDate(2024, 3, 5), QTime(14, 7, 9, 42));

TEST(ZoneOffsetText, WestIsMinusEastIsPlusUtcIsPlusZeroAndOnlyAnUnknownZoneIsMinusZero) {
    const struct {
        std::optional<int> bias;
        // A bias of 210 is three and a half hours west, hence -0330.
        const char* text;
    } cases[] = {{0, "+0000"},   {300, "-0500"},  {-60, "+0100"},         {-330, "+0530"},
                 {210, "-0330"}, {-840, "+1400"}, {std::nullopt, "-0000"}};
    for (const auto& c : cases) EXPECT_EQ(ZoneOffsetText(c.bias), c.text);
}

TEST(FormatMailDate, EnglishNamesWhateverTheLocale) {
    // The default locale belongs to the whole process, so it is put back for later tests.
    // EXPECT_EQ lets the function go on after a failure, so the restoring line still runs.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatMailDate(kFifthOfMarch, -60), "Tue, 5 Mar 2024 14:07:09 +0100");
    QLocale::setDefault(saved);
}

TEST(FormatMailDate, EveryDayAndMonthNameAndTwoDigitClock) {
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int i = 0; i < 7; ++i) {
        const QDateTime t(QDate(2024, 1, 1).addDays(i), QTime(0, 0, 5));  // 1 Jan 2024: Monday
        EXPECT_EQ(FormatMailDate(t, 0),
                  QString(days[i]) + ", " + QString::number(1 + i) + " Jan 2024 00:00:05 +0000")
            << FormatMailDate(t, 0).toStdString();
    }
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        // The 28th exists in every month.
        const QString text = FormatMailDate(QDateTime(QDate(2023, m, 28), QTime(23, 59, 59)), 300);
        EXPECT_TRUE(text.contains(QString(" 28 ") + months[m - 1] + " 2023 23:59:59 -0500"))
            << text.toStdString();
    }
}

// Each of the four numbers takes four hexadecimal digits, so 1 becomes 0001. In the second id,
// 22:30 plus 300 minutes is 03:30 on the first day of 2024.
TEST(MakeMessageId, UtcStampRandomHexAndHost) {
    // 14:07:09.042 one hour east of UTC is 13:07:09.042 UTC.
    EXPECT_EQ(MakeMessageId(kFifthOfMarch, -60, {0, 1, 0x7ffe, 0xABC}, "mailhost"),
              "20240305130709042.000000017FFE0ABC@mailhost");
    // West of UTC across midnight and a year end.
    EXPECT_EQ(
        MakeMessageId(QDateTime(QDate(2023, 12, 31), QTime(22, 30, 0)), 300, {1, 2, 3, 4}, "h"),
        "20240101033000000.0001000200030004@h");
}

TEST(MakeMessageId, HasSeventeenDigitsAndSixteenUpperCaseHexDigits) {
    const QString id = MakeMessageId(QDateTime::currentDateTime(), 0,
                                     {kMessageIdRandomMax, 255, 4096, 10}, "x.example");
    EXPECT_TRUE(QRegularExpression("^\\d{17}\\.[0-9A-F]{16}@x\\.example$").match(id).hasMatch())
        << id.toStdString();
}

}  // namespace
}  // namespace smtp
