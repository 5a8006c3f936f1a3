// The Base64 decoder, fed what a server sends as an AUTH challenge, and the encoder's
// round trip through it.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "smtp/mime_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QByteArray decoded = smtp::Base64DecodeText(text);
    FUZZ_CHECK(decoded.size() <= (text.size() + 3) / 4 * 3);

    const QByteArray encoded = smtp::Base64EncodeText(text);
    FUZZ_CHECK(encoded.size() == (text.size() + 2) / 3 * 4);
    FUZZ_CHECK(smtp::Base64DecodeText(encoded) == text);
    return 0;
}
