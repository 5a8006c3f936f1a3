/*
 * Converts a password between clear bytes and the protected field layout, using OpenSSL's
 * HMAC-SHA256 and random bytes. Protecting draws a nonce, XORs the password with a keystream and
 * appends a tag; unprotecting derives the same sizes from the length byte, checks the tag first
 * and only then rebuilds the keystream. Both directions share keystream, tag and the two size
 * functions, so a change to any of these makes fields already on disk unreadable.
 */
#include "config/password_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace config {

namespace {

constexpr int kCapacity = TPasswordField::kCapacity;
constexpr int kMaxNonce = 8;
constexpr int kMaxTag = 16;
constexpr int kDigestSize = 32;  // SHA-256

using Digest = std::array<std::uint8_t, kDigestSize>;

// Wiped when done, like the key they come from.
struct SubKey {
    Digest Bytes{};
    ~SubKey() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

Digest hmacSha256(const std::uint8_t* key, int keyLength, const QByteArray& message) {
    Digest out{};
    unsigned int outLength = 0;
    HMAC(EVP_sha256(), key, keyLength, reinterpret_cast<const unsigned char*>(message.constData()),
         static_cast<size_t>(message.size()), out.data(), &outLength);
    return out;
}

// The label separates the keys: the same user key gives one subkey for the keystream and another
// for the tag. The labels are part of the stored format and must stay as they are.
SubKey deriveSubKey(const TUserKey& key, const char* label) {
    SubKey sub;
    sub.Bytes = hmacSha256(key.Bytes.data(), kUserKeySize, QByteArray(label));
    return sub;
}

// name || 0 keeps "FTPPassword" + data apart from any other name + data.
QByteArray fieldPrefix(const QByteArray& fieldName) {
    return fieldName + '\0';
}

QByteArray keystream(const TUserKey& key, const QByteArray& fieldName, int length,
                     const QByteArray& nonce) {
    const SubKey k1 = deriveSubKey(key, "quillon password keystream");
    QByteArray stream;
    // Each block gives 32 bytes, so 50 characters take two blocks, 64 bytes cut to 50. The counter
    // makes the blocks differ. Length 0 computes none.
    for (std::uint8_t block = 0; stream.size() < length; ++block) {
        QByteArray input = fieldPrefix(fieldName);
        // With the length in the input, passwords of different lengths get different keystreams
        // even under an equal nonce.
        input += static_cast<char>(length);
        input += nonce;
        input += static_cast<char>(block);
        const Digest d = hmacSha256(k1.Bytes.data(), kDigestSize, input);
        stream.append(reinterpret_cast<const char*>(d.data()), kDigestSize);
    }
    return stream.left(length);
}

QByteArray tag(const TUserKey& key, const QByteArray& fieldName, std::uint8_t marker,
               const QByteArray& nonce, const QByteArray& cipher, int tagLength) {
    const SubKey k2 = deriveSubKey(key, "quillon password tag");
    QByteArray input = fieldPrefix(fieldName);
    input += static_cast<char>(marker);
    input += nonce;
    input += cipher;
    const Digest d = hmacSha256(k2.Bytes.data(), kDigestSize, input);
    return QByteArray(reinterpret_cast<const char*>(d.data()), tagLength);
}

// b must be at least as long as a; both callers pass a keystream cut to the length of a.
QByteArray xorBytes(const QByteArray& a, const QByteArray& b) {
    QByteArray out(a.size(), '\0');
    for (int i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

}  // namespace

QString toString(TPasswordFieldForm form) {
    switch (form) {
        case TPasswordFieldForm::Plain:
            return QStringLiteral("Plain");
        case TPasswordFieldForm::Protected:
            return QStringLiteral("Protected");
        case TPasswordFieldForm::Damaged:
            return QStringLiteral("Damaged");
    }
    return QStringLiteral("TPasswordFieldForm(%1)").arg(static_cast<int>(form));
}

TPasswordFieldForm passwordFieldForm(const TPasswordField& field) {
    // The test order does not matter, as the ranges 0 to 50 and 128 to 178 do not overlap; 51 to
    // 127 and 179 to 255 are Damaged.
    if (field.Length <= kCapacity) return TPasswordFieldForm::Plain;
    if (field.Length >= kProtectedMarker && field.Length <= kProtectedMarker + kCapacity)
        return TPasswordFieldForm::Protected;
    return TPasswordFieldForm::Damaged;
}

int nonceLengthFor(int passwordLength) {
    // The nonce takes at most half of the spare bytes, leaving the rest to the tag. Length 40
    // leaves 10, split 5 and 5; length 49 leaves 1, so no nonce and a 1-byte tag. The length must
    // be 0 to 50, or spare goes negative.
    const int spare = kCapacity - passwordLength;
    return std::min(kMaxNonce, spare / 2);
}

int tagLengthFor(int passwordLength) {
    const int spare = kCapacity - passwordLength;
    return std::min(kMaxTag, spare - nonceLengthFor(passwordLength));
}

std::optional<TPasswordField> protectPassword(const TUserKey& key, const QByteArray& fieldName,
                                              const QByteArray& clear) {
    const QByteArray password = clear.left(kCapacity);
    const int length = static_cast<int>(password.size());
    const std::uint8_t marker = static_cast<std::uint8_t>(kProtectedMarker + length);

    QByteArray nonce(nonceLengthFor(length), '\0');
    // Lengths 49 and 50 have no nonce, so they need no random bytes and cannot fail here.
    if (!nonce.isEmpty() &&
        RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size()) != 1)
        return std::nullopt;

    QByteArray stream = keystream(key, fieldName, length, nonce);
    const QByteArray cipher = xorBytes(password, stream);
    OPENSSL_cleanse(stream.data(), stream.size());
    // The parts never exceed the 50 bytes of Chars, since the tag gets at most what the nonce
    // leaves. A 10-character password uses 10 + 8 + 16 = 34, and the other 16 stay zero.
    const QByteArray body =
        cipher + nonce + tag(key, fieldName, marker, nonce, cipher, tagLengthFor(length));
    TPasswordField field{};
    field.Length = marker;
    std::copy(body.cbegin(), body.cend(), field.Chars);
    return field;
}

std::optional<QByteArray> unprotectPassword(const TUserKey& key, const QByteArray& fieldName,
                                            const TPasswordField& field) {
    if (passwordFieldForm(field) != TPasswordFieldForm::Protected) return std::nullopt;
    // The length byte alone fixes where ciphertext, nonce and tag begin: 0x8A means 10 characters,
    // so the nonce starts at Chars[10] and the tag at Chars[18].
    const int length = field.Length - kProtectedMarker;
    const int nonceLength = nonceLengthFor(length);
    const int tagLength = tagLengthFor(length);
    const QByteArray cipher(field.Chars, length);
    const QByteArray nonce(field.Chars + length, nonceLength);
    const QByteArray stored(field.Chars + length + nonceLength, tagLength);

    const QByteArray expected = tag(key, fieldName, field.Length, nonce, cipher, tagLength);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of a tag matched.
    if (CRYPTO_memcmp(expected.constData(), stored.constData(), tagLength) != 0)
        return std::nullopt;
    QByteArray stream = keystream(key, fieldName, length, nonce);
    QByteArray clear = xorBytes(cipher, stream);
    OPENSSL_cleanse(stream.data(), stream.size());
    return clear;
}

}  // namespace config
