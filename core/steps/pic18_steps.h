// The memory steps of the byte-addressed PIC18 family: program memory, ID
// locations, data EEPROM and the configuration bytes (in their own area, or
// kept in the last program-memory page on the J-series), chip and row erase,
// and the code-protection tests. Every address here is a byte address.
//
// Each step sends at most one frame per call: the call that sends advances
// the sub-state and returns, the next call reads the answer. None of them
// shuts the target down: the scripts do that between the steps.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "steps/state/pic18_state.h"
#include "steps/step_types.h"

namespace kiv {

// The most configuration bytes kept in the last page (two per word, 8 words).
constexpr int kPic18FlashConfigMax = 16;

Pic18StepState& Pic18Steps();

// Device facts, in one place.
// The write page: the last page that holds the configuration of a
// flash-configuration device, and the unit programming blocks are aligned to.
uint32_t Pic18PageSize(const DeviceRecord& d);
// Configuration bytes kept in the last page: 8 or 16; 0 for variant 0.
uint32_t Pic18FlashConfigBytes(const DeviceRecord& d);
// The block size of a program-memory write: the programmer's buffer in whole
// words, taken down so that no block crosses a write page.
uint16_t Pic18ProgramBlockSize(uint16_t buffer, uint32_t page);

// Ranges of the running operation in bytes, with the buffer range applied
// when the area's range mode asks for it. Program memory: the end names the
// first byte of the last word.
void GetOverrideRangePm8(uint32_t* start, uint32_t* end);
// 0 when [start, end + 1] is whole rows; else 54 (no row erase) or 80.
int CheckRowEraseRangePic18(uint32_t start, uint32_t end);

StepResult StepChipErasePic18();
StepResult StepRowErasePic18(uint32_t start, uint32_t end);
StepResult StepProgramPmPic18(uint32_t start, uint32_t end);
StepResult StepReadVerifyPmPic18(uint32_t start, uint32_t end);
StepResult StepStoreReadPmPic18(uint32_t start, uint32_t end);
StepResult StepTransferIdPic18(uint8_t read);
StepResult StepStoreReadIdPic18();
StepResult StepProgramDmPic18(uint32_t start, uint32_t end);
StepResult StepReadVerifyDmPic18(uint32_t start, uint32_t end);
StepResult StepStoreReadDmPic18(uint32_t start, uint32_t end);
StepResult StepProgramConfigPic18();
StepResult StepReadVerifyConfigPic18();
StepResult StepStoreReadConfigPic18();
StepResult StepProgramFlashConfig();
StepResult StepReadVerifyFlashConfig();
StepResult StepTestCodeProtectedPic18();
StepResult StepTestCodeProtectedFlashConfig();

}  // namespace kiv
