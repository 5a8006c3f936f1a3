#pragma once
// What this host calls itself, for a mail client that must announce it (RFC 5321,
// 4.1.1.1: a fully qualified domain name, or an address literal when there is none).
//
// The system's host name is often short ("vm"); its qualified form, when there is one,
// is the canonical name the resolver gives that name (from /etc/hosts, or DNS). That
// lookup could hang on an unreachable name server, and the client runs on the one event
// thread, so it is made once per process, in the background, and each caller waits for
// it only as long as it says.

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <functional>

namespace platform {

struct THostNames {
    QString hostName;       // gethostname()
    QString canonicalName;  // the resolver's canonical name for it; empty when unknown
};

// Starts the lookup at the first call and waits for it up to `wait`; a lookup still
// under way then leaves canonicalName empty (a later call may find it done).
THostNames localHostNames(std::chrono::milliseconds wait);

// Replaces the system as the source of localHostNames (tests); an empty function
// restores it.
void setLocalHostNamesSource(std::function<THostNames()> source);

// The local address of a connected or bound socket handle; a null address when there
// is none.
QHostAddress localAddressOf(int fd);

}  // namespace platform
