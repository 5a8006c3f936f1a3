/*
 * Turns one host setting into a host, a port and a TLS choice. A scheme from the mail or FTP table
 * is matched first; it fixes the TLS choice and the default port, and the rest goes to the host
 * and port split. Text that does not split cleanly is kept whole as the host with the default
 * port, so no error is reported from here.
 */
#include "job/host_port.h"

namespace job {

namespace {
constexpr int kMaxPort = 65535;
constexpr int kMaxPortDigits = 5;

// The digit loop comes first because toInt() alone would also take a sign or spaces. Five digits
// cannot overflow an int, so 99999 converts and then fails the range.
bool isPortNumber(const QString& text) {
    if (text.isEmpty() || text.size() > kMaxPortDigits) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    const int port = text.toInt();
    return port >= 1 && port <= kMaxPort;
}
}  // namespace

HostPort splitHostPort(const QString& setting, const QString& defaultPort) {
    // "[2001:db8::1]" without a port: the address inside, as with one.
    if (setting.size() > 2 && setting.startsWith(u'[') && setting.endsWith(u']'))
        return {setting.mid(1, setting.size() - 2), defaultPort};
    const qsizetype colon = setting.lastIndexOf(u':');
    // -1 means no colon, 0 means nothing before it; both leave the setting whole.
    if (colon <= 0) return {setting, defaultPort};
    const QString port = setting.mid(colon + 1);
    QString host = setting.left(colon);
    if (!isPortNumber(port)) return {setting, defaultPort};
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
        // "[]:21" ends here and keeps its brackets in the host.
        if (host.isEmpty()) return {setting, defaultPort};
    } else if (host.contains(u':')) {
        // An unbracketed IPv6 address such as fe80::1 ends in digits too.
        return {setting, defaultPort};
    }
    return {host, port};
}

namespace {

struct Scheme {
    const char* prefix;
    TlsChoice tls;
    const char* defaultPort;
};

constexpr Scheme kMailSchemes[] = {
    {"starttls://", TlsChoice::Explicit, "587"},  // message submission (RFC 6409)
    {"smtps://", TlsChoice::Implicit, "465"},     // submission over TLS (RFC 8314)
};

constexpr Scheme kFtpSchemes[] = {
    {"ftpes://", TlsChoice::Explicit, "21"},  // AUTH TLS on the FTP port (RFC 4217)
    {"ftps://", TlsChoice::Implicit, "990"},
};

template <std::size_t N>
ServerSetting serverSetting(const QString& setting, const QString& plainDefaultPort,
                            const Scheme (&schemes)[N]) {
    for (const Scheme& s : schemes) {
        const QLatin1String prefix(s.prefix);
        if (setting.startsWith(prefix, Qt::CaseInsensitive))
            return {splitHostPort(setting.mid(prefix.size()), QString::fromLatin1(s.defaultPort)),
                    s.tls};
    }
    return {splitHostPort(setting, plainDefaultPort), TlsChoice::None};
}

}  // namespace

ServerSetting mailServerSetting(const QString& setting, const QString& plainDefaultPort) {
    return serverSetting(setting, plainDefaultPort, kMailSchemes);
}

ServerSetting ftpServerSetting(const QString& setting, const QString& plainDefaultPort) {
    return serverSetting(setting, plainDefaultPort, kFtpSchemes);
}

}  // namespace job
