// One part of the device menu after another through the library's exports,
// against the emulator in-process (its programmer model on the link's
// transport, a clock that moves only when the library sleeps), the library
// reset between parts. Each part, at its data sheet's voltages:
//   1 a fresh part blank-checks 0;
//   2 its image (sweep_image.h) programs 0;
//   3 the emulated part then holds the image;
//   4 verify gives 0;
//   5 a read gives 0 and the saved file holds the image;
//   6 an empty image programs 0 and the part then blank-checks 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sweep {

enum Step { kSetUp = 0, kFreshBlank, kProgram, kMemories, kVerify, kRead, kEmptyBlank, kStepCount };

// Short names, as the known-failures file and the table use them.
const char* StepName(int step);
// The step by its number or short name; -1 for neither.
int StepByName(const std::string& name);

struct MenuDevice {
    uint32_t number;     // device number of the built-in table
    std::string name;    // as the menu shows it
    std::string family;  // the menu heading it stands under
    int position = 0;    // in the sweep's order
};

// The devices of the built-in menu in menu order (KivGetMenuItem, kind 2,
// each under its heading), then the serial-flash devices, which the library
// selects by number outside the menu. The library is reset first.
std::vector<MenuDevice> SweptDevices();

struct StepFailure {
    int step;
    int result;          // the export's code; -1 for a comparison
    std::string detail;  // last-error text, message boxes, or the differences
};

struct DeviceOutcome {
    MenuDevice device;
    bool modelled = false;
    std::string refusal;  // why the emulator has no model of it
    std::vector<StepFailure> failures;
    double seconds = 0;
};

// Sweeps one device in `dir` (its files are left there).
DeviceOutcome SweepDevice(const MenuDevice& device, const std::filesystem::path& dir);

}  // namespace sweep
