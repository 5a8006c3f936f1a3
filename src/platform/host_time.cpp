#include "platform/host_time.h"

#include <QHostInfo>
#include <ctime>

namespace platform {

namespace {
constexpr long kSecondsPerMinute = 60;
}

QString localHostName() {
    return QHostInfo::localHostName();
}

int timeZoneBiasMinutes(const QDateTime& at) {
    // Read TZ again each time: localtime_r alone may keep the zone it saw first.
    ::tzset();
    const std::time_t t = static_cast<std::time_t>(at.toSecsSinceEpoch());
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<int>(-local.tm_gmtoff / kSecondsPerMinute);
}

QString formatTimeHHNNSS(const QDateTime& t) {
    return t.toString(QStringLiteral("HH:mm:ss"));
}

QString formatDateMMDDYYYY(const QDateTime& t) {
    return t.toString(QStringLiteral("MM/dd/yyyy"));
}

}  // namespace platform
