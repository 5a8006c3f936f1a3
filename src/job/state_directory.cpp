#include "job/state_directory.h"

#include <QDir>

namespace job {

QString quillonStateDirectory() {
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
                             ? xdg
                             : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quillon");
}

}  // namespace job
