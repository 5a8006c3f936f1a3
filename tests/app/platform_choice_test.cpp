// The platform list the program hands to Qt: the displays it was given, in the order
// the session prefers, and always the offscreen platform last.
#include "app/platform_choice.h"

#include <gtest/gtest.h>

using namespace app;

namespace {

TEST(PlatformChoiceTest, OffscreenIsAlwaysTheLastChoiceAndTheUsersChoiceStands) {
    const struct {
        const char* what;
        DisplayEnvironment env;
        QByteArray platforms;
    } cases[] = {
        {"no display at all", {"", "", "", ""}, "offscreen"},
        {"X11", {"", "", ":0", ""}, "xcb;offscreen"},
        {"X11 session", {"", "", ":0", "x11"}, "xcb;offscreen"},
        {"Wayland only", {"", "wayland-0", "", ""}, "wayland;offscreen"},
        {"Wayland session with XWayland",
         {"", "wayland-0", ":0", "wayland"},
         "wayland;xcb;offscreen"},
        {"both, session unknown", {"", "wayland-0", ":0", ""}, "xcb;wayland;offscreen"},
        {"the user's own platform", {"minimal", "", ":0", ""}, ""},
        {"the user's own offscreen", {"offscreen", "", "", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choosePlatforms(c.env), c.platforms);
    }
}

}  // namespace
