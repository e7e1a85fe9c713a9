// The environment transfer's part of the run's state.
#pragma once
#include <cstdint>
#include <vector>

namespace kiv {

// The environment of the transfer in progress: what is sent and what came back.
// What the environment transfer read back of the image (Run().params.environment).
struct EnvironmentTransferState {
    std::vector<uint8_t> readBack;
};

}  // namespace kiv
