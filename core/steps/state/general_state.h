// The general steps' part of the run's state: the operation's
// ranges, the range loops and the secure buffer.
#pragma once
#include <cstdint>

namespace kiv {

struct AreaRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

constexpr int kMaxExtraRanges = 4;

// The operation's ranges as the memory steps read them, and the range loops'
// saved copies and counters.
struct RangeLoopState {
    AreaRange pm;  // program-memory range of the operation
    AreaRange dm;  // data-memory range of the operation
    AreaRange savedPm, savedDm;
    uint16_t pmCounter = 0, dmCounter = 0;
    // The device's extra ranges; a count of 0 or 1 means the operation's range only.
    AreaRange pmRanges[kMaxExtraRanges];
    uint16_t pmRangeCount = 0;
    AreaRange dmRanges[kMaxExtraRanges];
    uint16_t dmRangeCount = 0;
};

// The secure-programming buffer as the area-range modes see it.
struct SecureAreaBuffer {
    uint8_t enabled = 0;
    uint32_t length = 0;
    uint8_t area = 0;  // 0 program memory, 1 data memory
    uint8_t kind = 0;
};

struct GeneralStepState {
    uint16_t sentVdd = 0;  // the level the set-voltage step sent
    uint8_t specialPass = 0;
    uint8_t environmentTransferred = 0;  // set by the environment transfer step
    uint8_t secureTransferRunning = 0;
    uint8_t crcVerifyFlag = 0;           // set by the CRC verify steps
    RangeLoopState ranges;
    SecureAreaBuffer secure;
};

}  // namespace kiv
