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

#include "steps/state/sequencer_state.h"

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

// ---- Sequencer state shared with the steps ------------------------------------
// (the struct and the step list's size: steps/state/sequencer_state.h)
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
