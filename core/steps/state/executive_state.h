// The programming-executive steps' part of the run's state.
#pragma once
#include <cstdint>

#include "device/pe_selection.h"

namespace kiv {

constexpr int kSavedBytesMax = 18;

// Device data inside the area the executive load rewrites.
struct SavedPageData {
    uint8_t count = 0;
    uint32_t blockAddress = 0;  // device address of the block that holds them
    uint32_t offset = 0;        // image-byte offset within that block
    uint8_t bytes[kSavedBytesMax] = {};
};

struct ExecutiveStepState {
    SavedPageData saved;
    // The last range of program memory whose CRC differed (device addresses
    // in the image's address space), for the read-back steps.
    bool crcFailed = false;
    uint32_t crcStart = 0;
    uint32_t crcEnd = 0;
    uint16_t imageCrc = 0;
    // The executive selected for the run and the walk over its parts.
    ProgrammingRequestBlock block{};
    ExecutiveParts parts{};
    int part = 0;
    uint8_t stage[256] = {};
};

}  // namespace kiv
