// The PIC24 steps' part of the run's state.
#pragma once
#include <cstdint>

namespace kiv {

constexpr int kPic24ConfigMax = 16;

struct Pic24StepState {
    // The configuration as the chip gave it: a word per byte pair (types 0
    // and 3) or per byte.
    uint16_t readConfig[kPic24ConfigMax] = {};
    // One block staged in packed order before it is sent.
    uint8_t stage[256] = {};
    // Enhanced programming, as the program-memory walk found it at its start:
    // command 8 goes before and after it.
    bool pmWalkEnhanced = false;
};

}  // namespace kiv
