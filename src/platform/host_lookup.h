#pragma once
// Name lookups for the sockets: one broker that receives every lookup's result and hands
// it to whoever still waits for it, and the reading of a result as the socket reports it
// (the addresses of both families in the system's order, or a Winsock number).

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {

// Qt 6.4 loses the callback object of a lookup whose context object is destroyed, or
// which is aborted, before the result arrives; this receiver lives as long as the
// application, and a socket that goes away (or cancels) only withdraws its ticket, so
// the late result finds nobody.
class THostLookupBroker : public QObject {
  public:
    using Done = std::function<void(const QHostInfo&)>;

    // The broker of the running application, made at the first call.
    static THostLookupBroker* instance();

    // Starts a lookup; `done` is called from the event loop unless withdrawn first.
    // Tickets are never 0.
    std::uint64_t start(const QString& name, Done done);

    // Forgets a lookup: its result, when it comes, is dropped. 0 is no lookup.
    void withdraw(std::uint64_t ticket);

    // For tests: the addresses a name stands for, instead of the system's lookup, so
    // that a name with an unreachable first address can be tried without touching the
    // machine's name service. The answer still comes from the event loop. A name the
    // function gives no answer for (nullopt) is looked up as usual; an empty list is a
    // name that does not exist. An empty function ends the substitution.
    using Substitute = std::function<std::optional<QList<QHostAddress>>(const QString& name)>;
    void substituteForTests(Substitute substitute) { FSubstitute = std::move(substitute); }

  private:
    explicit THostLookupBroker(QObject* parent) : QObject(parent) {}
    std::unordered_map<std::uint64_t, Done> FPending;
    std::uint64_t FNextTicket = 1;
    Substitute FSubstitute;
};

// The outcome of a finished lookup: 0 with every IPv4 and IPv6 address in the order the
// system gave them (RFC 6724's, as getaddrinfo sorts them), or WSAHOST_NOT_FOUND,
// WSANO_DATA (no address of either family) or WSATRY_AGAIN.
int lookupOutcome(const QHostInfo& info, std::vector<QHostAddress>& addresses);

}  // namespace platform
