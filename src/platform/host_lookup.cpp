#include "platform/host_lookup.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>

#include "platform/socket_errors.h"

namespace platform {

THostLookupBroker* THostLookupBroker::instance() {
    static QPointer<THostLookupBroker> broker;
    if (!broker) broker = new THostLookupBroker(QCoreApplication::instance());
    return broker;
}

std::uint64_t THostLookupBroker::start(const QString& name, Done done) {
    const std::uint64_t ticket = FNextTicket++;
    FPending.emplace(ticket, std::move(done));
    const auto deliver = [this, ticket](const QHostInfo& info) {
        const auto it = FPending.find(ticket);
        if (it == FPending.end()) return;
        Done call = std::move(it->second);
        FPending.erase(it);
        call(info);
    };
    if (FSubstitute) {
        if (const std::optional<QList<QHostAddress>> found = FSubstitute(name)) {
            QHostInfo info;
            info.setHostName(name);
            info.setAddresses(*found);
            if (found->isEmpty()) info.setError(QHostInfo::HostNotFound);
            QMetaObject::invokeMethod(
                this, [deliver, info] { deliver(info); }, Qt::QueuedConnection);
            return ticket;
        }
    }
    QHostInfo::lookupHost(name, this, deliver);
    return ticket;
}

void THostLookupBroker::withdraw(std::uint64_t ticket) {
    if (ticket) FPending.erase(ticket);
}

int lookupOutcome(const QHostInfo& info, std::vector<QHostAddress>& addresses) {
    addresses.clear();
    if (info.error() == QHostInfo::HostNotFound) return WSAHOST_NOT_FOUND;
    if (info.error() != QHostInfo::NoError) return WSATRY_AGAIN;
    for (const QHostAddress& a : info.addresses()) {
        const auto family = a.protocol();
        if (family == QAbstractSocket::IPv4Protocol || family == QAbstractSocket::IPv6Protocol)
            addresses.push_back(a);
    }
    if (!addresses.empty()) return 0;
    return info.addresses().isEmpty() ? WSAHOST_NOT_FOUND : WSANO_DATA;
}

}  // namespace platform
