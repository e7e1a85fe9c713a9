// Running kivide's script lines against the IDE stand-in.
#include "script_runner.h"

#include <QCoreApplication>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "com/registry.h"
#include "hex_loader.h"
#include "ide_standin.h"
#include "workspace_seed.h"

namespace kivide {

// Printed by Help after the usage lines, so `kivide --help` shows every verb that RunLine accepts
// below; a change to the verbs belongs here too.
const char kScriptHelp[] =
    "Script lines (blank lines and lines starting with '#' are skipped):\n"
    "  plugin PATH              load the plug-in and register its server\n"
    "  unregister               unregister the server\n"
    "  device NAME              the IDE's selected device\n"
    "  regions PMWORDS EEBYTES  the IDE's memories of a midrange device\n"
    "  region KIND START LENGTH WORD INCREMENT\n"
    "                           one memory of the IDE (KIND 1 program, 8 EEPROM,\n"
    "                           32 configuration, 64 ID)\n"
    "  word KIND ADDRESS VALUE  one word of an IDE memory\n"
    "  hex FILE                 import an Intel HEX file into the midrange memories:\n"
    "                           they hold the file alone (program, ID, configuration,\n"
    "                           EEPROM a byte a word), every other word erased\n"
    "  seed FOLDER PORT [PREFS] a workspace with the library's settings for the\n"
    "                           device on COM PORT, and the preference word PREFS\n"
    "                           (libKivGui.so beside the plug-in)\n"
    "  tool PROGID              create the tool by ProgID and attach it (the\n"
    "                           registered plug-in when none is loaded)\n"
    "  new                      a new workspace for the tool\n"
    "  open FOLDER              open a workspace (a tool in use is detached and\n"
    "                           a new one of its class loads it)\n"
    "  save FOLDER | check | detach\n"
    "  menu ID|NAME             a menu command (enable, disable, pcdriven,\n"
    "                           standalone, program, verify, read, blank, saveenv,\n"
    "                           transfer, disablesqtp, loadsqtp, createsqtp,\n"
    "                           firmware, about, settings)\n"
    "  toolbar ID|NAME          a toolbar button\n"
    "  file PATH                the answer of the next file dialog\n"
    "  dump KIND [COUNT]        print the first words of an IDE memory\n"
    "  fail-memory KIND read|write AT\n"
    "                           the next copy out of (read) or into (write) memory\n"
    "                           KIND fails at its word AT (counting from 0)\n"
    "  expect-output TEXT       fail unless some output line so far equals TEXT\n"
    "  wait-limit SECONDS       a menu or toolbar command still running after this\n"
    "                           long (default 300; decimals allowed) is cancelled\n"
    "                           as the progress window's Cancel would, and the\n"
    "                           script fails: a programmer that never finishes\n"
    "                           (a gang channel, a standalone run) ends the wait\n";

namespace {

// The command names that `menu` and `toolbar` lines accept; CommandId tries this table first and
// takes any other word as a number, so a name and its number run the same command.
const std::map<std::string, uint32_t> kCommands = {
    {"enable", 32870},     {"disable", 32871}, {"pcdriven", 32874}, {"standalone", 32875},
    {"program", 32877},    {"verify", 32878},  {"read", 32879},     {"blank", 32880},
    {"saveenv", 32882},    {"transfer", 32883}, {"disablesqtp", 32886}, {"loadsqtp", 32887},
    {"createsqtp", 32888}, {"firmware", 32890}, {"about", 32893},    {"settings", 32895},
};

// strtoul with base 0 takes the C prefixes: "0x1F" gives 31, "017" gives 15, "17" gives 17. Empty
// text and text with anything after the digits, such as "12ab", give false and leave *value
// unchanged.
bool ParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != 0) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A name wins over a number, so "program" gives the id from kCommands, while "32877" or "0x806D"
// give the same id through ParseNumber.
bool CommandId(const std::string& text, uint32_t* id) {
    if (const auto it = kCommands.find(text); it != kCommands.end()) {
        *id = it->second;
        return true;
    }
    return ParseNumber(text, id);
}

// Seconds with up to three decimals, as milliseconds; false for anything
// else, 0 or more than a day.
bool ParseSeconds(const std::string& text, uint32_t* ms) {
    // from_chars with the fixed format reads no exponent, so "1e3" stops at the 'e' and is turned
    // away. More than three decimals are rounded to the nearest millisecond: "0.0005" gives 1 ms,
    // "0.0004" gives 0 and fails the final test. The negated comparison also turns away NaN, and
    // the upper bound turns away infinity; 86400 s is 86,400,000 ms, which fits in 32 bits.
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (ec != std::errc() || at != end || !(seconds > 0) || seconds > 86400) return false;
    *ms = static_cast<uint32_t>(seconds * 1000 + 0.5);
    return *ms > 0;
}

std::string SecondsText(uint32_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", ms % 1000);
        std::string f = fraction;
        while (f.back() == '0') f.pop_back();
        text += f;
    }
    return text + " s";
}

