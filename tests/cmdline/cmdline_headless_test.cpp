// KivWinComLine where a display is named but cannot be reached (a stale
// DISPLAY over ssh, an X server or a compositor that has gone): the closing
// message falls back to its text and the run's result is the exit code;
// Qt must never end the process for want of a display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "cmdline_process.h"
#include "emulator_fixture.h"

namespace {

using kivtest::CommandLineOnEmulator;

bool SomethingListensAt(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name begins with a 0 byte
    std::memcpy(address.sun_path + offset, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return listening;
}

// ":99", or the next display number at which no X server listens here.
std::string UnreachableDisplay() {
    for (int n = 99; n < 200; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!SomethingListensAt(socket, true) && !SomethingListensAt(socket, false)) return ":" + std::to_string(n);
    }
    return "";
}

class HeadlessCommandLine : public CommandLineOnEmulator {};

TEST_F(HeadlessCommandLine, AnUnreachableDisplayGivesTheTextAndTheRunsResult) {
    const std::string display = UnreachableDisplay();
    ASSERT_FALSE(display.empty()) << "an X server listens at every display number tried";
    const std::string runtime = dir_.File("runtime");
    std::filesystem::create_directory(runtime);
    chmod(runtime.c_str(), 0700);

    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;   // QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY are unset unless given
    };
    const Case cases[] = {
        {"DISPLAY with nothing listening", {{"DISPLAY", display}}},
        {"xcb asked for by name", {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}}},
        {"WAYLAND_DISPLAY naming no socket", {{"WAYLAND_DISPLAY", "wayland-kiv-test"}, {"XDG_RUNTIME_DIR", runtime}}},
        {"WAYLAND_DISPLAY as a path to nothing", {{"WAYLAND_DISPLAY", runtime + "/nowhere"}}},
        {"WAYLAND_DISPLAY without a runtime folder", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", ""}}},
        {"a Wayland session whose compositor is gone, with a stale DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", display}}},
        {"a platform list of unreachable displays",
         {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", "wayland-kiv-test"},
          {"XDG_RUNTIME_DIR", runtime}}},
        {"a box forced where no display is", {{"KIV_MESSAGE_BOX_WINDOW", "1"}, {"DISPLAY", display}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh part verified against the sample: mismatches, result 7.
        const auto run = Run("/V23 /Ckiv.cfg sample.hex /D2 /W0 /G1", c.env);
        EXPECT_EQ(run.exitStatus, 7) << run.err;
        EXPECT_NE(run.err.find("Errorcode=7: Verification error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("qt.qpa"), std::string::npos) << run.err;
        EXPECT_EQ(dir_.Read("auto01.res"), "7\n");

        const auto help = Run("/?", c.env);
        EXPECT_EQ(help.exitStatus, 157) << help.err;
        EXPECT_EQ(help.out.rfind("Command Line version = 1.1.6", 0), 0u) << help.out << help.err;
    }
}

}  // namespace
