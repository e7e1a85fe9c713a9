#include "emulator_fixture.h"

#include "link/link.h"
#include "steps/step_types.h"

namespace steps_test {

uint16_t EmulatorTest::RunStepToEnd(uint16_t code) {
    kiv::StepSubState() = 0;
    uint16_t result = 0;
    for (int call = 0; call < 20; ++call) {
        result = kiv::RunStep(code);
        if (kiv::Link().linkStatus != kiv::kLinkAnswered) break;
        if (result & kiv::kStepDone) break;
    }
    kiv::StepSubState() = 0;
    return result;
}

}  // namespace steps_test
