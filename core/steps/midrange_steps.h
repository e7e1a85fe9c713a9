// The memory steps of the word-addressed cores (12-bit baseline, 14-bit
// midrange and enhanced midrange, and the encoder devices that share their
// program-memory steps): program, read and compare, and store of program
// memory, ID locations, data EEPROM and the configuration words; chip and
// row erase; the calibration word and bits; single-word access.
//
// Each step sends at most one frame per call: the call that sends advances
// the sub-state and returns, the next call reads the answer.
#pragma once
#include <cstdint>

#include "device/current_device.h"
#include "device/device_record.h"
#include "device/families/midrange_facts.h"
#include "steps/state/midrange_state.h"
#include "steps/step_types.h"

namespace kiv {

MidrangeStepState& MidrangeSteps();

// Ranges of the running operation (word addresses, data memory bytes from 0),
// with the buffer range applied when the area's range mode asks for it.
void GetOverrideRangePm16(uint32_t* start, uint32_t* end);

// 0 when [start, end] is whole rows of the device; else 54 (no row erase) or 80.
int CheckRowEraseRangeMidrange(uint32_t start, uint32_t end);
// A MOVLW or RETLW opcode in the high byte of a calibration word.
bool IsMovlwRetlwWord(uint8_t highByte);
// Which calibration word (1 or 2) of the device lies at a program-memory word
// address; 0 for any other address or a device without one.
int CalibrationWordAt(uint32_t wordAddress);

// The program-memory walks (program, and read with compare) of the
// word-addressed cores; the encoder devices start from them.
struct BlockWalk;
const BlockWalk& MidrangePmWalk(bool read);

StepResult StepChipEraseMidrange();
StepResult StepRowEraseMidrange(uint32_t start, uint32_t end);
StepResult StepProgramPmMidrange(uint32_t start, uint32_t end);
StepResult StepReadVerifyPmMidrange(uint32_t start, uint32_t end);
StepResult StepStoreReadPmMidrange(uint32_t start, uint32_t end);
StepResult StepTransferIdMidrange(uint8_t read);
StepResult StepStoreReadIdMidrange();
StepResult StepTransferDmMidrange(uint8_t read, uint32_t start, uint32_t end);
StepResult StepStoreReadDmMidrange(uint32_t start, uint32_t end);
StepResult StepTransferConfigMidrange(uint8_t read);
StepResult StepStoreReadConfigMidrange();
StepResult StepReadCalibrationWord();
StepResult StepRestoreCalibrationWord();
StepResult StepReadConfigCalibrationBits();
StepResult StepRestoreConfigCalibrationBits();
StepResult StepCheckCalibrationWords(uint8_t which);
StepResult StepEraseCalib(uint8_t memoryType, uint32_t offset, uint16_t eraseCode);
StepResult StepSingleWordRead(uint8_t memoryType, uint32_t offset, uint16_t* result);
StepResult StepSingleWordWrite(uint8_t memoryType, uint32_t offset, uint16_t word);
StepResult StepTestCodeProtectedMidrange();

}  // namespace kiv
