#include "job/host_port.h"

namespace job {

namespace {
constexpr int kMaxPort = 65535;
constexpr int kMaxPortDigits = 5;

bool isPortNumber(const QString& text) {
    if (text.isEmpty() || text.size() > kMaxPortDigits) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    const int port = text.toInt();
    return port >= 1 && port <= kMaxPort;
}
}  // namespace

HostPort splitHostPort(const QString& setting, const QString& defaultPort) {
    const qsizetype colon = setting.lastIndexOf(u':');
    if (colon <= 0) return {setting, defaultPort};
    const QString port = setting.mid(colon + 1);
    QString host = setting.left(colon);
    if (!isPortNumber(port)) return {setting, defaultPort};
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
        if (host.isEmpty()) return {setting, defaultPort};
    } else if (host.contains(u':')) {
        // An unbracketed IPv6 address such as fe80::1 ends in digits too.
        return {setting, defaultPort};
    }
    return {host, port};
}

}  // namespace job
