/*
 * Turns the display variables of the environment into a semicolon-separated list of Qt platform
 * names, in order of preference.
 */
#include "app/platform_choice.h"

#include <QList>
#include <QtGlobal>

namespace app {

namespace {

const QByteArray kWayland = "wayland";
const QByteArray kX11 = "xcb";
const QByteArray kOffscreen = "offscreen";
const QByteArray kWaylandSession = "wayland";

}  // namespace

DisplayEnvironment currentDisplayEnvironment() {
    return {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"),
            qgetenv("XDG_SESSION_TYPE")};
}

QByteArray choosePlatforms(const DisplayEnvironment& env) {
    // Empty means no choice made, so the caller leaves the QT_QPA_PLATFORM already set as it is.
    if (!env.QtPlatform.isEmpty()) return QByteArray();
    const bool wayland = !env.WaylandDisplay.isEmpty();
    const bool x11 = !env.X11Display.isEmpty();
    QList<QByteArray> platforms;
    // With both, X11 comes first unless the session itself is a Wayland one.
    const bool waylandFirst = wayland && (!x11 || env.SessionType == kWaylandSession);
    if (waylandFirst) platforms << kWayland;
    if (x11) platforms << kX11;
    if (wayland && !waylandFirst) platforms << kWayland;
    // Qt tries the names in order, so offscreen must stay last; with both displays in an x11
    // session the list is xcb;wayland;offscreen.
    platforms << kOffscreen;
    return platforms.join(';');
}

}  // namespace app
