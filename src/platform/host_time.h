#pragma once
// Local host name, time zone and the date and time texts the job uses.

#include <QDateTime>
#include <QString>

namespace platform {

QString localHostName();

// UTC minus local time, in minutes, at the given moment: -60 in Central Europe in
// winter, 300 in New York in winter.
int timeZoneBiasMinutes(const QDateTime& at = QDateTime::currentDateTime());

// "hh:nn:ss": 24-hour time with leading zeros.
QString formatTimeHHNNSS(const QDateTime& t);
// "mm/dd/yyyy".
QString formatDateMMDDYYYY(const QDateTime& t);

}  // namespace platform
