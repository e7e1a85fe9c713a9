// The firmware steps' part of the run's state: the stashed header.
#pragma once
#include <cstdint>

namespace kiv {

constexpr uint32_t kFirmwareHeaderSize = 16;

struct FirmwareStepState {
    uint8_t header[kFirmwareHeaderSize] = {};
    // The header was saved and its low bytes cleared in the image; the
    // restore step has not put it back yet.
    bool headerStashed = false;
};

}  // namespace kiv
