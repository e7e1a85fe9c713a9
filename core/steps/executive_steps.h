// The programming-executive steps of the 24-bit family: the enhanced-mode
// entry check, the executive's set-up, the load and verify of its image (with
// the device data the load would overwrite kept and written back), and the
// executive's CRC check of program memory with the read-back of a failing
// range. The images and their load addresses come from device/pe_selection.
#pragma once
#include <cstdint>

#include "device/pe_selection.h"
#include "steps/state/executive_state.h"
#include "steps/step_types.h"

namespace kiv {

ExecutiveStepState& ExecutiveSteps();

// The code of the requests the executives answer (both families).
constexpr uint8_t kExecutiveRequest = 128;
// A request with a device address (32 bits) and a count (16 bits) after its
// sub-code, as the CRC requests of both families are.
void PutExecutiveAddressRequest(uint8_t sub, uint32_t address, uint16_t count);
// Where part k of the run's executive loads, and its size in image bytes.
uint32_t ExecutivePartStart(int k);
uint32_t ExecutivePartSize(int k);

StepResult StepReadDiagnosticData();        // 107
StepResult StepCheckEnhancedEntry();        // 109
StepResult StepSendExecutiveSetup();        // 110
StepResult StepLoadExecutive();             // 111
StepResult StepVerifyExecutive();           // 112
StepResult StepVerifyPmCrcPic24(uint32_t start, uint32_t end, bool inTail);  // 158, 163
// 159, 164: the range whose CRC failed, read back and compared word by word.
StepResult StepReadBackCrcFailure(bool inTail);

}  // namespace kiv