// Uppercase digits with no padding: 255 gives "0xFF". The buffer holds "0x" and all eight digits
// of any 32-bit value.
std::string HexText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// The module that `tool KIVMFC.KIV2Programmer` would load: the ProgID's CLSID, then that class's
// InprocServer32 default value in the registry file. Gives an empty string when either lookup
// fails, which the callers read as no registration.
std::string RegisteredPlugin() {
    kivcom::CLSID clsid{};
    std::string path;
    if (kivcom::Failed(kivcom::CLSIDFromProgID("KIVMFC.KIV2Programmer", &clsid))) return {};
    if (!kivcom::Registry::Load().GetValue("CLSID\\" + kivcom::GuidToString(clsid) + "\\InprocServer32", "", &path))
        return {};
    return path;
}

HRESULT ScriptRunner::RunLimited(const std::string& line, int number, const std::function<HRESULT()>& command) {
    // Without an application nothing comes back here while the library waits.
    if (QCoreApplication::instance() == nullptr) return command();
    bool cancelled = false;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        cancelled = true;
        std::string error;
        const bool sent = ide_.CancelLibraryOperation(&error);
        // Flushing stdout before writing to stderr keeps this message after the lines the command
        // has already printed.
        std::fflush(stdout);
        std::fprintf(stderr, "kivide: \"%s\" line %d: \"%s\" still running after the wait limit of %s: %s\n",
                     scriptPath_.c_str(), number, line.c_str(), SecondsText(waitLimitMs_).c_str(),
                     sent ? "cancelled, as the progress window's Cancel would" : ("not cancelled: " + error).c_str());
        std::fflush(stderr);
    });
    // ParseSeconds caps the limit at 86,400,000 ms, so the cast to int cannot overflow.
    limit.start(static_cast<int>(waitLimitMs_));
    const HRESULT hr = command();
    // The timer is stopped before cancelled is read, so a timeout after the command has returned
    // cannot change the count.
    limit.stop();
    if (cancelled) ++failures_;
    return hr;
}

// number_ lives in the runner, so when Run is called again, line numbers go on from where the last
// script ended.
void ScriptRunner::Run(std::istream& script) {
    std::string line;
    while (std::getline(script, line)) RunLine(line);
}

