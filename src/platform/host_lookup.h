#pragma once
// Name lookups for the sockets: one broker that receives every lookup's result and hands
// it to whoever still waits for it, and the reading of a result as the socket reports it
// (the first IPv4 address, or a Winsock number).

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <unordered_map>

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

  private:
    explicit THostLookupBroker(QObject* parent) : QObject(parent) {}
    std::unordered_map<std::uint64_t, Done> FPending;
    std::uint64_t FNextTicket = 1;
};

// The outcome of a finished lookup: 0 with the first IPv4 address in `ip` (host order),
// or WSAHOST_NOT_FOUND, WSANO_DATA (names only other families) or WSATRY_AGAIN.
int lookupOutcome(const QHostInfo& info, std::uint32_t& ip);

}  // namespace platform
