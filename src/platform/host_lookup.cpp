/*
 * Each lookup runs under a ticket. Its callback is stored in a table before the query begins, and
 * the result, arriving later through the event loop, calls it only if the ticket is still there. A
 * finished result is then reduced to an IPv4 address or a Winsock number.
 */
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
    QHostInfo::lookupHost(name, this, [this, ticket](const QHostInfo& info) {
        const auto it = FPending.find(ticket);
        if (it == FPending.end()) return;
        // The entry leaves the table before the call, so the callback may itself start or withdraw
        // lookups without invalidating the iterator used here.
        Done call = std::move(it->second);
        FPending.erase(it);
        call(info);
    });
    return ticket;
}

void THostLookupBroker::withdraw(std::uint64_t ticket) {
    if (ticket) FPending.erase(ticket);
}

int lookupOutcome(const QHostInfo& info, std::uint32_t& ip) {
    if (info.error() == QHostInfo::HostNotFound) return WSAHOST_NOT_FOUND;
    if (info.error() != QHostInfo::NoError) return WSATRY_AGAIN;
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            ip = a.toIPv4Address();
            return 0;
        }
    }
    return info.addresses().isEmpty() ? WSAHOST_NOT_FOUND : WSANO_DATA;
}

}  // namespace platform
