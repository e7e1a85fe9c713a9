// What the chip and connection exports tell the caller about an operation,
// and the outcome of the connect-type operations.
#pragma once
#include "engine/runner.h"
#include "link/programmer_info.h"

namespace kiv {

constexpr int kChipOk = 0;
constexpr int kChipFailed = 1024;
constexpr int kChipDeviceFailed = 2048;

// A failed connect leaves no identified programmer until the next one succeeds.
inline int ConnectOutcome(int result) {
    if (result != 0) {
        LiveProgrammerInfo().present = 0;
        return kChipFailed;
    }
    return kChipOk;
}

// Connect-type operations; the running operation keeps its programmer.
inline int RunConnectOperation(int operation) {
    if (IsOperationActive()) return kChipFailed;
    return ConnectOutcome(RunOperation(operation));
}

}  // namespace kiv
