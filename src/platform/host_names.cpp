#include "platform/host_names.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <climits>
#include <mutex>

namespace platform {

namespace {

std::function<THostNames()>& source() {
    static std::function<THostNames()> theSource;
    return theSource;
}

QString systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return QString();
    return QString::fromLocal8Bit(name);
}

// One lookup for the whole process (getaddrinfo_a runs it on a thread of its own). Its
// request lives as long as the process, since a lookup that outlasts its caller's wait
// still writes its result into it.
struct CanonicalLookup {
    QByteArray name;
    addrinfo hints{};
    gaicb request{};
    gaicb* list[1] = {&request};
    bool started = false;
    bool done = false;
    QString canonical;
};

CanonicalLookup& lookup() {
    static CanonicalLookup theLookup;
    return theLookup;
}

std::mutex& lookupMutex() {
    static std::mutex theMutex;
    return theMutex;
}

QString canonicalName(const QString& hostName, std::chrono::milliseconds wait) {
    const std::lock_guard<std::mutex> guard(lookupMutex());
    CanonicalLookup& l = lookup();
    if (!l.started) {
        l.started = true;
        l.name = hostName.toLocal8Bit();
        l.hints.ai_flags = AI_CANONNAME;
        l.hints.ai_socktype = SOCK_STREAM;
        l.request.ar_name = l.name.constData();
        l.request.ar_request = &l.hints;
        if (l.name.isEmpty() || ::getaddrinfo_a(GAI_NOWAIT, l.list, 1, nullptr) != 0) {
            l.done = true;
            return QString();
        }
    }
    if (l.done) return l.canonical;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((wait - seconds).count() * 1000000)};
    if (wait.count() > 0) ::gai_suspend(l.list, 1, &timeout);
    const int result = ::gai_error(&l.request);
    if (result == EAI_INPROGRESS) return QString();
    l.done = true;
    if (result == 0 && l.request.ar_result) {
        if (l.request.ar_result->ai_canonname)
            l.canonical = QString::fromLocal8Bit(l.request.ar_result->ai_canonname);
        ::freeaddrinfo(l.request.ar_result);
        l.request.ar_result = nullptr;
    }
    return l.canonical;
}

}  // namespace

THostNames localHostNames(std::chrono::milliseconds wait) {
    if (source()) return source()();
    const QString hostName = systemHostName();
    return {hostName, canonicalName(hostName, wait)};
}

void setLocalHostNamesSource(std::function<THostNames()> s) {
    source() = std::move(s);
}

QHostAddress localAddressOf(int fd) {
    if (fd < 0) return QHostAddress();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace platform
