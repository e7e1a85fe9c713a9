// The programmer-RAM steps' part of the run's state.
#pragma once
#include <cstdint>

namespace kiv {

// The walk over the run's span (Run().params.ram).
struct RamBufferState {
    uint16_t next = 0;   // next index of the walk in flight
};

}  // namespace kiv
