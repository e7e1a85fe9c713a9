#include "steps/step_dispatcher.h"

#include "steps/step_table.h"

namespace kiv {

uint16_t RunStep(uint16_t code) {
    // A label is where a jump lands: nothing to do.
    if (code >= kLabelFirst && code <= kLabelLast) return kStepDone;
    const StepEntry* step = FindStep(code);
    // A code with no step is a fault of the script: never a silent success.
    if (step == nullptr) return kStepDone | kStepNotAllowed;
    return step->run();
}

}  // namespace kiv
