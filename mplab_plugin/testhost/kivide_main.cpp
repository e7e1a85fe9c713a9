// kivide: runs a script of IDE actions against the plug-in and prints what
// the plug-in did (its output window lines, and with -v every call); or
// shows a window in which a person uses the plug-in as in the IDE.
//
//   kivide [-v] SCRIPT
//   kivide [-v] --gui [SCRIPT]   the window, after the script's lines; without
//                                a script (or one that makes no tool) the
//                                plug-in beside kivide, a PIC16F877A and a
//                                new KIV2Programmer tool
//   kivide register [PLUGIN]     register the plug-in's classes (default: the
//   kivide unregister [PLUGIN]   one beside kivide), so that `tool` finds it
//   kivide --help                this, with the script lines
//
// The script lines: `kivide --help` (kScriptHelp in script_runner.cpp).
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "com/registry.h"
#include "hex_loader.h"
#include "ide_standin.h"
#include "ide_window.h"
#include "script_runner.h"

namespace {

using namespace kivide;

// The plug-in kivide comes with: beside it in the build tree, in the
// library folder of the installed layout.
std::string DefaultPluginPath() {
    std::error_code ignored;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
    const std::filesystem::path folder = exe.parent_path();
    for (const std::filesystem::path& candidate :
         {folder / ".." / "libKivWinPlugin.so", folder / ".." / KIVIDE_LIBDIR / "libKivWinPlugin.so",
          folder / "libKivWinPlugin.so"})
        if (std::filesystem::exists(candidate, ignored))
            return std::filesystem::weakly_canonical(candidate, ignored).string();
    return {};
}

const char kUsage[] =
    "usage: kivide [-v] SCRIPT\n"
    "       kivide [-v] --gui [SCRIPT]\n"
    "       kivide register|unregister [PLUGIN]\n"
    "       kivide --help\n";

// A script that cannot be opened: its path and the system's reason.
int CannotRead(const std::string& path) {
    const int reason = errno;
    std::fprintf(stderr, "kivide: cannot read \"%s\": %s\n", path.c_str(),
                 reason != 0 ? std::strerror(reason) : "not a readable file");
    return 2;
}

// Qt ends the process when it finds no display; say so and stop first.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return true;
    }
    return false;
}

int Usage() {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

int Help() {
    std::printf("%s\n"
                "Runs a script of IDE actions against the plug-in and prints its output\n"
                "window lines (-v: every call it makes); with --gui, shows a window in\n"
                "which the plug-in is used as in the IDE, after the script's lines.\n"
                "register and unregister enter the plug-in's classes in the registry\n"
                "file (KIV_REGISTRY, or kiv/registry in the XDG data folder), so that a\n"
                "tool line finds the plug-in without a plugin line.\n\n%s",
                kUsage, kivide::kScriptHelp);
    return 0;
}

int Register(bool on, std::string plugin) {
    if (plugin.empty()) plugin = DefaultPluginPath();
    if (plugin.empty()) {
        std::fprintf(stderr, "kivide: no libKivWinPlugin.so beside kivide; name the plug-in\n");
        return 2;
    }
    // The registry keeps the module's path as it was loaded.
    std::error_code ignored;
    plugin = std::filesystem::absolute(plugin, ignored).string();
    StandIn ide;
    std::string error;
    const std::string before = on ? RegisteredPlugin() : std::string();
    if (!ide.LoadPlugin(plugin, &error)) {
        std::fprintf(stderr, "kivide: cannot load the plug-in \"%s\": %s\n", plugin.c_str(), error.c_str());
        return 1;
    }
    const kivcom::HRESULT hr = on ? ide.RegisterServer() : ide.UnregisterServer();
    if (kivcom::Failed(hr)) {
        std::fprintf(stderr, "kivide: %s \"%s\" failed: %s\n", on ? "registering" : "unregistering", plugin.c_str(),
                     kivcom::HResultText(hr).c_str());
        return 1;
    }
    std::printf("%s %s in %s\n", on ? "registered" : "unregistered", plugin.c_str(), kivcom::RegistryPath().c_str());
    if (!before.empty() && before != plugin) std::printf("  in place of %s\n", before.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    bool gui = false;
    std::string scriptPath;
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return Help();
    if (argc >= 2 && (std::string(argv[1]) == "register" || std::string(argv[1]) == "unregister")) {
        if (argc > 3) return Usage();
        return Register(std::string(argv[1]) == "register", argc == 3 ? argv[2] : "");
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v") verbose = true;
        else if (arg == "--gui") gui = true;
        else if (arg == "--help" || arg == "-h") return Help();
        else if (!arg.empty() && arg[0] == '-') return Usage();
        else if (!scriptPath.empty()) return Usage();
        else scriptPath = arg;
    }
    if (scriptPath.empty() && !gui) return Usage();

    StandIn ide;
    ide.echo = verbose;
    ide.onOutput = [](const OutputRecord& line) {
        std::printf("%s %s\n", line.colour == 255 ? "output(error):" : "output:", line.text.c_str());
        std::fflush(stdout);
    };
    if (gui) {
        if (!DisplayAvailable()) {
            std::fprintf(stderr,
                         "kivide: --gui needs a display, and there is none: DISPLAY and WAYLAND_DISPLAY are not set "
                         "(QT_QPA_PLATFORM=offscreen runs the window without one)\n");
            return 2;
        }
        QApplication app(argc, argv);
        ScriptRunner runner(ide, scriptPath.empty() ? std::string("(gui)") : scriptPath);
        if (!scriptPath.empty()) {
            errno = 0;
            std::ifstream script(scriptPath);
            if (!script) return CannotRead(scriptPath);
            runner.Run(script);
        }
        return RunWindow(ide, runner, DefaultPluginPath());
    }

    errno = 0;
    std::ifstream script(scriptPath);
    if (!script) return CannotRead(scriptPath);
    // No window, but an event loop: the library lets its events through
    // while it waits, and so the script's wait limit comes round. Numbers
    // and the system's texts stay as they were without it (Qt takes the
    // environment's locale).
    QCoreApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    ScriptRunner runner(ide, scriptPath);
    runner.Run(script);
    ide.ReleaseTool();
    std::printf("%d failure(s)\n", runner.Failures());
    return runner.Failures() == 0 ? 0 : 1;
}
