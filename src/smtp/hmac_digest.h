#pragma once
// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) from OpenSSL's libcrypto, and HMAC over them
// (RFC 2104, 64-byte block) for the CRAM logins.

#include <QByteArray>

namespace smtp {

QByteArray Md5Digest(const QByteArray& data);   // 16 bytes
QByteArray Sha1Digest(const QByteArray& data);  // 20 bytes

// A key longer than the 64-byte block is replaced by its digest first.
QByteArray HmacMd5(const QByteArray& key, const QByteArray& data);
QByteArray HmacSha1(const QByteArray& key, const QByteArray& data);

// Each byte as two lower-case hexadecimal digits, high nibble first.
QByteArray DigestToHex(const QByteArray& digest);

}  // namespace smtp
