#pragma once
// Whether a text can name a new configuration. A configuration is one file named by the
// configuration in the current directory, so a name that cannot be such a file (empty,
// "." or "..", or holding "/" or a zero character) would be listed but never saved.

#include <QString>

namespace config {

// Empty when the name can be used; otherwise the text that says why not.
QString configurationNameProblem(const QString& name);

}  // namespace config
