// The error report's part of the run's state.
#pragma once
#include <cstdint>

#include "frames/command_frames.h"

namespace kiv {

// The configuration words the run read, for the error report.
struct ErrorReportState {
    uint16_t configRead[kConfigWordCount] = {};
};

}  // namespace kiv
