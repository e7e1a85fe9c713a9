// What a programmer does with an environment it stores when it runs
// standalone: it programs the part with the environment's memories, laid out
// as the environment's own device description and the toolchains' HEX
// layout of its family place them (program memory, ID locations, data
// EEPROM, configuration words), and keeps the part's factory calibration,
// as a run from the PC would.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "target_memory.h"

namespace kivemu {

// The results a standalone run ends with.
constexpr uint16_t kStandaloneDone = 0;
constexpr uint16_t kStandaloneNoEnvironment = 33;   // nothing valid stored at the environment's place
constexpr uint16_t kStandaloneNotModelled = 31;     // a family whose standalone run is not modelled

// The memories an environment holds, as a HEX image in the toolchains'
// layout (what TargetMemory::LoadImage takes). `pic32BootBytes`: the boot
// flash the part has, which the environment's program memory ends with.
// Empty, with `why` set, for an environment the emulator cannot lay out
// (too short, or an encoder's, whose key the programmer would make from the
// manufacturer's key and the serial number).
std::map<uint32_t, uint8_t> EnvironmentHexImage(const std::vector<uint8_t>& environment, uint32_t pic32BootBytes,
                                                std::string* why);

// Erases the part and programs it from the environment; its calibration word
// and calibration bits stay as they were. The run's result, and what was done
// in `text`.
uint16_t ProgramFromEnvironment(const std::vector<uint8_t>& environment, TargetMemory& target, std::string* text);

}  // namespace kivemu
