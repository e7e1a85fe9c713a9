// The step tests against the programmer emulator, in-process (see
// in_process_emulator.h): on COM42, programmer type 1, no port reopen and no
// break pulse (mask 3).
#pragma once
#include <cstdint>
#include <vector>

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

    // Runs one step from sub-state 0 as the sequencer does (the address
    // prefix disarmed after every exchange) until it is done, the link fails
    // or `maxCalls` calls were made; the StepResult of every call.
    std::vector<uint16_t> RunSteps(uint16_t code, int maxCalls);

    // Device `number` selected in the library and `emulated` in the
    // emulator, a programmer buffer of `buffer` bytes, the sequencer past the
    // first code of a run, and the frame log emptied.
    void UseDevice(uint32_t number, const char* emulated, uint8_t buffer);
};

}  // namespace steps_test
