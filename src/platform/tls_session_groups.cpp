#include "platform/tls_session_groups.h"

namespace platform {

namespace {

constexpr unsigned char kClientHello = 1;          // HandshakeType client_hello
constexpr std::uint16_t kSupportedGroups = 10;     // ExtensionType supported_groups
constexpr std::size_t kHandshakeHeader = 4;        // msg_type, uint24 length
constexpr std::size_t kVersionAndRandom = 2 + 32;  // legacy_version, random

// Reads big-endian fields from a byte range and remembers whether any read ran past its
// end, so a parse can check once instead of after every field.
class TWireReader {
  public:
    TWireReader(const unsigned char* data, std::size_t len) : FData(data), FLeft(len) {}

    bool Ok() const { return FOk; }
    std::size_t Left() const { return FLeft; }

    std::uint32_t Number(std::size_t bytes) {
        if (!Has(bytes)) return 0;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | FData[i];
        Advance(bytes);
        return v;
    }
    void Skip(std::size_t bytes) {
        if (Has(bytes)) Advance(bytes);
    }
    // The next `bytes` bytes as a reader of their own.
    TWireReader Sub(std::size_t bytes) {
        if (!Has(bytes)) return TWireReader(nullptr, 0, false);
        TWireReader sub(FData, bytes);
        Advance(bytes);
        return sub;
    }
    // A vector with a length prefix of `prefix` bytes.
    TWireReader Vector(std::size_t prefix) { return Sub(Number(prefix)); }

  private:
    TWireReader(const unsigned char* data, std::size_t len, bool ok)
        : FData(data), FLeft(len), FOk(ok) {}
    bool Has(std::size_t bytes) {
        if (FOk && bytes <= FLeft) return true;
        FOk = false;
        return false;
    }
    void Advance(std::size_t bytes) {
        FData += bytes;
        FLeft -= bytes;
    }

    const unsigned char* FData;
    std::size_t FLeft;
    bool FOk = true;
};

}  // namespace

std::vector<std::uint16_t> clientHelloGroups(const unsigned char* message, std::size_t len) {
    if (!message || len < kHandshakeHeader || message[0] != kClientHello) return {};
    TWireReader whole(message + 1, len - 1);
    TWireReader hello = whole.Sub(whole.Number(3));
    hello.Skip(kVersionAndRandom);
    hello.Vector(1);  // legacy_session_id
    hello.Vector(2);  // cipher_suites
    hello.Vector(1);  // legacy_compression_methods
    TWireReader extensions = hello.Vector(2);
    while (hello.Ok() && extensions.Ok() && extensions.Left() > 0) {
        const std::uint32_t type = extensions.Number(2);
        TWireReader body = extensions.Vector(2);
        if (!extensions.Ok() || type != kSupportedGroups) continue;
        TWireReader list = body.Vector(2);
        if (!body.Ok() || list.Left() % 2 != 0) return {};
        std::vector<std::uint16_t> groups;
        while (list.Left() > 0) groups.push_back(static_cast<std::uint16_t>(list.Number(2)));
        return groups;
    }
    return {};
}

QList<QByteArray> groupsWithFirst(const QList<QByteArray>& groups, const QByteArray& first) {
    if (first.isEmpty() || !groups.contains(first)) return {};
    QList<QByteArray> ordered{first};
    for (const QByteArray& g : groups)
        if (g != first) ordered << g;
    return ordered;
}

}  // namespace platform
