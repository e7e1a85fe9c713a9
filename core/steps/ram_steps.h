// The programmer-RAM steps: write a span of the library's 256-byte RAM copy
// to the programmer, read it back into the read copy, compare the two, and
// send the RAM-usage request. The exports fill the copies and the span.
#pragma once
#include <cstdint>

#include "steps/state/ram_state.h"
#include "steps/step_types.h"

namespace kiv {

RamBufferState& RamBuffer();

StepResult StepWriteRamBuffer();    // 137
StepResult StepReadRamBuffer();     // 138
StepResult StepCompareRamBuffer();  // 139
StepResult StepSendRamUsage();      // 140

}  // namespace kiv
