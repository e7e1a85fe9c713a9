// The step tests against the programmer emulator, in-process (see
// in_process_emulator.h): on COM42, programmer type 1, no port reopen and no
// break pulse (mask 3).
#pragma once
#include <cstdint>

#include "in_process_emulator.h"

namespace steps_test {

using Bytes = kivtest::Bytes;
constexpr int kPort = 41;  // COM42

class EmulatorTest : public kivtest::EmulatorTest {
protected:
    EmulatorTest() : kivtest::EmulatorTest({kPort, 1, 0x3}) {}

    // Runs one step from sub-state 0 until it is done or the link fails;
    // returns its last StepResult.
    uint16_t RunStepToEnd(uint16_t code);
};

}  // namespace steps_test
