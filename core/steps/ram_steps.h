// The programmer-RAM steps: write a span of the library's 256-byte RAM copy
// to the programmer, read it back into the read copy, compare the two, and
// send the RAM-usage request. The exports fill the copies and the span.
#pragma once
#include <cstdint>

#include "steps/step_types.h"

namespace kiv {

struct RamBufferState {
    uint16_t first = 0;  // span to transfer, both ends inclusive
    uint16_t last = 0;
    uint16_t next = 0;   // next index of the walk in flight
    uint8_t mismatch = 0;      // the read-back differed from what was written
    uint8_t skipMismatch = 0;  // the next write expects a different read-back
    uint8_t noReadBack = 0;    // writes are not read back (the secure messages)
};

RamBufferState& RamBuffer();
void ResetRamStepState();

StepResult StepWriteRamBuffer();    // 137
StepResult StepReadRamBuffer();     // 138
StepResult StepCompareRamBuffer();  // 139
StepResult StepSendRamUsage();      // 140

}  // namespace kiv
