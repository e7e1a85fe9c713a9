// The midrange steps' part of the run's state.
#pragma once
#include <cstdint>

#include "device/current_device.h"

namespace kiv {

// The family's step state, kept between steps of a run.
struct MidrangeStepState {
    uint16_t calibWord1 = 0;      // calibration words read before erasing
    uint16_t calibWord2 = 0;
    bool calibKept = false;       // step 52 read them in this run (set and cleared by it)
    uint16_t calibBefore[2] = {}; // calibration check: before and after programming
    uint16_t calibAfter[2] = {};
    uint16_t readConfig[kConfigWordTotal] = {};  // configuration words as read (parity stripped)
};

}  // namespace kiv
