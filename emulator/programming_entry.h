// Whether a target enters programming mode at the levels the programmer
// applies (command 35), judged from the part's own facts (device_models.h):
// a part held below its programming voltage, or powered outside its supply
// range, stays out of programming mode as a real one does.
#pragma once

#include <string>

#include "device_models.h"

namespace kivemu {

// The programmer's converter steps: command 35 carries the high byte of each
// level, so a level arrives up to one step below what the PC asked for.
constexpr double kVddStepVolts = 256.0 / 6553.6;
constexpr double kVppStepVolts = 256.0 / 2481.230769230769;

struct EntryLevels {
    double vddVolts = 0;
    bool vddFromProgrammer = true;   // false: the target powers itself, its level is not known
    double vppVolts = 0;             // 0: MCLR/VPP not driven
    bool lowVoltageMode = false;     // the programmer enters at low voltage (target options byte 7 bit 0)
};

// Empty when the part enters programming mode at these levels; otherwise why
// not, naming the part, the level and the range it needs. A level within one
// converter step of a bound is taken.
std::string EntryRefusal(const DeviceModel& model, const EntryLevels& levels);

}  // namespace kivemu
