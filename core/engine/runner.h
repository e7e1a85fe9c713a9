// The operation runner as the export layer sees it.
#pragma once
#include <cstdint>

namespace kiv {

// Operation numbers of the runner.
enum OperationCode : int {
    kOpProgram = 0,
    kOpRead = 1,
    kOpVerify = 2,
    kOpBlankCheck = 3,
    kOpStandaloneProgram = 23,
    kOpReadStandaloneResults = 24,
    kOpClearStandaloneResults = 27,
};

// Runs one operation to its end and leaves its result in lastResult.
void RunOperation(int operation);

// The program-memory range of the next operation from the full range and the
// enabled start and end of KivDoAction. 0 when valid; otherwise the range is
// back at the full range and the result is non-zero.
int InitPmRange();

// Standalone result of a channel (0-based), -1 when the channel is absent.
int StandaloneResultOfChannel(int channel);

// IDSpace/DataSpace of the live settings from the memory selection.
void StoreMemorySelection();

}  // namespace kiv
