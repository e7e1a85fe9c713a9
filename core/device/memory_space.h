// The memory spaces an operation may use (selectedMemorySpaces).
#pragma once
#include <cstdint>

namespace kiv {

// Program memory and configuration, with ID locations and data memory when
// the device has them and the settings ask for them.
uint16_t DefaultMemorySpace();
// Clears the bits of memories the device lacks, and the calibration area.
void ClampMemorySpace(uint16_t* mask);
// IDSpace/DataSpace of the live settings from the memory selection.
void StoreMemorySelection();

}  // namespace kiv
