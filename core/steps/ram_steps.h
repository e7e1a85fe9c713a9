// The programmer-RAM steps: write a span of the library's 256-byte RAM copy
// to the programmer, read it back into the run's read-back area, compare the
// two, and send the RAM-usage request. The export gives the copy and the
// span as the run's parameters (Run().params.ram) and takes the read-back
// from its results.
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
