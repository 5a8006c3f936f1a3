// MDTM times (RFC 3659 section 2.3): the server's modification time of a file as
// YYYYMMDDHHMMSS with optional fractions of a second, in UTC.

#include "ftp/ftp_mdtm_time.h"

#include <QDate>
#include <QTime>
#include <cmath>
#include <cstdint>

namespace ftp {

namespace {

constexpr int kMdtmDigits = 14;      // YYYYMMDDHHMMSS
constexpr int kMdtmWithMillis = 18;  // YYYYMMDDHHMMSS.sss
constexpr int kMillisFirst = 15;     // the three digits after the dot
constexpr int kMillisDigits = 3;
constexpr std::int64_t kMsPerDay = 86400000;

const QDate kDayZero(1899, 12, 30);

bool allDigits(const QString& text, int from, int length) {
    for (int i = from; i < from + length; ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
    return true;
}

}  // namespace

TDateTime mdtmToDateTime(const QString& text) {
    if (text.size() < kMdtmDigits) return 0;
    const bool withMillis = text.size() >= kMdtmWithMillis;
    // A sign, a blank or a letter inside a field is no time at all; read as a number
    // it could give a plausible but wrong moment.
    if (!allDigits(text, 0, kMdtmDigits)) return 0;
    if (withMillis && !allDigits(text, kMillisFirst, kMillisDigits)) return 0;
    auto field = [&](int from, int len) { return text.mid(from, len).toInt(); };
    const int year = field(0, 4);
    const int month = field(4, 2);
    const int day = field(6, 2);
    if (month == 0 || month > 12 || day == 0 || day > 31) return 0;
    const QDate date(year, month, day);
    if (!date.isValid()) return -1;
    const int hour = field(8, 2);
    const int minute = field(10, 2);
    const int second = field(12, 2);
    const int millis = withMillis ? field(kMillisFirst, kMillisDigits) : 0;
    if (!QTime::isValid(hour, minute, second, millis)) return -1;
    const double days = static_cast<double>(kDayZero.daysTo(date));
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millis;
    return days + ms / static_cast<double>(kMsPerDay);
}

QString dateTimeToMdtm(TDateTime time) {
    const auto ms = static_cast<std::int64_t>(std::llround(time * static_cast<double>(kMsPerDay)));
    // Floor division: a moment before day zero still has its time of day counted forward.
    std::int64_t days = ms / kMsPerDay;
    std::int64_t msOfDay = ms % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    const QDate date = kDayZero.addDays(days);
    const QTime clock = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay));
    return QString::asprintf("%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(),
                             clock.hour(), clock.minute(), clock.second());
}

}  // namespace ftp
