// kivide: runs a script of IDE actions against the plug-in and prints what
// the plug-in did (its output window lines, and with -v every call).
//
//   kivide [-v] SCRIPT
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   plugin PATH              load the plug-in and register its server
//   unregister               unregister the server
//   device NAME              the IDE's selected device
//   regions PMWORDS EEBYTES  the IDE's memories of a midrange device
//   region KIND START LENGTH WORD INCREMENT
//   word KIND ADDRESS VALUE  one word of an IDE memory
//   hex FILE                 an Intel HEX file into the midrange memories
//   seed FOLDER PORT [PREFS] a workspace with the library's settings for the
//                            device on COM PORT, and the preference word PREFS
//                            (libKivGui.so beside the plug-in)
//   tool PROGID              create the tool by ProgID and attach it
//   new | open FOLDER | save FOLDER | check | detach
//   menu ID|NAME             a menu command (enable, disable, program, verify,
//                            read, blank, pcdriven, standalone, about, settings)
//   toolbar ID|NAME          a toolbar button
//   file PATH                the answer of the next file dialog
//   dump KIND [COUNT]        print the first words of an IDE memory
//   expect-output TEXT       fail unless some output line so far equals TEXT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ide_standin.h"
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

// Midrange HEX layout: byte address / 2 is the word address.
bool LoadHex(StandIn& ide, const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read \"" + path + "\"";
        return false;
    }
    std::map<uint32_t, uint8_t> bytes;
    uint32_t upper = 0;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto byteAt = [&](size_t i) { return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        try {
            if (line[0] != ':' || line.size() < 11) throw std::invalid_argument("record");
            const uint8_t count = byteAt(0);
            const uint32_t address = static_cast<uint32_t>(byteAt(1) << 8 | byteAt(2));
            const uint8_t type = byteAt(3);
            if (line.size() < 11 + 2u * count) throw std::invalid_argument("record");
            if (type == 0)
                for (uint8_t i = 0; i < count; ++i) bytes[upper + address + i] = byteAt(4 + i);
            else if (type == 4)
                upper = static_cast<uint32_t>(byteAt(4) << 8 | byteAt(5)) << 16;
        } catch (const std::exception&) {
            *error = "\"" + path + "\" line " + std::to_string(number) + ": not an Intel HEX record";
            return false;
        }
    }
    for (const auto& [address, byte] : bytes) {
        const uint32_t wordAddress = address / 2;
        uint32_t kind = kivcom::kMemoryProgram;
        if (wordAddress >= 0x2100) kind = kivcom::kMemoryEeprom;
        else if (wordAddress == 0x2007) kind = kivcom::kMemoryConfig;
        else if (wordAddress >= 0x2000 && wordAddress < 0x2004) kind = kivcom::kMemoryId;
        MemoryRegion* region = ide.Region(kind);
        if (region == nullptr) continue;
        uint32_t value = region->Word(wordAddress);
        if (kind == kivcom::kMemoryEeprom) value = byte;
        else if (address % 2 == 0) value = (value & 0xFF00) | byte;
        else value = (value & 0x00FF) | static_cast<uint32_t>(byte) << 8;
        region->words[wordAddress] = value & region->Mask();
    }
    return true;
}

std::string HexText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::string scriptPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v") verbose = true;
        else scriptPath = arg;
    }
    if (scriptPath.empty()) {
        std::fprintf(stderr, "usage: kivide [-v] SCRIPT\n");
        return 2;
    }
    std::ifstream script(scriptPath);
    if (!script) {
        std::fprintf(stderr, "kivide: cannot read \"%s\"\n", scriptPath.c_str());
        return 2;
    }

    StandIn ide;
    ide.echo = verbose;
    ide.onOutput = [](const OutputRecord& line) {
        std::printf("%s %s\n", line.colour == 255 ? "output(error):" : "output:", line.text.c_str());
        std::fflush(stdout);
    };
    std::string pluginPath;
    std::string line;
    int number = 0;
    int failures = 0;
    size_t boxesShown = 0;
    while (std::getline(script, line)) {
        ++number;
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb) || verb[0] == '#') continue;
        std::string rest;
        std::getline(words >> std::ws, rest);
        std::istringstream args(rest);
        std::printf("> %s\n", line.c_str());
        std::fflush(stdout);
        auto bad = [&](const std::string& why) {
            std::fprintf(stderr, "kivide: \"%s\" line %d: %s\n", scriptPath.c_str(), number, why.c_str());
            ++failures;
        };
        auto result = [&](kivcom::HRESULT hr) {
            if (kivcom::Failed(hr)) {
                std::printf("  result %s: %s\n", HexText(static_cast<uint32_t>(hr)).c_str(), kivcom::HResultText(hr).c_str());
                ++failures;
            }
        };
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
            else AddMidrangeRegions(ide, pm, ee);
        } else if (verb == "region") {
            std::string t[5];
            uint32_t v[5] = {};
            bool ok = true;
            for (int i = 0; i < 5; ++i) ok = (args >> t[i]) && ParseNumber(t[i], &v[i]) && ok;
            if (!ok) bad("region KIND START LENGTH WORD INCREMENT");
            else ide.AddRegion(v[0], v[1], v[2], v[3], v[4]);
        } else if (verb == "word") {
            std::string t[3];
            uint32_t v[3] = {};
            bool ok = true;
            for (int i = 0; i < 3; ++i) ok = (args >> t[i]) && ParseNumber(t[i], &v[i]) && ok;
            MemoryRegion* region = ok ? ide.Region(v[0]) : nullptr;
            if (region == nullptr) bad("word KIND ADDRESS VALUE (of a memory given with region)");
            else region->words[v[1]] = v[2] & region->Mask();
        } else if (verb == "hex") {
            if (!LoadHex(ide, rest, &error)) bad(error);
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
        for (; boxesShown < ide.MessageBoxes().size(); ++boxesShown) {
            const MessageBoxRecord& box = ide.MessageBoxes()[boxesShown];
            std::printf("message box [%s]: %s\n", box.caption.c_str(), box.text.c_str());
        }
        std::fflush(stdout);
    }
    ide.ReleaseTool();
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
