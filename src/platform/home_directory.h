#pragma once
// The user's home directory: HOME, or the home directory of the user's passwd entry
// when HOME is unset or empty. Some service managers and `env -i` start programs
// without HOME, and Qt then answers "/", which would put the key, the trusted
// certificates and the unsent reports under the root of the file system.

#include <QString>

namespace platform {

QString userHomeDirectory();

}  // namespace platform
