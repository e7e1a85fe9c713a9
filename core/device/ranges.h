// Memory ranges: the full and used ranges of program and data memory, the
// range rules of an operation, and gap elimination (up to four used segments
// with the three longest blank stretches cut out).
//
// Ranges are inclusive, in byte offsets for the 32-bit, PIC18 and
// byte-addressed families, in program addresses (3 image bytes = 2 units)
// for the 24-bit family and in word addresses for the word-addressed cores.
#pragma once
#include <cstdint>

#include "device/current_device.h"

namespace kiv {

// Inclusive end of the full ranges; 0 for a memory the device lacks.
uint32_t LastPmOffset(const DeviceRecord& d);
uint32_t LastDmOffset(const DeviceRecord& d);

void SetFullPmRange(MemoryRange* range);
// Checks start and end against the range rules of the family; 0 and the
// range stored, or 1 with the reason in the last-error text and the range
// unchanged.
int SetPmRange(MemoryRange* range, uint32_t start, uint32_t end);
// Full range, then the start and end of the request where enabled. 1 when
// the rules refuse them (the range is then the full range).
int InitPmRange(MemoryRange* range, uint8_t startEnabled, uint32_t start, uint8_t endEnabled, uint32_t end);
// The same on the context's PM range with the request of KivDoAction.
int InitPmRange();
void SetFullDmRange(MemoryRange* range);

// Used ranges (mode 1 of KivCalcPmRange / KivCalcDmRange). False when the
// family has no scan; the output is then untouched.
bool UsedPmRange(MemoryRange* range);
bool UsedDmRange(MemoryRange* range);

// Blank-chunk scans over image[0, end) with chunks of chunk bytes.
uint32_t FindUsedEnd(const uint8_t* image, uint32_t end, uint32_t chunk, const uint8_t* blank);
uint32_t FindUsedStart(const uint8_t* image, uint32_t start, uint32_t end, uint32_t chunk, const uint8_t* blank);

// Recomputes the segments (count 0 when enable is 0).
void CalcPmSegments(uint32_t enable);
void CalcDmSegments(uint32_t enable);
// Mask bit 0x1: PM segments, 0x4: DM segments; then the steps' copy is
// refreshed. Returns 0.
int ApplyGapElimination(uint32_t memoryMask, uint32_t enable);

}  // namespace kiv
