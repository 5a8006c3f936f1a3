#pragma once
// The key-exchange groups of a client's TLS connections (RFC 8446 sections 4.2.7 and
// 4.2.8). A TLS 1.3 client sends a key share for the first group it offers only; a
// server that takes another answers with a HelloRetryRequest, which costs a round trip
// and a second key generation on every connection. A later connection to the same
// server can offer the group that server chose first and be taken at once.
//
// OpenSSL 3.0 can set a connection's groups but cannot tell which ones the system's
// configuration gave it: they are read from the ClientHello the library itself wrote,
// which is exactly what the configuration offers, in its order. No function here adds a
// group to that list or drops one.

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The groups (IANA numbers: 23 is secp256r1) that a ClientHello handshake message offers
// in its supported_groups extension, in order; the message starts with its 4-byte
// handshake header. Empty when it is no ClientHello, is cut short anywhere, or offers no
// groups.
std::vector<std::uint16_t> clientHelloGroups(const unsigned char* message, std::size_t len);

// The groups with `first` moved to the front and the others after it in their order;
// empty when `first` is not among them (nothing to reorder, nothing may be added).
QList<QByteArray> groupsWithFirst(const QList<QByteArray>& groups, const QByteArray& first);

}  // namespace platform
