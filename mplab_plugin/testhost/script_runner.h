// The lines of a kivide script, one at a time: what the IDE does (load and
// register the plug-in, make and open tools, run menu and toolbar
// commands, import HEX files) and what a test checks (dumps, expected
// output lines, memories whose next copy fails).
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "com/com_base.h"

namespace kivide {

class StandIn;

// The script lines kivide takes, as --help lists them.
extern const char kScriptHelp[];

// How long a menu or toolbar command of a script may run before it is
// cancelled, unless a wait-limit line says otherwise.
inline constexpr uint32_t kDefaultWaitLimitMs = 300000;

// The module the registry names for the plug-in's classes, "" when none.
std::string RegisteredPlugin();

class ScriptRunner {
public:
    ScriptRunner(StandIn& ide, std::string scriptPath) : ide_(ide), scriptPath_(std::move(scriptPath)) {}

    void Run(std::istream& script);
    void RunLine(const std::string& line);
    int Failures() const { return failures_; }
    const std::string& PluginPath() const { return pluginPath_; }
    bool HasRegions() const { return regionsGiven_; }
    uint32_t WaitLimitMs() const { return waitLimitMs_; }

private:
    // A command, cancelled as the library's progress window's Cancel would
    // when it runs longer than the wait limit (counted while the library
    // lets the application's events through, as it does while it waits).
    kivcom::HRESULT RunLimited(const std::string& line, int number, const std::function<kivcom::HRESULT()>& command);

    StandIn& ide_;
    std::string scriptPath_;
    std::string pluginPath_;
    int number_ = 0;
    int failures_ = 0;
    size_t boxesShown_ = 0;
    bool regionsGiven_ = false;
    uint32_t waitLimitMs_ = kDefaultWaitLimitMs;
};

}  // namespace kivide
