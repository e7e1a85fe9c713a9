// The sequencer: runs the loaded step list one tick at a time, watching the
// link with a watchdog counted in 50 ms ticks, and turns step results, link
// failures, breaks and cancels into the sequencer state and lastResult.
#pragma once
#include <cstdint>

#include "steps/step_types.h"

namespace kiv {

// What one tick reports to the run loop.
struct TickContext {
    uint32_t messagesShown = 0;
    uint32_t barShown = 0;
    uint32_t forceMessage = 0;
    uint32_t done = 0;
    uint16_t bits = 0;
};

// Once per run, before the first tick. memoryMask is the run's memory-space
// selection; the areas it (or the device) lacks are pruned from the list.
void ResetSequencer(uint16_t memoryMask);
void TickSequencer(TickContext& ctx);

// The watchdog's tick-down counter, decremented by the run's timer.
void SetWaitTicks(uint32_t ticks);
uint32_t GetWaitTicks();
// One 50 ms timer event of a run: the watchdog counter, then the link's byte time-out.
void RunTimerTick();

// Set when the script was at fault (a jump found no label, a code names no
// step): the run ends as not allowed (result 55 unless one was set) with the
// fault in the last-error text instead of falling through.
bool ScriptJumpFailed();

}  // namespace kiv
