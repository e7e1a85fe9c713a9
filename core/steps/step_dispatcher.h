// The map from script codes to steps. RunStep itself is declared with the
// sequencer state in steps/step_types.h.
#pragma once
#include <cstdint>

#include "steps/step_types.h"

namespace kiv {

// Every step whose routine is not part of this build ends the run through this
// one, never as a silent "done": it shuts the target down, then sets result 55
// and the text naming the step and returns done + not allowed.
constexpr int kResultNotAvailable = 55;
StepResult StepNotAvailable(uint16_t code);

// True for a code of the step table whose routine is not in this build.
bool IsUnbuiltStep(uint16_t code);

}  // namespace kiv
