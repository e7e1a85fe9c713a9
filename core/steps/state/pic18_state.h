// The PIC18 steps' part of the run's state.
#pragma once
#include <cstdint>

namespace kiv {

constexpr int kPic18ConfigBytes = 14;
// The largest last page the flash-configuration step stages.
constexpr uint32_t kPic18MaxPage = 4096;

struct Pic18StepState {
    // The configuration as the chip gave it (steps 222, 40, 225, 41): one word
    // a configuration byte, or two bytes a word in the 16-bit variant.
    uint16_t readConfig[kPic18ConfigBytes] = {};
    // The last page of a flash-configuration device as step 224 sends it.
    uint8_t lastPage[kPic18MaxPage] = {};
    uint32_t lastPageStart = 0;
};

}  // namespace kiv
