/*
 * Checks a proposed configuration name and returns either an empty string or a message to show.
 */
#include "config/configuration_name.h"

namespace config {

QString configurationNameProblem(const QString& name) {
    const bool usable = !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
                        !name.contains(QChar(u'\0'));
    if (usable) return QString();
    // A zero character is shown as a visible \0, since a raw one could cut the message short.
    return QStringLiteral(
               "The name \"%1\" cannot be used: a configuration is kept in a file of its name, "
               "so the name must not be empty, \".\" or \"..\", nor hold \"/\" or a zero "
               "character.")
        .arg(QString(name).replace(QChar(u'\0'), QStringLiteral("\\0")));
}

}  // namespace config