// Every line, blank or comment, counts in number_, so messages name the line as it stands in the
// file. rest is the whole line after the verb, kept with its spaces for paths and names; args
// splits it into words for the numeric verbs.
void ScriptRunner::RunLine(const std::string& line) {
    ++number_;
    std::istringstream words(line);
    std::string verb;
    // A line is a comment when its first word starts with '#', so leading spaces are allowed; a
    // blank line yields no verb.
    if (!(words >> verb) || verb[0] == '#') return;
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    std::printf("> %s\n", line.c_str());
    std::fflush(stdout);
    // A copy taken for the lambdas, so their messages keep this line's number.
    const int number = number_;
    auto bad = [&](const std::string& why) {
        std::fprintf(stderr, "kivide: \"%s\" line %d: %s\n", scriptPath_.c_str(), number, why.c_str());
        ++failures_;
    };
    // Only a failed HRESULT is printed and counted; a success prints nothing.
    auto result = [&](kivcom::HRESULT hr) {
        if (kivcom::Failed(hr)) {
            std::printf("  result %s: %s\n", HexText(static_cast<uint32_t>(hr)).c_str(), kivcom::HResultText(hr).c_str());
            ++failures_;
        }
    };
    StandIn& ide = ide_;
    std::string& pluginPath = pluginPath_;
    std::string error;
    // The path is kept even when loading fails, and a later seed line takes its folder from it.
    if (verb == "plugin") {
        pluginPath = rest;
        if (!ide.LoadPlugin(rest, &error)) {
            bad("cannot load the plug-in: " + error);
        } else {
            // Read before registering, so the value read afterwards shows whether another module's
            // registration was replaced.
            const std::string before = RegisteredPlugin();
            const HRESULT hr = ide.RegisterServer();
            result(hr);
            // A registration of another module is replaced: say which.
            if (kivcom::Succeeded(hr) && !before.empty() && before != RegisteredPlugin())
                std::printf("  registered %s in place of %s\n", RegisteredPlugin().c_str(), before.c_str());
        }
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
            // regionsGiven_ is set only when both numbers parse.
            regionsGiven_ = true;
        }
    } else if (verb == "region") {
        std::string t[5];
        uint32_t v[5] = {};
        bool ok = true;
        // ok comes last in the expression, so all five words are still read after a bad one
        // instead of being cut short.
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
        // Region returns null for a kind that was never given, and a parse failure also leads to
        // the message. The value is masked with the region's Mask() and stored at the given
        // address.
        MemoryRegion* region = ok ? ide.Region(v[0]) : nullptr;
        if (region == nullptr) bad("word KIND ADDRESS VALUE (of a memory given with region)");
        else region->words[v[1]] = v[2] & region->Mask();
    } else if (verb == "hex") {
        std::vector<std::string> warnings;
        // A load error counts as a failure; warnings are printed even when the load fails, but are
        // never counted.
        if (!LoadHexFile(ide, rest, &error, &warnings)) bad(error);
        for (const std::string& w : warnings) std::fprintf(stderr, "kivide: %s\n", w.c_str());
    } else if (verb == "seed") {
        std::string folder, port, prefs;
        uint32_t portNumber = 0, preferences = 0;
        args >> folder >> port >> prefs;
        // PREFS is optional: when absent, -1 is passed; when given but not a number, the line is a
        // usage error.
        const bool withPrefs = !prefs.empty() && ParseNumber(prefs, &preferences);
        const size_t slash = pluginPath.rfind('/');
        // libKivGui.so is taken from the folder of the last plugin line; with no such line, or a
        // path without a slash, it is the bare name.
        const std::string library = (slash == std::string::npos ? std::string() : pluginPath.substr(0, slash + 1)) + "libKivGui.so";
        if (!ParseNumber(port, &portNumber) || (!prefs.empty() && !withPrefs)) bad("seed FOLDER PORT [PREFS]");
        else if (!SeedWorkspace(folder, library, ide.DeviceName(), static_cast<int>(portNumber), &error,
                                withPrefs ? static_cast<int>(preferences) : -1))
            bad(error);
    } else if (verb == "tool") {
        const HRESULT hr = ide.CreateTool(rest);
        result(hr);
        if (hr == kivcom::REGDB_E_CLASSNOTREG)
            std::printf("  no plug-in is registered for %s: run \"kivide register [PLUGIN]\" once, or load one with "
                        "a \"plugin PATH\" line first\n",
                        rest.c_str());
        else if (!ide.LastLoadError().empty())
            std::printf("  %s\n", ide.LastLoadError().c_str());
    } else if (verb == "new") {
        result(ide.InitNew());
        // The menu is rebuilt even when InitNew fails.
        ide.BuildMenu();
    } else if (verb == "open") {
        result(ide.OpenWorkspace(rest));
        ide.BuildMenu();
    } else if (verb == "save") {
        result(ide.SaveWorkspace(rest));
    } else if (verb == "check") {
        result(ide.CheckDevice());
    } else if (verb == "detach") {
        result(ide.Detach());
    } else if (verb == "menu" || verb == "toolbar") {
        uint32_t id = 0;
        // The lambda runs inside RunLimited while verb is still alive, so capturing it by
        // reference is sound.
        if (!CommandId(rest, &id)) bad("unknown command \"" + rest + "\"");
        else result(RunLimited(line, number, [&] { return verb == "menu" ? ide.Menu(id) : ide.Toolbar(id); }));
    } else if (verb == "file") {
        ide.QueueFileChoice(rest);
    } else if (verb == "dump") {
        std::string a, b;
        // A COUNT that does not parse leaves the default of 16, since ParseNumber writes nothing
        // on failure. The count is also capped at the memory's word count, and words go by index
        // through AddressOf.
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
    } else if (verb == "fail-memory") {
        std::string kindText, direction, atText;
        uint32_t kind = 0, at = 0;
        args >> kindText >> direction >> atText;
        MemoryRegion* region = ParseNumber(kindText, &kind) ? ide.Region(kind) : nullptr;
        // AT is capped at 0x7FFFFFFF so that the cast to the int field keeps its value.
        if (region == nullptr || (direction != "read" && direction != "write") || !ParseNumber(atText, &at) ||
            at > 0x7FFFFFFF)
            bad("fail-memory KIND read|write AT (of a memory given with region or regions)");
        else if (at >= region->Count())
            // A word beyond the memory is never copied: the failure would never come.
            bad("fail-memory: word " + atText + " is outside memory " + kindText + ", which has " +
                std::to_string(region->Count()) + " words");
        else (direction == "read" ? region->failReadAt : region->failWriteAt) = static_cast<int>(at);
    } else if (verb == "wait-limit") {
        uint32_t ms = 0;
        if (!ParseSeconds(rest, &ms)) bad("wait-limit SECONDS: \"" + rest + "\" is not a number of seconds above 0 and at most 86400");
        else waitLimitMs_ = ms;
    } else if (verb == "expect-output") {
        // An exact match of the whole text against every output line so far, from all earlier
        // commands as well.
        bool found = false;
        for (const OutputRecord& out : ide.Output()) found = found || out.text == rest;
        if (!found) bad("no output line \"" + rest + "\"");
    } else {
        bad("unknown action \"" + verb + "\"");
    }
    // boxesShown_ lives in the runner, so each message box is printed once, after the line that
    // raised it, even when that line failed.
    for (; boxesShown_ < ide.MessageBoxes().size(); ++boxesShown_) {
        const MessageBoxRecord& box = ide.MessageBoxes()[boxesShown_];
        std::printf("message box [%s]: %s\n", box.caption.c_str(), box.text.c_str());
    }
    std::fflush(stdout);
}

}  // namespace kivide
