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
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   plugin PATH              load the plug-in and register its server
//   unregister               unregister the server
//   device NAME              the IDE's selected device
//   regions PMWORDS EEBYTES  the IDE's memories of a midrange device
//   region KIND START LENGTH WORD INCREMENT
//   word KIND ADDRESS VALUE  one word of an IDE memory
//   hex FILE                 an Intel HEX file into the midrange memories
//                            (program, ID, configuration, EEPROM a byte a word)
//   seed FOLDER PORT [PREFS] a workspace with the library's settings for the
//                            device on COM PORT, and the preference word PREFS
//                            (libKivGui.so beside the plug-in)
//   tool PROGID              create the tool by ProgID and attach it (the
//                            registered plug-in when none is loaded)
//   new | open FOLDER | save FOLDER | check | detach
//   menu ID|NAME             a menu command (enable, disable, program, verify,
//                            read, blank, pcdriven, standalone, about, settings)
//   toolbar ID|NAME          a toolbar button
//   file PATH                the answer of the next file dialog
//   dump KIND [COUNT]        print the first words of an IDE memory
//   expect-output TEXT       fail unless some output line so far equals TEXT
#include <unistd.h>

#include <QApplication>
#include <cstdio>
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
#include "workspace_seed.h"

namespace {

using namespace kivide;

const std::map<std::string, uint32_t> kCommands = {
    {"enable", 32870},     {"disable", 32871}, {"pcdriven", 32874}, {"standalone", 32875},
    {"program", 32877},    {"verify", 32878},  {"read", 32879},     {"blank", 32880},
    {"saveenv", 32882},    {"transfer", 32883}, {"disablesqtp", 32886}, {"loadsqtp", 32887},
    {"createsqtp", 32888}, {"firmware", 32890}, {"about", 32893},    {"settings", 32895},
};

bool ParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != 0) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool CommandId(const std::string& text, uint32_t* id) {
    if (const auto it = kCommands.find(text); it != kCommands.end()) {
        *id = it->second;
        return true;
    }
    return ParseNumber(text, id);
}

std::string HexText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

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

// One script line at a time, for both modes.
class ScriptRunner {
public:
    ScriptRunner(StandIn& ide, std::string scriptPath) : ide_(ide), scriptPath_(std::move(scriptPath)) {}

    void Run(std::istream& script) {
        std::string line;
        while (std::getline(script, line)) RunLine(line);
    }
    void RunLine(const std::string& line);
    int Failures() const { return failures_; }
    const std::string& PluginPath() const { return pluginPath_; }
    bool HasRegions() const { return regionsGiven_; }

private:
    StandIn& ide_;
    std::string scriptPath_;
    std::string pluginPath_;
    int number_ = 0;
    int failures_ = 0;
    size_t boxesShown_ = 0;
    bool regionsGiven_ = false;
};

