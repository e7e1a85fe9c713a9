/*
 * Keeps a programming counter per environment of the portable programmer. A settings frame stores
 * one environment's counter limit, the button lock and the chosen environment, and appends a
 * description to the log text. MayProgram then checks the chosen environment's count against its
 * limit, and CountProgrammed spends one count.
 */
#include "portable_profile.h"

#include <cstdio>

namespace kivemu {

bool PortableState::MayProgram(int env) const {
    if (env < 0 || env >= kPortableEnvironments) return false;
    const uint16_t limit = counterLimit[static_cast<size_t>(env)];
    // With a limit of 3, counts 0, 1 and 2 allow programming and 3 does not.
    return limit == kUnlimitedCount || programmed[static_cast<size_t>(env)] < limit;
}

bool PortableState::CountProgrammed(int env) {
    // The count is left unchanged when the limit is reached or env is out of range.
    if (!MayProgram(env)) return false;
    ++programmed[static_cast<size_t>(env)];
    return true;
}

bool HandlePortableSettings(PortableState& portable, const uint8_t* p, size_t n, std::string* text) {
    if (n < 6) {
        *text += ": frame too short";
        return false;
    }
    // p[3] is zero-based; the text shows it plus one.
    const int env = p[3];
    if (env >= kPortableEnvironments) {
        *text += ": no such environment";
        return false;
    }
    // Least significant byte first: 0x10, 0x00 gives 16.
    const uint16_t limit = static_cast<uint16_t>(p[4] | (p[5] << 8));
    // 0 has no meaning as a limit: the PC sends 65535 for "unlimited".
    portable.counterLimit[static_cast<size_t>(env)] = limit == 0 ? kUnlimitedCount : limit;
    portable.buttonLock = p[6];
    portable.environment = static_cast<uint8_t>(env);
    ++portable.settingsFrames;
    char line[80];
    std::snprintf(line, sizeof line, ": environment %d, counter limit %u, button %s", env + 1,
                  static_cast<unsigned>(portable.counterLimit[static_cast<size_t>(env)]),
                  portable.buttonLock ? "locked" : "free");
    *text += line;
    return true;
}

}  // namespace kivemu
