// RFC 5322 date-time and msg-id.
#include "smtp/mail_date.h"

#include <cstdlib>

namespace smtp {

namespace {

// English whatever the system's language: the date of a message is read by programs.
constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString twoDigits(int v) {
    return QString::asprintf("%02d", v);
}

}  // namespace

QString ZoneOffsetText(std::optional<int> biasMinutes) {
    // "-0000" says the zone is not known; a host in UTC knows its zone and says "+0000".
    if (!biasMinutes) return QStringLiteral("-0000");
    const int bias = *biasMinutes;
    const int magnitude = std::abs(bias);
    QString text = QString::asprintf("-%.2d%.2d", magnitude / 60, magnitude % 60);
    if (bias <= 0) text[0] = '+';
    return text;
}

QString FormatMailDate(const QDateTime& localTime, std::optional<int> biasMinutes) {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8")
        .arg(QLatin1String(kDayNames[d.dayOfWeek() - 1]))
        .arg(d.day())
        .arg(QLatin1String(kMonthNames[d.month() - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(t.hour()), twoDigits(t.minute()), twoDigits(t.second()))
        .arg(ZoneOffsetText(biasMinutes));
}

QString MakeMessageId(const QDateTime& localTime, std::optional<int> biasMinutes,
                      const MessageIdRandoms& randoms, const QString& hostName) {
    // The clock fields of the local time, moved by the bias, are the UTC fields.
    const QDateTime fields(localTime.date(), localTime.time(), Qt::UTC);
    const QDateTime utc = fields.addSecs(static_cast<qint64>(biasMinutes.value_or(0)) * 60);
    QString id = utc.toString(QStringLiteral("yyyyMMddHHmmsszzz")) + '.';
    for (int r : randoms) id += QString::asprintf("%04X", r);
    return id + '@' + hostName;
}

}  // namespace smtp
