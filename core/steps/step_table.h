// The step table: every step code of the scripts with its name, its memory
// area and what the dispatcher runs for it, all listed once in
// steps/step_table.def. The scripts are written with the names of the
// step:: namespace; the codes stay what stored step lists hold.
#pragma once
#include <cstdint>
#include <span>

#include "device/current_device.h"
#include "steps/step_types.h"

namespace kiv {

// The area of a step that belongs to no memory area: pruning never removes it.
constexpr uint16_t kNoArea = 0;

struct StepEntry {
    uint16_t code;
    const char* name;       // as in step::
    uint16_t area;          // memory-space bit (kSpacePm, kSpaceId, kSpaceDm, kSpaceConfig) or kNoArea
    StepResult (*run)();    // the step, with the arguments its code gives it
};

// Every row in code order; row i has code i.
std::span<const StepEntry> StepTable();

// The row of a code, or nullptr when the code names no step (the jumps,
// labels and end codes of the sequencer among them).
const StepEntry* FindStep(uint16_t code);

namespace step {

// The step codes by name.
enum Code : uint16_t {
#define STEP(code, name, area, run) name = code,
#include "steps/step_table.def"
#undef STEP
};

// The sequencer's own codes. A jump goes on after its label; the labels of
// an area's loops carry the area in their number (1NN program memory, 2NN ID
// locations, 3NN data memory, 5NN configuration, NN from 01 to 98), so that
// pruning an area removes the jumps into its loops with its steps.
constexpr uint16_t Jump(uint16_t label) { return static_cast<uint16_t>(kJumpFirst + label); }
constexpr uint16_t Label(uint16_t label) { return static_cast<uint16_t>(kLabelFirst + label); }
constexpr uint16_t End = kCodeEnd;
constexpr uint16_t EndWithShutdown = kCodeEndWithShutdown;
constexpr uint16_t EndOfPass = kCodeEndOfPass;

}  // namespace step
}  // namespace kiv
