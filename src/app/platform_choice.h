#pragma once
// Which Qt platform the program asks for, from the display variables it inherits.
//
// A batch started by cron usually has no display, and Qt's offscreen platform keeps
// every window working without one. A display variable that is set does not mean the
// display is there: a DISPLAY left in a crontab or a closed "ssh -X" session makes the
// windowing platform fail to start, and Qt then aborts the process before the job has
// run or reported. So offscreen is always the last choice in the list Qt tries in
// order, and a run ends with its report and its exit status whatever the display does.

#include <QByteArray>

namespace app {

struct DisplayEnvironment {
    QByteArray QtPlatform;      // QT_QPA_PLATFORM: the user's own choice, left alone
    QByteArray WaylandDisplay;  // WAYLAND_DISPLAY
    QByteArray X11Display;      // DISPLAY
    QByteArray SessionType;     // XDG_SESSION_TYPE: "wayland" puts Wayland first
};

DisplayEnvironment currentDisplayEnvironment();

// The value for QT_QPA_PLATFORM ("xcb;offscreen", "offscreen", ...), or empty when
// the user has chosen a platform.
QByteArray choosePlatforms(const DisplayEnvironment& env);

}  // namespace app
