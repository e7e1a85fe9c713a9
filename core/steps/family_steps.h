// What the steps keep per family where one step serves several families: a
// table indexed by `Family`, as the descriptors are on the device side
// (device/family.h), so that no step asks which family it serves. Every
// family has its row; the table's file holds it to that at compile time.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "device/family.h"
#include "steps/block_walker.h"
#include "steps/step_types.h"

namespace kiv {

struct FamilySteps {
    Family id{};
    // The single-word read (StepSingleWordRead, whose sub-state it runs):
    // the word `offset` words into memory `memoryType`, into `result`; or
    // the refusal of a part that is not read so.
    StepResult (*singleWordRead)(uint8_t memoryType, uint32_t offset, uint16_t* result) = nullptr;
    // The program-memory walk of the word-addressed cores' steps for the
    // part, to program (false) or to read and verify (true).
    const BlockWalk& (*wordPmWalk)(bool read) = nullptr;
    // The run makes the part's key from its serial number, so secure
    // learning's seed rules apply to it.
    bool makesKeys = false;
};

const FamilySteps& StepsOf(Family f);
inline const FamilySteps& FamilyStepsOf(const DeviceRecord& d) { return StepsOf(ClassifyFamily(d)); }

// The rows' walks. The single-word reads (midrange_steps.cpp): the
// word-addressed walk of the midrange steps (which the serial flash takes
// too), PIC18's and the 24-bit cores' reads at an address, and the refusal
// (79) of the families that have none.
StepResult SingleWordReadWordAddressed(uint8_t memoryType, uint32_t offset, uint16_t* result);
StepResult SingleWordReadPic18(uint8_t memoryType, uint32_t offset, uint16_t* result);
StepResult SingleWordReadPic24(uint8_t memoryType, uint32_t offset, uint16_t* result);
StepResult SingleWordReadRefused(uint8_t memoryType, uint32_t offset, uint16_t* result);
// The program-memory walks (midrange_walks.cpp): the cores' own, and the
// encoders', which differ in two hooks.
const BlockWalk& MidrangePmWalk(bool read);
const BlockWalk& EncoderPmWalk(bool read);

}  // namespace kiv
