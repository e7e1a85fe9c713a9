/*
 * Tests the display probes: whether a Wayland compositor can be reached from the environment
 * variables, whether an X11 display name reaches a server, and which Qt platform list is passed
 * on. The fixture builds a temporary folder holding a listening Unix socket named wayland-0, an
 * empty subfolder and a plain file, so each case can point the variables at something real.
 * ScopedDisplayEnv clears all six display variables, sets only those a case names, and restores
 * the earlier values when the case ends, so cases cannot leak into each other or into later tests.
 */
#include "ui/display_probe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kiv {
namespace {

// Sets the display variables for one case and puts back what was there.
class ScopedDisplayEnv {
public:
    // Every one of the six names is cleared before the case's values are set, so a variable the
    // case does not name is unset rather than inherited from the shell running the tests.
    explicit ScopedDisplayEnv(const std::map<std::string, std::string>& values) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR",
                                 "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) {
            const char* old = std::getenv(name);
            // A variable that was unset is remembered as nullopt, so the destructor unsets it
            // again instead of setting it to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedDisplayEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A folder with a listening socket in it, as a compositor keeps one.
class DisplayProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; the
        // rewritten text becomes the folder name.
        char pattern[] = "/tmp/kivprobe_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ + "/wayland-0";
        // The copy includes the terminating null, so sun_path holds a terminated path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Only a socket that listens accepts connections; the fixture's socket stands for a
        // running compositor.
        ASSERT_EQ(listen(listener_, 8), 0);
        std::filesystem::create_directory(dir_ + "/empty");
        // The plain file serves twice: its path for a WAYLAND_DISPLAY that names no socket, and
        // its descriptor for a handed-down WAYLAND_SOCKET that is no socket.
        file_ = open((dir_ + "/file").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    }
    void TearDown() override {
        if (listener_ >= 0) close(listener_);
        if (file_ >= 0) close(file_);
        // remove_all takes the socket file, the empty folder and the plain file along with the
        // folder.
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    int listener_ = -1;
    int file_ = -1;
};

TEST_F(DisplayProbeTest, WaylandIsReachableOnlyWhereACompositorListens) {
    // An unconnected socket: the cases expect a WAYLAND_SOCKET number to count as reachable when
    // it names an open socket, even one with no peer.
    const int held = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool reachable;
    };
    // Three cases name a compositor in different ways: a name under XDG_RUNTIME_DIR, an absolute
    // path, or the default socket of a wayland session type. The failing cases each remove one
    // piece. With the same runtime folder, "x11" fails, so the session-type fallback applies only
    // to wayland. "3x" must be refused whole rather than read as 3.
    const Case cases[] = {
        {"a name in the runtime folder", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", dir_}}, true},
        {"an absolute path", {{"WAYLAND_DISPLAY", dir_ + "/wayland-0"}}, true},
        {"a session's default socket", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", dir_}}, true},
        {"a name with no socket", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir_}}, false},
        {"a runtime folder without the socket", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", dir_ + "/empty"}},
         false},
        {"a name without a runtime folder", {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {"a path to a plain file", {{"WAYLAND_DISPLAY", dir_ + "/file"}}, false},
        {"an X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"XDG_RUNTIME_DIR", dir_}}, false},
        {"nothing named", {}, false},
        {"a socket handed down", {{"WAYLAND_SOCKET", std::to_string(held)}}, true},
        {"a handed-down file that is no socket", {{"WAYLAND_SOCKET", std::to_string(file_)}}, false},
        {"a handed-down number that is no descriptor", {{"WAYLAND_SOCKET", "987"}}, false},
        {"a handed-down text that is no number", {{"WAYLAND_SOCKET", "3x"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is built and restored on each pass, so the next case saves the variables
        // as they stood before the test.
        ScopedDisplayEnv env(c.env);
        EXPECT_EQ(WaylandDisplayReachable(), c.reachable);
    }
    close(held);
}

TEST_F(DisplayProbeTest, X11IsNotReachableWithoutAServer) {
    // A null display name and an empty one both count as no display.
    EXPECT_FALSE(X11DisplayReachable(nullptr));
    EXPECT_FALSE(X11DisplayReachable(""));
    // A display whose socket is a folder with nothing listening in it, and a
    // display name that does not parse.
    EXPECT_FALSE(X11DisplayReachable("unix:4711"));
    EXPECT_FALSE(X11DisplayReachable("no display at all"));
}

TEST_F(DisplayProbeTest, QtIsAskedOnlyForPlatformsThatCanStartOnADisplay) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* platforms;
    };
    const std::map<std::string, std::string> compositor = {{"WAYLAND_DISPLAY", "wayland-0"},
                                                           {"XDG_RUNTIME_DIR", dir_}};
    // insert keeps keys that are already present, so a case's own WAYLAND_DISPLAY or
    // XDG_RUNTIME_DIR would win over the compositor's values.
    auto with = [&compositor](std::map<std::string, std::string> more) {
        more.insert(compositor.begin(), compositor.end());
        return more;
    };
    // These cases trace the filtering of QT_QPA_PLATFORM. The headless platforms are dropped, and
    // so is xcb without a reachable X server. Wayland is dropped without a compositor, and empty
    // entries vanish. The entries that remain keep their order and their arguments after the
    // colon. For example, "vnc:size=800x600;wayland-egl;xcb;offscreen" becomes
    // "vnc:size=800x600;wayland-egl". With nothing named, wayland is offered only when a
    // compositor answers.
    const Case cases[] = {
        {"nothing named", {}, ""},
        {"a stale DISPLAY", {{"DISPLAY", "unix:4711"}}, ""},
        {"a compositor", compositor, "wayland"},
        {"a compositor and a stale DISPLAY", with({{"DISPLAY", "unix:4711"}}), "wayland"},
        {"the headless platforms", with({{"QT_QPA_PLATFORM", "offscreen;minimal;minimalegl"}}), ""},
        {"xcb by name with a stale DISPLAY", with({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "unix:4711"}}), ""},
        {"a list keeps its order and arguments",
         with({{"QT_QPA_PLATFORM", "vnc:size=800x600;wayland-egl;xcb;offscreen"}}), "vnc:size=800x600;wayland-egl"},
        {"wayland by name without a compositor", {{"QT_QPA_PLATFORM", "wayland;;eglfs"}}, "eglfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDisplayEnv env(c.env);
        EXPECT_EQ(WindowPlatformsForQt(), c.platforms);
    }
}

}  // namespace
}  // namespace kiv
