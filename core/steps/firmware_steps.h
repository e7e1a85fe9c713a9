// The steps that replace the programmer's own firmware through its boot
// loader (commands 127-131): boot entry and exit, the header stash of the
// first family, the download, read-back and compare of the firmware image that
// lies in the program-memory image (word ranges for the first family, byte
// ranges for the second).
#pragma once
#include <cstdint>

#include "steps/state/firmware_state.h"
#include "steps/step_types.h"

namespace kiv {

// What of program memory each family's download sends: the first family
// words 32..6143, the second bytes 2048..0x1FFFE (the last word's first
// byte). Below them lies the boot loader, which stays as it is.
constexpr uint32_t kFirstFamilyFirmwareFirstWord = 32;
constexpr uint32_t kFirstFamilyFirmwareLastWord = 6143;
constexpr uint32_t kSecondFamilyFirmwareFirstByte = 2048;
constexpr uint32_t kSecondFamilyFirmwareLastByte = 0x1FFFE;

constexpr uint32_t kFirmwareHeaderOffset = 64;  // words 32..39 of the first family

FirmwareStepState& FirmwareSteps();

// Puts a stashed header back into the image: a run that ended between the
// stash and the restore must not leave the image with its low bytes cleared.
void RestoreStashedFirmwareHeader();

// The second family's block size by the buffer-size code the programmer
// reports: 0x80 -> 128, 0xC0 -> 192, anything else 64.
uint16_t SecondFamilyBlockSize(uint8_t bufferSizeCode);

StepResult StepEnterBootMode(uint8_t mode);                                  // 67
StepResult StepTestOptionsPresent();                                         // 70
StepResult StepLeaveBoot(bool flag);                                         // 71 / 72
StepResult StepStashFirmwareHeader(bool save);                               // 74 / 75
StepResult StepDownloadFirmware(uint32_t firstWord, uint32_t lastWord);      // 73, 76
StepResult StepReadBackFirmware(uint32_t firstWord, uint32_t lastWord);      // 77
StepResult StepCompareFirmware(uint32_t firstWord, uint32_t lastWord);       // 78
StepResult StepDownloadFirmwareBytes(uint32_t startByte, uint32_t endByte);  // 79
StepResult StepReadBackFirmwareBytes(uint32_t startByte, uint32_t endByte);  // 80
StepResult StepCompareFirmwareBytes(uint32_t startByte, uint32_t endByte);   // 81

}  // namespace kiv
