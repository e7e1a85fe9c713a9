// Arithmetic on sizes and addresses that come from device data: a
// subtraction that would wrap gives 0.
#pragma once
#include <cstdint>

namespace kiv {

inline uint32_t SubtractOrZero(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

}  // namespace kiv
