// What the sequencer and the steps share: the StepResult bits, the sequencer's
// state that steps read and write (condition flag, step sub-state, channel,
// run flags), and the step dispatcher that the sequencer calls for every code.
//
// The run's device, settings and operation parameters are the run context
// (frames/run_context.h: Run(), RunDevice(), RunSettings()), which the runner
// fills before the first tick; the error counters live with the step helpers
// (steps/step_helpers.h: Errors()).
#pragma once
#include <cstdint>

namespace kiv {

// ---- StepResult: the bit set every step returns ------------------------------
using StepResult = uint16_t;
constexpr StepResult kStepCallAgain = 0x0000;    // not finished: same step next tick
constexpr StepResult kStepDone = 0x0001;
constexpr StepResult kStepNotAllowed = 0x0002;   // with kStepDone: sequencer state 4
constexpr StepResult kStepUserBreak = 0x0004;    // result 19, shutdown end
constexpr StepResult kStepBarStart = 0x0008;     // callback mode 2
constexpr StepResult kStepBarAdvance = 0x0010;   // mode 3
constexpr StepResult kStepBarOff = 0x0020;
constexpr StepResult kStepLinesShow = 0x0040;    // mode 0
constexpr StepResult kStepLinesRefresh = 0x0080; // mode 1
constexpr StepResult kStepLinesOff = 0x0100;
constexpr StepResult kStepSuspendWatchdog = 0x0200;  // the step waits for the user
constexpr StepResult kStepResumeWatchdog = 0x0400;   // reload the watchdog and resume it

// ---- Script codes the sequencer itself gives a meaning ------------------------
constexpr uint16_t kCodeNoOp = 0;
constexpr uint16_t kCodeUserBreak = 5;
constexpr uint16_t kJumpFirst = 1000;
constexpr uint16_t kJumpLast = 1599;
constexpr uint16_t kLabelFirst = 2000;
constexpr uint16_t kLabelLast = 2599;
constexpr uint16_t kCodeEnd = 10000;              // end, end-of-run status request
constexpr uint16_t kCodeEndWithShutdown = 10001;  // also the end mark of every list
constexpr uint16_t kCodeEndOfPass = 10002;        // per-channel pass end, not an end

constexpr int kMaxScriptCodes = 208;
constexpr int kStepListSize = kMaxScriptCodes + 1;  // room for the end mark

// ---- Sequencer state shared with the steps ------------------------------------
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

SequencerState& Sequencer();

inline uint16_t& StepSubState() { return Sequencer().subState; }
inline uint8_t& ConditionFlag() { return Sequencer().condition; }
inline int32_t& CurrentChannel() { return Sequencer().loopChannel; }
inline bool IsStandaloneMode() { return Sequencer().standaloneMode != 0; }

// Clears the step sub-state (the runner does so at the end of every run).
void ResetStepSubState();


// ---- The step dispatcher (steps/step_dispatcher.cpp) ---------------------------
// Runs the step of a script code from the step table (steps/step_table.h) and
// returns the step's StepResult; a code with no step returns done with not
// allowed. The sequencer runs its own codes (jumps, labels, the end codes)
// itself.
uint16_t RunStep(uint16_t code);

}  // namespace kiv
