/*
 * Works the path out from the environment at each call and creates nothing, so a writer must make
 * the directories first.
 */
#include "job/state_directory.h"

#include <QDir>

#include "platform/home_directory.h"

namespace job {

QString quillonStateDirectory() {
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
                             ? xdg
                             : platform::userHomeDirectory() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quillon");
}

}  // namespace job
