#pragma once
// Certificates a user trusted on purpose (a self-signed server, a private CA's server
// the system does not know): one PEM file per host and port in a private directory,
// $XDG_CONFIG_HOME/quillon/trusted/ (or ~/.config/quillon/trusted/). A stored
// certificate stands for that host and port only, and only that exact certificate: a
// server that shows another one is refused until the user trusts the new one.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/tls_certificate.h"

namespace platform {

// The store's directory: $XDG_CONFIG_HOME/quillon/trusted when XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/quillon/trusted.
QString trustedCertificatesDirectory();

// The file that holds the certificate of host:port in dir: "<host>:<port>.pem" with the
// host in lower case. Empty for a host that cannot name a file (empty, or holding a
// character outside letters, digits, '.', '-', '_' and ':', or beginning with '.').
QString trustedCertificateFile(const QString& dir, const QString& host, std::uint16_t port);

// The certificate trusted for host:port, or none.
std::optional<TTlsCertificate> readTrustedCertificate(const QString& dir, const QString& host,
                                                      std::uint16_t port);

// Trusts cert for host:port from now on, replacing an earlier one. The directory is
// made private to the user (0700) when missing. On failure problem says why.
bool storeTrustedCertificate(const QString& dir, const QString& host, std::uint16_t port,
                             const TTlsCertificate& cert, QString& problem);

}  // namespace platform
