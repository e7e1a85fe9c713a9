// The device checksum as each family's tools compute it.
#pragma once
#include <cstdint>

namespace kiv {

// Computes and stores the checksum of the current image and configuration
// words, then tells the host (checksum-change callback): the stored 16-bit
// value, or the whole 32-bit two's complement for the 32-bit family.
uint16_t CalcDeviceChecksum();

}  // namespace kiv
