// One tick of the running script: watchdog first, then the current code by
// the sequencer state.
#include "engine/sequencer.h"

#include <cstring>

#include "engine/last_error.h"
#include "engine/library_state.h"
#include "engine/run_context.h"
#include "engine/scripts.h"
#include "engine/status_lines.h"
#include "link/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "steps/step_helpers.h"

namespace kiv {
namespace {

SequencerState sequencer;
bool jumpFailed = false;

// More than this many ticks without progress and the watchdog speaks up.
constexpr uint32_t kSilentTicks = 10;

void ClearStepWorkArea() {
    sequencer.cancelCopy = 0;
    SetStatusLine1("");
    SetStatusLine2("");
}

void ReloadWatchdog() { SequencerLinkWatchdog().waitTicks = LinkTimeout(); }

// The code at an index; past the list (a skip over the end mark) reads as
// the end mark, so the run ends instead of reading beyond the list.
uint16_t CodeAt(uint32_t index) {
    return index < static_cast<uint32_t>(kStepListSize) ? sequencer.stepList[index]
                                                        : kCodeEndWithShutdown;
}

bool SendsIndicatorsAtEnd() {
    return LiveProgrammerInfo().secondGeneration != 0 && sequencer.informationOnlyRun == 0;
}

void SendResultIndicators() {
    SetResultIndicators();
    PutIndicatorsFrame();
    SendFrame();
}

void StateZero(TickContext& ctx) {
    LinkState& link = Link();
    if (link.active) return;
    if (IsLinkModeSearchActive() && link.linkStatus == kLinkNoAnswer) return;

    ReloadWatchdog();
    link.prefixArmed = false;
    switch (link.linkStatus) {
        case kLinkNoAnswer: SetLastResult(2); sequencer.state = kSeqCommError; break;
        case kLinkVddOverload: SetLastResult(3); sequencer.state = kSeqVddOverload; break;
        case kLinkVppOverload: SetLastResult(4); sequencer.state = kSeqVppOverload; break;
        case kLinkI2cError: SetLastResult(11); sequencer.state = kSeqI2cError; break;
        default: break;
    }
    if (sequencer.state != kSeqRunning) {
        sequencer.watchdogSuspended = 1;
        return;
    }

    uint16_t bits = RunStep(sequencer.currentCode);
    if (bits & kStepSuspendWatchdog) {
        sequencer.watchdogSuspended = 1;
    } else if (bits & kStepResumeWatchdog) {
        ReloadWatchdog();
        sequencer.watchdogSuspended = 0;
    }

    if (sequencer.cancelFlag && sequencer.standaloneMode) {
        // Standalone scripts test the break themselves and stop the programmers.
        SetLastResult(19);
        sequencer.cancelFlag = 0;
        sequencer.breakTaken = 1;
    }
    if (sequencer.cancelFlag || (bits & kStepUserBreak)) {
        SetLastResult(19);
        sequencer.cancelFlag = 0;
        sequencer.aborted = 1;
        bits = kStepDone;
        StepHelpers().resultIndicatorFlag = 0;
        sequencer.currentCode = kCodeEndWithShutdown;
        sequencer.subState = 0;
    } else if (bits & kStepDone) {
        sequencer.subState = 0;
        if (bits & kStepNotAllowed) {
            sequencer.state = kSeqNotAllowed;
        } else if (sequencer.currentCode == kCodeEnd ||
                   sequencer.currentCode == kCodeEndWithShutdown) {
            sequencer.state = kSeqFinished;
        } else {
            sequencer.index = static_cast<uint16_t>(sequencer.index + 1);
            sequencer.currentCode = CodeAt(sequencer.index);
            ClearStepWorkArea();
        }
    }
    ctx.bits = bits;
}

}  // namespace

SequencerState& Sequencer() { return sequencer; }

void ResetStepSubState() { sequencer.subState = 0; }

void SetWaitTicks(uint32_t ticks) { SequencerLinkWatchdog().waitTicks = ticks; }
uint32_t GetWaitTicks() { return SequencerLinkWatchdog().waitTicks; }

void RunTimerTick() {
    uint32_t& ticks = SequencerLinkWatchdog().waitTicks;
    if (ticks != 0) --ticks;
    LinkTimerTick();
}

bool ScriptJumpFailed() { return jumpFailed; }

void ResetSequencer(uint16_t memoryMask) {
    // The channel stays: the runner has just set it for this run (the
    // configured channel of a gang programmer used as a single one).
    std::memset(sequencer.channelRow, 0, sizeof sequencer.channelRow);
    sequencer.progressMax = 0;
    sequencer.progressPosition = 0;
    ClearStepWorkArea();
    Errors() = ErrorCounters{};
    Errors().total = -1;

    sequencer.gangAddressAssignment = 0;
    Link().addressAssignment = false;
    sequencer.watchdogSuspended = 0;

    sequencer.index = 0;
    sequencer.currentCode = sequencer.stepList[0];
    sequencer.state = kSeqRunning;
    ReloadWatchdog();

    sequencer.subState = 0;
    sequencer.cancelFlag = 0;
    sequencer.questionState = 0;
    jumpFailed = false;
    Link().active = false;
    Link().linkStatus = kLinkAnswered;
    Link().prefixArmed = false;

    PruneStepsByAreaMask(memoryMask, RunDevice());
    sequencer.currentCode = sequencer.stepList[0];
}

void TickSequencer(TickContext& ctx) {
    ctx.bits = 0;
    ctx.forceMessage = 0;
    ctx.done = 0;

    if (!sequencer.watchdogSuspended) {
        const uint32_t remaining = GetWaitTicks();
        const uint32_t timeout = LinkTimeout();
        if (timeout > kSilentTicks && timeout - kSilentTicks > remaining) {
            if (IsLinkModeSearchActive()) {
                ReloadWatchdog();
                NextLinkModeTry();
                PutIdentifyFrame();
                SendFrame();
                return;
            }
            if (!ctx.messagesShown && !ctx.barShown) {
                SetStatusLine1("Communicating with the programmer");
                SetStatusLine2("Please wait...");
                ctx.forceMessage = 1;
            }
        }
        if (remaining == 0) {
            SetLastResult(2);
            sequencer.watchdogSuspended = 1;
            sequencer.state = kSeqCommError;
        }
    }

    switch (sequencer.state) {
        case kSeqRunning: StateZero(ctx); break;
        case kSeqFinished:
        case kSeqFinished2: ctx.done = 1; break;
        case kSeqCommError:
            FormatLastErrorText("Communication error %s", GetChannelName());
            ctx.bits = kStepLinesShow | kStepBarOff;
            sequencer.state = kSeqFinishing;
            break;
        case kSeqNotAllowed:
            // An internal error or a step that is not built has named itself already.
            if (!jumpFailed && std::strncmp(PeekLastErrorText(), "Not available in this build", 27) != 0)
                SetLastErrorText("Not allowed operation");
            ctx.bits = kStepLinesShow | kStepBarOff;
            sequencer.state = kSeqFinishing;
            break;
        case kSeqVddOverload:
        case kSeqVppOverload:
        case kSeqI2cError:
            ctx.bits = kStepLinesShow | kStepBarOff;
            sequencer.state = kSeqFinishing;
            break;
        default:  // finishing after an error
            if (sequencer.cancelCopy) sequencer.aborted = 1;
            sequencer.subState = 0;
            ctx.done = 1;
            break;
    }
}

// ---- The sequencer's own codes ------------------------------------------------

StepResult StepSkipIfFlag(uint8_t value) {
    if (sequencer.condition == value) sequencer.index = static_cast<uint16_t>(sequencer.index + 1);
    return kStepDone;
}

StepResult StepJumpToLabel() {
    const uint16_t label = static_cast<uint16_t>(sequencer.currentCode + 1000);
    const int at = FindLabel(sequencer.stepList, label);
    if (at < 0) {
        // The scripts are constant and checked; a missing label is a fault of
        // the library and must end the run, never fall through.
        jumpFailed = true;
        if (LastResult() == 0) SetLastResult(55);
        FormatLastErrorText("Internal error: no label %u for jump %u at step %u", label,
                            sequencer.currentCode, sequencer.index);
        return kStepDone | kStepNotAllowed;
    }
    sequencer.index = static_cast<uint16_t>(at);
    return kStepDone;
}

StepResult StepEndScript() {
    if (sequencer.standaloneMode) return kStepDone;
    if (sequencer.subState == 0 && SendsIndicatorsAtEnd()) {
        sequencer.subState = 1;
        SendResultIndicators();
        return kStepCallAgain;
    }
    return kStepDone;
}

StepResult StepEndScriptWithShutdown() {
    if (sequencer.standaloneMode) return kStepDone;
    switch (sequencer.subState) {
        case 0:
            SetShuttingDownStatus();
            sequencer.subState = 1;
            PutShutdownFrame();
            SendFrame();
            return kStepCallAgain;
        case 1:
            if (SendsIndicatorsAtEnd()) {
                sequencer.subState = 2;
                SendResultIndicators();
                return kStepCallAgain;
            }
            return kStepDone;
        default: return kStepDone;
    }
}

}  // namespace kiv