void ScriptRunner::RunLine(const std::string& line) {
    ++number_;
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb) || verb[0] == '#') return;
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    std::printf("> %s\n", line.c_str());
    std::fflush(stdout);
    const int number = number_;
    auto bad = [&](const std::string& why) {
        std::fprintf(stderr, "kivide: \"%s\" line %d: %s\n", scriptPath_.c_str(), number, why.c_str());
        ++failures_;
    };
    auto result = [&](kivcom::HRESULT hr) {
        if (kivcom::Failed(hr)) {
            std::printf("  result %s: %s\n", HexText(static_cast<uint32_t>(hr)).c_str(), kivcom::HResultText(hr).c_str());
            ++failures_;
        }
    };
    StandIn& ide = ide_;
    std::string& pluginPath = pluginPath_;
    std::string error;
    if (verb == "plugin") {
        pluginPath = rest;
        if (!ide.LoadPlugin(rest, &error)) bad("cannot load the plug-in: " + error);
        else result(ide.RegisterServer());
    } else if (verb == "unregister") {
        result(ide.UnregisterServer());
    } else if (verb == "device") {
        ide.SetDevice(rest);
    } else if (verb == "regions") {
        uint32_t pm = 0, ee = 0;
        std::string a, b;
        args >> a >> b;
        if (!ParseNumber(a, &pm) || !ParseNumber(b, &ee)) bad("regions PMWORDS EEBYTES");
        else {
            AddMidrangeRegions(ide, pm, ee);
            regionsGiven_ = true;
        }
    } else if (verb == "region") {
        std::string t[5];
        uint32_t v[5] = {};
        bool ok = true;
        for (int i = 0; i < 5; ++i) ok = (args >> t[i]) && ParseNumber(t[i], &v[i]) && ok;
        if (!ok) bad("region KIND START LENGTH WORD INCREMENT");
        else {
            ide.AddRegion(v[0], v[1], v[2], v[3], v[4]);
            regionsGiven_ = true;
        }
    } else if (verb == "word") {
        std::string t[3];
        uint32_t v[3] = {};
        bool ok = true;
        for (int i = 0; i < 3; ++i) ok = (args >> t[i]) && ParseNumber(t[i], &v[i]) && ok;
        MemoryRegion* region = ok ? ide.Region(v[0]) : nullptr;
        if (region == nullptr) bad("word KIND ADDRESS VALUE (of a memory given with region)");
        else region->words[v[1]] = v[2] & region->Mask();
    } else if (verb == "hex") {
        std::vector<std::string> warnings;
        if (!LoadHexFile(ide, rest, &error, &warnings)) bad(error);
        for (const std::string& w : warnings) std::fprintf(stderr, "kivide: %s\n", w.c_str());
    } else if (verb == "seed") {
        std::string folder, port, prefs;
        uint32_t portNumber = 0, preferences = 0;
        args >> folder >> port >> prefs;
        const bool withPrefs = !prefs.empty() && ParseNumber(prefs, &preferences);
        const size_t slash = pluginPath.rfind('/');
        const std::string library = (slash == std::string::npos ? std::string() : pluginPath.substr(0, slash + 1)) + "libKivGui.so";
        if (!ParseNumber(port, &portNumber) || (!prefs.empty() && !withPrefs)) bad("seed FOLDER PORT [PREFS]");
        else if (!SeedWorkspace(folder, library, ide.DeviceName(), static_cast<int>(portNumber), &error,
                                withPrefs ? static_cast<int>(preferences) : -1))
            bad(error);
    } else if (verb == "tool") {
        result(ide.CreateTool(rest));
    } else if (verb == "new") {
        result(ide.InitNew());
        ide.BuildMenu();
    } else if (verb == "open") {
        result(ide.LoadWorkspace(rest));
        ide.BuildMenu();
    } else if (verb == "save") {
        result(ide.SaveWorkspace(rest));
    } else if (verb == "check") {
        result(ide.CheckDevice());
    } else if (verb == "detach") {
        result(ide.Detach());
    } else if (verb == "menu" || verb == "toolbar") {
        uint32_t id = 0;
        if (!CommandId(rest, &id)) bad("unknown command \"" + rest + "\"");
        else result(verb == "menu" ? ide.Menu(id) : ide.Toolbar(id));
    } else if (verb == "file") {
        ide.QueueFileChoice(rest);
    } else if (verb == "dump") {
        std::string a, b;
        uint32_t kind = 0, count = 16;
        args >> a >> b;
        MemoryRegion* region = ParseNumber(a, &kind) ? ide.Region(kind) : nullptr;
        if (!b.empty()) ParseNumber(b, &count);
        if (region == nullptr) bad("dump KIND: no such memory");
        else {
            std::printf("  memory %u:", kind);
            for (uint32_t n = 0; n < count && n < region->Count(); ++n)
                std::printf(" %s", HexText(region->Word(region->AddressOf(n))).c_str());
            std::printf("\n");
        }
    } else if (verb == "expect-output") {
        bool found = false;
        for (const OutputRecord& out : ide.Output()) found = found || out.text == rest;
        if (!found) bad("no output line \"" + rest + "\"");
    } else {
        bad("unknown action \"" + verb + "\"");
    }
    for (; boxesShown_ < ide.MessageBoxes().size(); ++boxesShown_) {
        const MessageBoxRecord& box = ide.MessageBoxes()[boxesShown_];
        std::printf("message box [%s]: %s\n", box.caption.c_str(), box.text.c_str());
    }
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kivide [-v] SCRIPT\n"
                 "       kivide [-v] --gui [SCRIPT]\n"
                 "       kivide register|unregister [PLUGIN]\n");
    return 2;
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
    return 0;
}

// The window, after the script's lines; what the script left out is made
// the way a new project in the IDE would have it.
int RunWindow(int argc, char** argv, StandIn& ide, const std::string& scriptPath) {
    QApplication app(argc, argv);
    ScriptRunner runner(ide, scriptPath.empty() ? std::string("(gui)") : scriptPath);
    if (!scriptPath.empty()) {
        std::ifstream script(scriptPath);
        if (!script) {
            std::fprintf(stderr, "kivide: cannot read \"%s\"\n", scriptPath.c_str());
            return 2;
        }
        runner.Run(script);
    }
    if (!ide.HasTool()) {
        if (runner.PluginPath().empty()) {
            const std::string plugin = DefaultPluginPath();
            if (plugin.empty()) {
                std::fprintf(stderr, "kivide: no libKivWinPlugin.so beside kivide; load one with a script\n");
                return 2;
            }
            runner.RunLine("plugin " + plugin);
        }
        if (!runner.HasRegions()) AddMidrangeRegions(ide, 8192, 256);
        runner.RunLine("tool KIVMFC.KIV2Programmer");
        runner.RunLine("new");
    }
    IdeWindow window(ide);
    window.resize(720, 480);
    window.show();
    const int rc = app.exec();
    ide.ReleaseTool();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    bool gui = false;
    std::string scriptPath;
    if (argc >= 2 && (std::string(argv[1]) == "register" || std::string(argv[1]) == "unregister")) {
        if (argc > 3) return Usage();
        return Register(std::string(argv[1]) == "register", argc == 3 ? argv[2] : "");
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v") verbose = true;
        else if (arg == "--gui") gui = true;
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
    if (gui) return RunWindow(argc, argv, ide, scriptPath);

    std::ifstream script(scriptPath);
    if (!script) {
        std::fprintf(stderr, "kivide: cannot read \"%s\"\n", scriptPath.c_str());
        return 2;
    }
    ScriptRunner runner(ide, scriptPath);
    runner.Run(script);
    ide.ReleaseTool();
    std::printf("%d failure(s)\n", runner.Failures());
    return runner.Failures() == 0 ? 0 : 1;
}
