// RFC 1321 (MD5), FIPS 180-1 (SHA-1), RFC 2104 (HMAC).
#include "smtp/hmac_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace smtp {

namespace {

constexpr int kHmacBlockSize = 64;
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

// The buffer fits libcrypto's longest digest, and length tells how much of it was filled. A result
// other than 1 throws, so callers never get a partial digest.
QByteArray digest(const EVP_MD* md, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &length, md, nullptr) !=
        1)
        throw std::runtime_error("digest computation failed");
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(length));
}

QByteArray hmac(const EVP_MD* md, QByteArray key, const QByteArray& data) {
    // Must come before the padding: it brings the key down to 64 bytes or fewer, so the count of
    // zeros cannot be negative. A key of exactly 64 bytes is used whole.
    if (key.size() > kHmacBlockSize) key = digest(md, key);
    key.append(QByteArray(kHmacBlockSize - key.size(), '\0'));
    QByteArray inner(kHmacBlockSize, '\0'), outer(kHmacBlockSize, '\0');
    for (int i = 0; i < kHmacBlockSize; ++i) {
        // A key byte 0x4B becomes 0x7D in the inner block and 0x17 in the outer one.
        inner[i] = static_cast<char>(static_cast<unsigned char>(key[i]) ^ kInnerPad);
        outer[i] = static_cast<char>(static_cast<unsigned char>(key[i]) ^ kOuterPad);
    }
    // The inner digest goes in as raw bytes, not as hexadecimal text.
    return digest(md, outer + digest(md, inner + data));
}

}  // namespace

QByteArray Md5Digest(const QByteArray& data) {
    return digest(EVP_md5(), data);
}
QByteArray Sha1Digest(const QByteArray& data) {
    return digest(EVP_sha1(), data);
}

QByteArray HmacMd5(const QByteArray& key, const QByteArray& data) {
    return hmac(EVP_md5(), key, data);
}

QByteArray HmacSha1(const QByteArray& key, const QByteArray& data) {
    return hmac(EVP_sha1(), key, data);
}

QByteArray DigestToHex(const QByteArray& digest) {
    return digest.toHex();
}

}  // namespace smtp
