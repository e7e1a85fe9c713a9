// The sequencer's part of the run's state (steps/steps_state.h): the step
// list and where the run stands in it.
#pragma once
#include <cstdint>

namespace kiv {

constexpr int kMaxScriptCodes = 208;
constexpr int kStepListSize = kMaxScriptCodes + 1;  // room for the end mark

enum SequencerStateCode : uint16_t {
    kSeqRunning = 0,
    kSeqFinished = 1,
    kSeqFinished2 = 2,
    kSeqCommError = 3,
    kSeqNotAllowed = 4,
    kSeqVddOverload = 5,
    kSeqVppOverload = 6,
    kSeqI2cError = 7,
    kSeqFinishing = 8,
};

struct SequencerState {
    uint16_t stepList[kStepListSize] = {};
    uint16_t index = 0;        // position in stepList
    uint16_t currentCode = 0;  // stepList[index], or 10001 after a user break
    uint16_t state = kSeqRunning;

    uint16_t subState = 0;     // the current step's private progress counter
    uint8_t condition = 0;     // set by test steps, read by the skip codes

    // Step work area: cleared at reset and whenever the index moves on.
    uint32_t cancelCopy = 0;   // the run loop's cancel request, copied in before each tick

    // Progress record: cleared at reset, but for the channel, which the
    // runner sets at the start of every run. The steps set the bar's maximum
    // and position here; the run loop passes them to the progress callback.
    int32_t currentChannel = 0;       // -1 = none in the progress callback
    char channelRow[256] = {};        // '='-separated columns, of currentChannel
    int32_t progressMax = 0;
    int32_t progressPosition = 0;

    // Flags.
    uint32_t watchdogSuspended = 0;
    // The link's count of answered exchanges when the watchdog last looked.
    uint32_t answersSeen = 0;
    uint32_t cancelFlag = 0;          // set by KivCancelOperation
    uint8_t aborted = 0;              // the runner skips its success post-processing
    uint8_t standaloneMode = 0;       // steps 116/117
    uint8_t breakTaken = 0;
    uint8_t gangAddressAssignment = 0;
    uint8_t questionState = 0;        // state of the question steps, cleared at reset
    // The memory areas the run covers (MemorySpaceMask), as the script was
    // pruned for them at reset.
    uint16_t areaMask = 0x1F;

    // The channel the steps work on. Apart from the progress record's: the
    // channel walk moves on (and ends on channel 1) while the row shown last
    // still belongs to the channel it was made for.
    int32_t loopChannel = 0;
};

}  // namespace kiv
