// The operation scripts: one constant list of codes per operation (and per
// device family for program, read, verify and blank check), and the step
// list the sequencer runs, with its pruning by memory area.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "steps/step_types.h"

namespace kiv {

// Every script of the library with a name for diagnostics and tests.
struct ScriptEntry {
    const char* name;
    std::span<const uint16_t> codes;
};
std::span<const ScriptEntry> AllScripts();

// The script of an operation; ops 0..3 by the device's family.
std::span<const uint16_t> GetOperationScript(int operation, const DeviceRecord& device);

// Copies codes up to the first end mark or 208 codes, then writes the end mark.
void LoadStepList(std::span<const uint16_t> script);

// Every entry with lo < code < hi becomes 0, up to the end mark.
void RemoveStepsInRange(uint16_t lo, uint16_t hi);

// The memory-space bit of a list entry: a step's area from the step table, a
// jump's from its label; kNoArea for the rest (labels stay).
uint16_t AreaOfCode(uint16_t code);

// Clamps the memory-space mask to the device's areas (ID and DM only when it
// has them, never 0x08) and turns every step and jump of an area that is not
// in it into a no-op, up to the end mark. Returns the clamped mask.
uint16_t PruneStepsByAreaMask(uint16_t mask, const DeviceRecord& device);

// Position of a label in a list (searched from index 1 up to the end mark);
// -1 when it is missing.
int FindLabel(std::span<const uint16_t> list, uint16_t label);

}  // namespace kiv
