// The result steps' part of the run's state, and the portable
// environments whose counter limits the kept state holds.
#pragma once
#include <cstdint>

namespace kiv {

constexpr int kPortableEnvironments = 64;

struct ResultStepState {
    uint8_t resultReported = 0;  // the verify report said "Success" (read by the runner)
    uint8_t messageShown = 1;    // cleared when a result text waits to be shown
    uint16_t channelCount = 1;
    uint16_t channelsLeft = 1;
};

}  // namespace kiv
