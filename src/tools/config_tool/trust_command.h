#pragma once
// "quillon-config-tool trust <host:port> [--starttls|--implicit|--explicit]": shows the
// certificate a TLS server presents (subject, issuer, end of validity, SHA-256
// fingerprint, and whether it passes the checks as things stand) and, after the
// person answers yes on standard input, keeps it as trusted for that host and port.

#include <QString>
#include <cstdint>

namespace quillon_tool {

enum class TTlsStart;

// The exit status: 0 stored, 1 not stored (no, a failure), 2 a usage error.
int trustCommand(const QString& hostPort, TTlsStart start);

// "host:port" into its parts; false when the port is missing or not 1..65535. A host
// in brackets ("[::1]:990") loses them.
bool splitHostPort(const QString& text, QString& host, std::uint16_t& port);

}  // namespace quillon_tool
