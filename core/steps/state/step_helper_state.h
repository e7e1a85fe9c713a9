// The step helpers' part of the run's state: the compare mode, the
// block cursor, the held reads and the error counts.
#pragma once
#include <cstdint>

#include "frames/run_context.h"

namespace kiv {

enum CompareModeValue : uint8_t {
    kCompareVerify = 0,
    kCompareBlankCheck = 1,
    kCompareReadOnly = 2,
};

struct TransferCursor {
    uint32_t address = 0;     // next address to transfer
    uint32_t endAddress = 0;  // last address, inclusive
    uint16_t blockSize = 0;   // largest block of one frame
    uint16_t blockLength = 0; // block in flight
    uint8_t progressOn = 0;
    uint32_t blocksDone = 0;
    int32_t blockCount = 0;
};

// ErrorCounters and the list sizes: frames/run_context.h, whose results
// hand them to the export.

// Read blocks of a walk whose replies the checksum cannot vouch for, held
// until the blocks after them are read too, so that one address frame serves
// all of their second reads (steps/block_walker.cpp).
constexpr int kMostHeldBlocks = 16;
struct HeldReads {
    uint8_t count = 0;
    uint32_t address[kMostHeldBlocks] = {};  // cursor units
    uint16_t length[kMostHeldBlocks] = {};   // image bytes
    uint8_t reply[kMostHeldBlocks][200] = {};  // as the link's reply buffer: byte 0 the length
};

struct StepHelperState {
    uint8_t compareMode = kCompareVerify;
    TransferCursor cursor;
    HeldReads held;
    ErrorCounters errors;
    uint8_t codeProtected = 0;
    // The part's configuration was read in this run: the protection tests
    // judge only what was read, never a copy left from another run.
    uint8_t configRead = 0;
    // The configuration words read in this run (bit i: word i), for the
    // test that the part answered at all.
    uint64_t configWordsRead = 0;
    // Set when the programmer could not reach the part (steps/error_report.h):
    // no verdict on its protection bits then, and the run says so.
    uint8_t noAnswer = 0;
    // Run flags of the script (steps 82/83 and 84/85).
    uint8_t busyIndicatorFlag = 0;
    uint8_t resultIndicatorFlag = 0;
};

}  // namespace kiv
