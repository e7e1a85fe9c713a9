// The steps of the 32-bit family (PIC32): chip erase, the executive's status
// queries, its load and alive check, program memory in a main part and a tail
// (boot) part with a CRC check by the executive in place of a read-back, and
// the configuration values in the last page of the tail. Addresses are image
// byte offsets; the layout lives in device/pic32_layout.h.
//
// Each step sends at most one frame per call, as every step does.
#pragma once
#include <cstdint>

#include "steps/state/pic32_state.h"
#include "steps/step_types.h"

namespace kiv {

Pic32StepState& Pic32Steps();

StepResult StepChipErasePic32();                                               // 47
// 100 / 101: sub-request 1 or 2; a non-zero status byte fails with `result`.
StepResult StepCheckPic32Status(uint8_t subRequest, int result);
StepResult StepLoadPic32Executive();                                           // 102
StepResult StepCheckPic32Executive();                                          // 103
StepResult StepProgramPmPic32(uint32_t start, uint32_t end, bool inTail);      // 170, 175
StepResult StepReadVerifyPmPic32(uint32_t start, uint32_t end, bool inTail);   // 171, 176
StepResult StepStoreReadPmPic32(uint32_t start, uint32_t end);                 // 172, 177
StepResult StepVerifyPmCrcPic32(uint32_t start, uint32_t end, bool inTail);    // 173, 178
// 174, 179: the range whose CRC failed, read back and compared word by word.
StepResult StepReadBackCrcFailurePic32(bool inTail);
StepResult StepProgramConfigPic32();                                           // 229
StepResult StepReadVerifyConfigPic32();                                        // 230
StepResult StepStoreReadConfigPic32();                                         // 231

}  // namespace kiv
