/*
 * Checks the MD5 and SHA-1 digests, the HMACs built on them and their hexadecimal text. The HMACs
 * are compared with published vectors first and then with OpenSSL's results for key lengths at
 * which the handling of the key changes.
 */
#include "smtp/hmac_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "qt_print.h"

namespace smtp {
namespace {

QByteArray bytes(int count, char value) {
    return QByteArray(count, value);
}

// Counts from 1, not 0: counting(25) gives the bytes 0x01 to 0x19, the key of a published case.
QByteArray counting(int count) {
    QByteArray b;
    for (int i = 1; i <= count; ++i) b += static_cast<char>(i);
    return b;
}

struct HmacCase {
    QByteArray key, data;
    // A null md5 or sha1 means that the case has no vector for that digest. Some published cases
    // use a 16-byte key for MD5 and a 20-byte key for SHA-1, so they take two rows.
    const char* md5;
    const char* sha1;
};

// The test cases of RFC 2104 and RFC 2202; the last two use an 80-byte key, longer than
// the 64-byte block, which must be hashed first.
const HmacCase kCases[] = {
    {bytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
    {bytes(20, 0x0b), "Hi There", nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {bytes(16, '\xaa'), bytes(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
    {bytes(20, '\xaa'), bytes(50, '\xdd'), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {counting(25), bytes(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79",
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {bytes(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {bytes(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
};

TEST(Hmac, PublishedTestVectors) {
    for (const HmacCase& c : kCases) {
        if (c.md5) {
            EXPECT_EQ(DigestToHex(HmacMd5(c.key, c.data)), c.md5) << c.data.toHex().constData();
        }
        if (c.sha1) {
            EXPECT_EQ(DigestToHex(HmacSha1(c.key, c.data)), c.sha1) << c.data.toHex().constData();
        }
    }
}

// OpenSSL's own HMAC as a second opinion on keys around the block size.
TEST(Hmac, AgreesWithTheLibraryForKeysAroundTheBlockSize) {
    // HMAC pads a key of up to 64 bytes with zeros and replaces a longer one by its digest. 63, 64
    // and 65 stand on both sides of that border, and 0 is the empty key.
    for (int keyLength : {0, 1, 63, 64, 65, 200}) {
        const QByteArray key = bytes(keyLength, 'k'), data = "challenge text";
        for (const EVP_MD* md : {EVP_md5(), EVP_sha1()}) {
            // Room for the longest digest OpenSSL has; HMAC stores the real size in length, 16 for
            // MD5 and 20 for SHA-1.
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            HMAC(md, key.constData(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<size_t>(data.size()), out, &length);
            const QByteArray expected(reinterpret_cast<const char*>(out), int(length));
            const QByteArray ours = md == EVP_md5() ? HmacMd5(key, data) : HmacSha1(key, data);
            EXPECT_EQ(ours, expected) << keyLength;
        }
    }
}

TEST(Digest, PlainDigestsAndHexText) {
    EXPECT_EQ(DigestToHex(Md5Digest("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestToHex(Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The byte 0x0a must keep its leading zero, and 0xff must not be taken for a negative number.
    EXPECT_EQ(DigestToHex(QByteArray("\x0a\xff", 2)), "0aff");
}

}  // namespace
}  // namespace smtp
