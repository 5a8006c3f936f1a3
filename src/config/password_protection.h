#pragma once
// The protected form of a password field. It keeps the field's place and size in the
// record (a length byte and 50 bytes) and is told apart from a field written as plain
// characters by its length byte, which a plain field never carries:
//
//   byte 0          0x80 + L, L the password's length (0 to 50); a plain field has 0 to 50
//   bytes 1..L      the password XOR a keystream of its length
//   next n bytes    a random nonce, new on every save
//   next t bytes    an integrity tag over the field's name, byte 0, nonce and ciphertext
//   the rest        zero
//
// With R = 50 - L bytes to spare, n = min(8, R / 2) and t = min(16, R - n): a password
// of up to 26 characters gets an 8-byte nonce and a 16-byte tag; longer ones get less,
// and one of 50 characters gets neither. That is the price of the fixed field: such a
// password is still encrypted with the user's key, but a wrong key then yields a wrong
// password instead of an error, and two saves of different 50-character passwords under
// one key reveal their XOR to someone holding both files. The length of a password is
// visible, as it is in a plain field.
//
// Keystream block i is HMAC-SHA256(K1, name || L || nonce || i) and the tag is
// HMAC-SHA256(K2, name || byte 0 || nonce || ciphertext), with K1 and K2 derived from the
// user's key by HMAC-SHA256 under two different labels. The field's name (FTPPassword,
// SMTPPassword) is bound in, so the two fields of one record never share a keystream
// and cannot be swapped unnoticed.

#include <QByteArray>
#include <QString>
#include <optional>

#include "config/config_record.h"
#include "config/user_key.h"

namespace config {

using TPasswordField = TShortString<50>;

constexpr std::uint8_t kProtectedMarker = 0x80;

enum class TPasswordFieldForm { Plain, Protected, Damaged };
QString toString(TPasswordFieldForm form);

// Plain: length 0 to 50. Protected: 0x80 to 0x80 + 50. Any other length byte is neither.
TPasswordFieldForm passwordFieldForm(const TPasswordField& field);

// Sizes of nonce and tag for a password of the given length.
int nonceLengthFor(int passwordLength);
int tagLengthFor(int passwordLength);

// The protected form of a clear password (Latin-1 bytes, at most 50). Nothing when the
// system has no random bytes for the nonce.
std::optional<TPasswordField> protectPassword(const TUserKey& key, const QByteArray& fieldName,
                                              const QByteArray& clear);

// The clear password of a protected field; nothing when the tag does not match (another
// key, or a damaged field).
std::optional<QByteArray> unprotectPassword(const TUserKey& key, const QByteArray& fieldName,
                                            const TPasswordField& field);

}  // namespace config
