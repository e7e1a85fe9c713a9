// The PIC32 steps' part of the run's state.
#pragma once
#include <cstdint>

namespace kiv {

constexpr int kPic32ConfigMax = 16;
constexpr int kPic32StatusBlock = 32;

struct Pic32StepState {
    // The executive's last answer: status code and status block.
    uint8_t statusCode = 0;
    uint8_t statusBlock[kPic32StatusBlock] = {};
    // The configuration values as the chip gave them.
    uint16_t readConfig[kPic32ConfigMax] = {};
    // The executive part being loaded, and one block staged before it is sent.
    int part = 0;
    uint16_t imageCrc = 0;
    uint8_t stage[256] = {};
};

}  // namespace kiv
