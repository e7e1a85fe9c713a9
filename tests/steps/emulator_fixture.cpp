/*
 * These helpers drive single steps against the emulator the way the sequencer does. Each runner
 * sets the step sub-state to 0 before and after, then calls kiv::RunStep until the step sets
 * kStepDone or the link stops answering. UseDevice selects a device, sets the buffer size, moves
 * the sequencer index past 0 and empties the frame log before such runs.
 */
#include "emulator_fixture.h"

#include <gtest/gtest.h>

#include "engine/selection.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "steps/step_types.h"

namespace steps_test {

uint16_t EmulatorTest::RunStepToEnd(uint16_t code) {
    kiv::StepSubState() = 0;
    uint16_t result = 0;
    // At most 20 calls, so a step that never sets kStepDone still ends the loop; the result is
    // that of the last call made.
    for (int call = 0; call < 20; ++call) {
        result = kiv::RunStep(code);
        if (kiv::Link().linkStatus != kiv::kLinkAnswered) break;
        if (result & kiv::kStepDone) break;
    }
    // Resetting the sub-state again lets the next step, run by any caller, start at its beginning.
    kiv::StepSubState() = 0;
    return result;
}

std::vector<uint16_t> EmulatorTest::RunSteps(uint16_t code, int maxCalls) {
    kiv::StepSubState() = 0;
    std::vector<uint16_t> results;
    for (int call = 0; call < maxCalls; ++call) {
        const uint16_t r = kiv::RunStep(code);
        results.push_back(r);
        kiv::Link().prefixArmed = false;  // as the sequencer does after every exchange
        if (kiv::Link().linkStatus != kiv::kLinkAnswered || (r & kiv::kStepDone)) break;
    }
    kiv::StepSubState() = 0;
    return results;
}

void EmulatorTest::UseDevice(uint32_t number, const char* emulated, uint8_t buffer) {
    ASSERT_EQ(kiv::ApplyDevice(number, 0), 0);
    ASSERT_TRUE(emu_->SetDevice(emulated));
    kiv::LiveProgrammerInfo().bufferSize = buffer;
    kiv::Sequencer().index = 5;  // not the first code of a run
    emu_->ClearLog();
}

}  // namespace steps_test
