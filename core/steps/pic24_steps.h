// The memory steps of the 16-bit families with 24-bit program words (dsPIC30,
// dsPIC33, PIC24): program memory in a main and a tail part, ID locations,
// data EEPROM, configuration registers, chip and row erase and the
// code-protection test. Addresses are device addresses (two a word); the
// image layout lives in device/pic24_layout.h.
//
// Each step sends at most one frame per call, as every step does.
#pragma once
#include <cstdint>

#include "steps/state/pic24_state.h"
#include "steps/step_types.h"

namespace kiv {

struct TransferCursor;

Pic24StepState& Pic24Steps();

// Block callbacks of the program-memory read walks: the read request of a
// block, and its reply back in image order in the read area.
void PutPic24PmReadBlock(const TransferCursor& c);
void TakePic24PmBlock(const TransferCursor& c);

// Enhanced programming: preference 0x400 and a device that supports it.
bool IsEnhancedProgrammingOn();

StepResult StepChipErasePic24();
StepResult StepRowErasePic24();
StepResult StepProgramPmPic24(uint32_t start, uint32_t end, bool inTail);
StepResult StepReadVerifyPmPic24(uint32_t start, uint32_t end, bool inTail);
StepResult StepStoreReadPmPic24(uint32_t start, uint32_t end);
StepResult StepProgramIdPic24();
StepResult StepReadVerifyIdPic24();
StepResult StepStoreReadIdPic24();
StepResult StepProgramDmPic24(uint32_t start, uint32_t end);
StepResult StepReadVerifyDmPic24(uint32_t start, uint32_t end);
StepResult StepStoreReadDmPic24(uint32_t start, uint32_t end);
StepResult StepProgramConfigPic24();
StepResult StepReadVerifyConfigPic24();
StepResult StepStoreReadConfigPic24();
// Configuration words kept in the last program-memory page (pic24_flash_config.cpp).
StepResult StepProgramFlashConfigPic24();
StepResult StepReadVerifyFlashConfigPic24();
StepResult StepTestCodeProtectedPic24();
// Steps 108 and 157: the condition flag says whether the scripts go the
// enhanced way (157 also needs an executive for the device).
StepResult StepTestEnhancedProgramming(bool needsExecutive);

}  // namespace kiv
