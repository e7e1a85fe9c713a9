// Speed optimisation: eleven programming parameters that decide how long an
// operation takes, seen as configuration-data rows (0..10) over the live
// settings, the memory selection and the selected device. Each row has a
// title, a help text, limits, a value, a validation and a verdict; the
// optimiser picks the fastest safe value of every row, and the summary text
// lists the ranges and settings that result. Nothing here talks to a
// programmer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

constexpr uint32_t kCfgRowCount = 11;
constexpr size_t kSpeedSummaryCapacity = 4096;

// Verdicts of a row.
enum ConclusionLevel : int {
    kConclusionOk = 0,
    kConclusionBad = 1,
    kConclusionGood = 2,
    kConclusionVeryGood = 3,
};

// Recomputes the memory ranges from the preference bits (the range
// selection with both arguments 1). The export layer owns it and passes it in.
using RangeRecompute = void (*)();

// Titles and help texts; null for a row out of range.
const char* CfgRowTitle(uint32_t row);
const char* CfgRowHelp(uint32_t row);

// Name of a clock-speed index; an index of 10 or more is shown as index 0.
const char* ClockSpeedName(uint32_t index);

// Whether the row applies to the device.
bool IsCfgRowAvailable(uint32_t row, const DeviceRecord& d);

// 0 and the limits, or -1 (0, 0, 1) for row 0 and any row out of range.
int GetCfgLimits(uint32_t row, uint32_t* min, uint32_t* max, uint32_t* step);

// 0 and the value as exchanged, -2 when the row does not apply (value left
// as it was), -1 and 0 for a row out of range.
int GetCfgData(uint32_t row, uint32_t* value);

// Stores without validation; -1 for a row out of range.
int SetCfgData(uint32_t row, int32_t value);

// The message is emptied first; the value is acceptable when it stays empty.
// -1 for a row out of range. `message` holds at least kCfgMessageCapacity.
constexpr size_t kCfgMessageCapacity = 256;
int ValidateCfgData(uint32_t row, int32_t value, char* message);

// A verdict and a short text (often empty); -1 for a row out of range.
// `text` holds at least kCfgMessageCapacity.
int ConclusionCfgData(uint32_t row, char* text, int* level, RangeRecompute recompute);

// The default text of a level; any level but 1, 2, 3 gives "OK".
const char* DefaultConclusionText(int level);

// Applies the fastest settings the device accepts.
void SpeedOptim();

// Writes the summary text into out (capacity bytes, cut there if ever longer).
void SpeedSummary(char* out, size_t capacity);

// Whether the ID area of the loaded image differs from blank.
bool CheckUserIdUsed();

// Percentage of the PM / DM area that the current ranges leave out.
float ExcludedPmPercent();
float ExcludedDmPercent();

// Whether bulk erase was chosen by a host or the optimiser (not forced on by
// the range selection).
int& BulkEraseChosen();
void ResetSpeedOptim();

}  // namespace kiv
