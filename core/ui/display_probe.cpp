/*
 * Works out which Qt window platforms can open a window here and returns them joined by ';', or an
 * empty string when none can. X11 is probed by loading libxcb at run time and connecting to the
 * display. Wayland is probed through a handed-down socket descriptor or by connecting to the
 * compositor's socket. A QT_QPA_PLATFORM request is filtered through these probes; without one,
 * the reachable platforms are offered, Wayland first.
 */
#include "ui/display_probe.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kiv {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    // Empty pieces are dropped, so "a;;b;" gives a and b and an empty list gives nothing; the <=
    // lets a last piece without a trailing ';' through.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(';', start), list.size());
        if (end > start) items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

bool ConnectUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit sun_path with its terminator fails instead of being cut short.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // Closed straight away, since only whether something accepts the connection matters;
    // interrupted connects are retried above.
    close(fd);
    return rc == 0;
}

}  // namespace

bool X11DisplayReachable(const char* display) {
    if (display == nullptr || *display == '\0') return false;
    // libxcb is what Qt's xcb platform connects with; loaded here only for
    // the probe, so the programs need no X11 library to build or to run.
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    // Without libxcb, or with any of its three functions missing, the display counts as
    // unreachable.
    if (xcb == nullptr) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connectTo = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool reachable = false;
    if (connectTo != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connectTo(display, nullptr);
        // A failed connection is still an object to be freed.
        if (connection != nullptr) {
            reachable = hasError(connection) == 0;
            disconnect(connection);
        }
    }
    dlclose(xcb);
    return reachable;
}

bool WaylandDisplayReachable() {
    // A socket handed down by the compositor that started us.
    if (const std::string handed = Env("WAYLAND_SOCKET"); !handed.empty()) {
        char* end = nullptr;
        const long fd = std::strtol(handed.c_str(), &end, 10);
        struct stat st {};
        return end != handed.c_str() && *end == '\0' && fd >= 0 && fd <= 65535 &&
               fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty()) {
        // Without WAYLAND_DISPLAY, the default socket name is tried only in a session that reports
        // itself as wayland.
        if (Env("XDG_SESSION_TYPE") != "wayland") return false;
        name = "wayland-0";
    }
    // An absolute name is the socket path itself; a relative one lies under XDG_RUNTIME_DIR.
    if (name[0] == '/') return ConnectUnixSocket(name);
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    return ConnectUnixSocket(runtime + "/" + name);
}

bool IsHeadlessQtPlatform(const std::string& name) {
    return name == "offscreen" || name == "minimal" || name == "minimalegl";
}

std::string WindowPlatformsForQt() {
    std::vector<std::string> usable;
    // Each probe runs at most once: an X11 connection costs a round trip.
    int x11 = -1, wayland = -1;
    auto x11Up = [&x11] {
        if (x11 < 0) x11 = X11DisplayReachable(std::getenv("DISPLAY")) ? 1 : 0;
        return x11 == 1;
    };
    auto waylandUp = [&wayland] {
        if (wayland < 0) wayland = WaylandDisplayReachable() ? 1 : 0;
        return wayland == 1;
    };
    const std::string asked = Env("QT_QPA_PLATFORM");
    if (!asked.empty()) {
        for (const std::string& entry : SplitList(asked)) {
            // Only the name before ':' is tested, but the whole entry is kept so its arguments
            // reach Qt; the prefix match also covers names such as wayland-egl.
            const std::string name = entry.substr(0, entry.find(':'));  // "name:arguments"
            // Headless platforms open no window and are never offered.
            if (IsHeadlessQtPlatform(name)) continue;
            if (name == "xcb" && !x11Up()) continue;
            if (name.rfind("wayland", 0) == 0 && !waylandUp()) continue;
            // Any other platform (eglfs, linuxfb, vnc) was asked for by name.
            usable.push_back(entry);
        }
    } else {
        // Example: with nothing requested and only X11 reachable the result is "xcb"; with both
        // reachable it is "wayland;xcb".
        if (waylandUp()) usable.push_back("wayland");
        if (x11Up()) usable.push_back("xcb");
    }
    std::string list;
    for (const std::string& entry : usable) list += (list.empty() ? "" : ";") + entry;
    return list;
}

}  // namespace kiv
