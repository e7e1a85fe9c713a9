// Whether a window can be shown at all, asked before any Qt GUI object is
// made: Qt ends the process (abort) when the platform it starts on finds no
// display, as with a stale DISPLAY over ssh or an X server that has gone.
// The probe connects to the display the way Qt's platform would (an X11
// connection through libxcb, loaded at run time; the Wayland compositor's
// socket) and names the platforms that can start, so that a program asks Qt
// only for those and falls back to its text path otherwise. Plain POSIX: the
// programs compile it in before they make their QApplication.
#pragma once
#include <string>

namespace kiv {

// An X11 connection to `display` (DISPLAY's syntax) succeeds, setup and
// authorisation included. False for a null or empty name, or when libxcb
// cannot be loaded (then Qt's xcb platform cannot start either).
bool X11DisplayReachable(const char* display);

// The Wayland compositor of WAYLAND_SOCKET, WAYLAND_DISPLAY (a name in
// XDG_RUNTIME_DIR or an absolute path) or, in a Wayland session
// (XDG_SESSION_TYPE=wayland), of "wayland-0" accepts a connection.
bool WaylandDisplayReachable();

// The value for Qt's platform selection ("-platform", same syntax as
// QT_QPA_PLATFORM) that starts on a display a person can see, or "" when
// none can: the entries of QT_QPA_PLATFORM when it is set, those of "xcb"
// and "wayland" only when their display is reachable and the headless ones
// ("offscreen", "minimal", ...) never; without it "wayland" and "xcb" as
// their displays are reachable. Qt's plug-ins are not looked at: a caller
// appends a headless fallback and checks the platform Qt started on.
std::string WindowPlatformsForQt();

// The platforms that draw nowhere a person can see.
bool IsHeadlessQtPlatform(const std::string& name);

}  // namespace kiv
