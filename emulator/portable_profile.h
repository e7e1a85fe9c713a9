// What a portable programmer keeps of its environments beside the
// environments themselves: a counter limit per environment (65535 =
// unlimited), how many devices each has programmed, and the lock of its
// environment button. The PC sets them with command 16 (portable settings:
// environment, u16 counter limit, button lock).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kivemu {

constexpr int kPortableEnvironments = 6;
constexpr uint16_t kUnlimitedCount = 65535;

struct PortableState {
    std::array<uint16_t, kPortableEnvironments> counterLimit{
        {kUnlimitedCount, kUnlimitedCount, kUnlimitedCount, kUnlimitedCount, kUnlimitedCount, kUnlimitedCount}};
    std::array<uint32_t, kPortableEnvironments> programmed{};
    uint8_t buttonLock = 0;     // 0 the button switches environments, 1 locked
    uint8_t environment = 0;    // the environment of the last settings frame
    uint32_t settingsFrames = 0;

    // An environment still allowed to program one more device.
    bool MayProgram(int env) const;
    // Counts one programmed device; false (nothing counted) past the limit.
    bool CountProgrammed(int env);
};

// Command 16, payload p[3..n]; `text` gets what the log shows. False when the
// frame is too short or names no environment of the programmer.
bool HandlePortableSettings(PortableState& portable, const uint8_t* p, size_t n, std::string* text);

}  // namespace kivemu
