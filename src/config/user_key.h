#pragma once
// The per-user secret key that protects the passwords of every configuration file of
// that user: 32 random bytes in $XDG_CONFIG_HOME/quillon/key (or ~/.config/quillon/key),
// mode 0600, made on the first save that has a password to protect. Without the key,
// nobody who reads a configuration file can read its passwords. The key never goes
// into a message, a log or a trace; only its path does.

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace config {

constexpr int kUserKeySize = 32;

// Key bytes that are wiped when they go out of scope.
class TUserKey {
  public:
    TUserKey() = default;
    TUserKey(const TUserKey& other) = default;
    TUserKey& operator=(const TUserKey& other) = default;
    ~TUserKey();

    std::array<std::uint8_t, kUserKeySize> Bytes{};
};

// A key, or a text that says why there is none.
struct TUserKeyResult {
    std::optional<TUserKey> Key;
    QString Problem;
};

// Where the key is kept: $XDG_CONFIG_HOME/quillon/key when XDG_CONFIG_HOME holds an
// absolute path, otherwise $HOME/.config/quillon/key; with HOME unset or empty, the
// home directory of the user's passwd entry stands in for it.
QString userKeyFilePath();

// Reads the key; never creates one.
TUserKeyResult readUserKey();

// Reads the key, making it first when there is none. Two programs making it at once
// end up with the same key: it is written to a private temporary file and linked into
// place only if no key appeared meanwhile.
TUserKeyResult readOrCreateUserKey();

}  // namespace config
