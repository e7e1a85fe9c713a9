// One tick of the running script: watchdog first, then the current code by
// the sequencer state.
#include "engine/sequencer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/run_snapshot.h"
#include "engine/scripts.h"
#include "frames/command_frames.h"
#include "link/command_effects.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/general_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_table.h"
#include "engine/engine_state.h"

namespace kiv {
namespace {

// Where a run stood when the line failed: the phase the status line named,
// the command in flight, the address the walk had reached (in the unit of
// the range the phase shows), and whether the part may have been written to.
std::string CommunicationErrorDetail() {
    std::string phase = StatusLine1();
    if (const size_t comma = phase.find(", Vdd="); comma != std::string::npos) phase.resize(comma);
    if (phase.empty()) phase = "Connecting to the programmer";
    phase[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(phase[0])));
    const uint8_t code = Link().commandFrame[2];
    const CommandEffect* effect = FindCommandEffect(code);
    char text[280];
    std::snprintf(text, sizeof text, "while %s: command %u (%s)%s, address %06X; %s", phase.c_str(), unsigned{code},
                  effect != nullptr ? effect->name : "unknown",
                  Link().repliesDisagreed ? ", its replies read again disagreed" : "",
                  static_cast<unsigned>(StatusAddressOf(Cursor().address)),
                  Link().partWritten ? "the part may be partly written" : "nothing was written to the part");
    return text;
}


// More than this many ticks without progress and the watchdog speaks up.
constexpr uint32_t kSilentTicks = 10;

void ClearStepWorkArea() {
    Sequencer().cancelCopy = 0;
    SetStatusLine1("");
    SetStatusLine2("");
}

void ReloadWatchdog() { SequencerLinkWatchdog().waitTicks = LinkTimeout(); }

// The code at an index; past the list (a skip over the end mark) reads as
// the end mark, so the run ends instead of reading beyond the list.
uint16_t CodeAt(uint32_t index) {
    return index < static_cast<uint32_t>(kStepListSize) ? Sequencer().stepList[index]
                                                        : kCodeEndWithShutdown;
}

bool SendsIndicatorsAtEnd() {
    return LiveProgrammerInfo().secondGeneration != 0 && !Run().params.informationOnly;
}

void SendResultIndicators() {
    SetResultIndicators();
    PutIndicatorsFrame();
    SendFrame();
}

// The sequencer's own codes: jumps to labels, the labels and the end codes.
// Every other code is a step of the step table.

// The scripts are constant and checked; a fault in one (a jump without its
// label, a code without a step) is a fault of the library and must end the
// run, never fall through. The caller has named it in the last-error text.
StepResult EndWithScriptFault() {
    Engine().jumpFailed = true;
    if (LastResult() == 0) SetLastResult(kResultInvalidParameters);
    return kStepDone | kStepNotAllowed;
}

StepResult StepJumpToLabel() {
    const uint16_t label = static_cast<uint16_t>(Sequencer().currentCode + 1000);
    const int at = FindLabel(Sequencer().stepList, label);
    if (at < 0) {
        FormatLastErrorText("Internal error: no label %u for jump %u at step %u", label,
                            Sequencer().currentCode, Sequencer().index);
        return EndWithScriptFault();
    }
    Sequencer().index = static_cast<uint16_t>(at);
    return kStepDone;
}

StepResult StepUnknownCode(uint16_t code) {
    FormatLastErrorText("Internal error: no step for code %u at step %u", code, Sequencer().index);
    return EndWithScriptFault();
}

StepResult StepEndScript() {
    if (Sequencer().standaloneMode) return kStepDone;
    if (Sequencer().subState == 0 && SendsIndicatorsAtEnd()) {
        Sequencer().subState = 1;
        SendResultIndicators();
        return kStepCallAgain;
    }
    return kStepDone;
}

StepResult StepEndScriptWithShutdown() {
    if (Sequencer().standaloneMode) return kStepDone;
    switch (Sequencer().subState) {
        case 0:
            SetShuttingDownStatus();
            Sequencer().subState = 1;
            PutShutdownFrame();
            SendFrame();
            return kStepCallAgain;
        case 1:
            if (SendsIndicatorsAtEnd()) {
                Sequencer().subState = 2;
                SendResultIndicators();
                return kStepCallAgain;
            }
            return kStepDone;
        default: return kStepDone;
    }
}

StepResult RunCode(uint16_t code) {
    if (code >= kJumpFirst && code <= kJumpLast) return StepJumpToLabel();
    if (code >= kLabelFirst && code <= kLabelLast) return kStepDone;
    switch (code) {
        case kCodeEnd: case kCodeEndOfPass: return StepEndScript();
        case kCodeEndWithShutdown: return StepEndScriptWithShutdown();
        default:
            if (FindStep(code) == nullptr) return StepUnknownCode(code);
            return RunStep(code);
    }
}

void StateZero(TickContext& ctx) {
    LinkState& link = Link();
    if (link.active) return;
    if (IsLinkModeSearchActive() && link.linkStatus == kLinkNoAnswer) return;

    ReloadWatchdog();
    link.prefixArmed = false;
    switch (link.linkStatus) {
        case kLinkNoAnswer: SetLastResult(kResultCommunicationError); Sequencer().state = kSeqCommError; break;
        case kLinkVddOverload: SetLastResult(kResultVddOverload); Sequencer().state = kSeqVddOverload; break;
        case kLinkVppOverload: SetLastResult(kResultVppOverload); Sequencer().state = kSeqVppOverload; break;
        case kLinkI2cError: SetLastResult(kResultI2cCommunicationError); Sequencer().state = kSeqI2cError; break;
        default: break;
    }
    if (Sequencer().state != kSeqRunning) {
        Sequencer().watchdogSuspended = 1;
        return;
    }

    // The step sees the last result as the run stands (a cancel, a link
    // failure the sequencer turned into its result).
    Run().result = LastResult();
    uint16_t bits = RunCode(Sequencer().currentCode);
    if (bits & kStepSuspendWatchdog) {
        Sequencer().watchdogSuspended = 1;
    } else if (bits & kStepResumeWatchdog) {
        ReloadWatchdog();
        Sequencer().watchdogSuspended = 0;
    }

    if (Sequencer().cancelFlag && Sequencer().standaloneMode) {
        // Standalone scripts test the break themselves and stop the programmers.
        SetLastResult(kResultUserCancel);
        Sequencer().cancelFlag = 0;
        Sequencer().breakTaken = 1;
    }
    if (Sequencer().cancelFlag || (bits & kStepUserBreak)) {
        SetLastResult(kResultUserCancel);
        Sequencer().cancelFlag = 0;
        Sequencer().aborted = 1;
        bits = kStepDone;
        StepHelpers().resultIndicatorFlag = 0;
        Sequencer().currentCode = kCodeEndWithShutdown;
        Sequencer().subState = 0;
    } else if (bits & kStepDone) {
        Sequencer().subState = 0;
        if (bits & kStepNotAllowed) {
            Sequencer().state = kSeqNotAllowed;
        } else if (Sequencer().currentCode == kCodeEnd ||
                   Sequencer().currentCode == kCodeEndWithShutdown) {
            Sequencer().state = kSeqFinished;
        } else {
            Sequencer().index = static_cast<uint16_t>(Sequencer().index + 1);
            Sequencer().currentCode = CodeAt(Sequencer().index);
            ClearStepWorkArea();
        }
    }
    ctx.bits = bits;
}

}  // namespace



void SetWaitTicks(uint32_t ticks) { SequencerLinkWatchdog().waitTicks = ticks; }
uint32_t GetWaitTicks() { return SequencerLinkWatchdog().waitTicks; }

void RunTimerTick() {
    uint32_t& ticks = SequencerLinkWatchdog().waitTicks;
    if (ticks != 0) --ticks;
    LinkTimerTick();
}

bool ScriptJumpFailed() { return Engine().jumpFailed; }

void ResetSequencer(uint16_t memoryMask) {
    // The channel stays: the runner has just set it for this run (the
    // configured channel of a gang programmer used as a single one).
    std::memset(Sequencer().channelRow, 0, sizeof Sequencer().channelRow);
    Sequencer().progressMax = 0;
    Sequencer().progressPosition = 0;
    ClearStepWorkArea();
    Errors() = ErrorCounters{};
    Errors().total = -1;

    Sequencer().gangAddressAssignment = 0;
    Link().addressAssignment = false;
    // A run that failed inside the special pass left it open; the next run's
    // memory steps would skip their areas and report success.
    GeneralSteps().specialPass = 0;
    Sequencer().watchdogSuspended = 0;

    Sequencer().index = 0;
    Sequencer().currentCode = Sequencer().stepList[0];
    Sequencer().state = kSeqRunning;
    ReloadWatchdog();
    Sequencer().answersSeen = Link().answeredExchanges;

    Sequencer().subState = 0;
    Sequencer().cancelFlag = 0;
    Sequencer().questionState = 0;
    Engine().jumpFailed = false;
    Link().active = false;
    Link().linkStatus = kLinkAnswered;
    Link().prefixArmed = false;

    Sequencer().areaMask = PruneStepsByAreaMask(memoryMask, RunDevice());
    Sequencer().currentCode = Sequencer().stepList[0];
}

void TickSequencer(TickContext& ctx) {
    ctx.bits = 0;
    ctx.forceMessage = 0;
    ctx.done = 0;

    // An exchange the programmer answered is progress, however long the link
    // waited for it (the long wait after an acknowledge, then a resend behind
    // the address frame): the watchdog ends only a run that the line left
    // unanswered, not one the link recovered.
    if (Link().answeredExchanges != Sequencer().answersSeen) {
        Sequencer().answersSeen = Link().answeredExchanges;
        ReloadWatchdog();
    }
    if (!Sequencer().watchdogSuspended) {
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
            SetLastResult(kResultCommunicationError);
            Sequencer().watchdogSuspended = 1;
            Sequencer().state = kSeqCommError;
        }
    }

    switch (Sequencer().state) {
        case kSeqRunning: StateZero(ctx); break;
        case kSeqFinished:
        case kSeqFinished2: ctx.done = 1; break;
        case kSeqCommError:
            FormatLastErrorText("Communication error %s\n%s", GetChannelName(), CommunicationErrorDetail().c_str());
            ctx.bits = kStepLinesShow | kStepBarOff;
            Sequencer().state = kSeqFinishing;
            break;
        case kSeqNotAllowed:
            // An internal error has named itself already.
            if (!Engine().jumpFailed) SetLastErrorText("Not allowed operation");
            ctx.bits = kStepLinesShow | kStepBarOff;
            Sequencer().state = kSeqFinishing;
            break;
        case kSeqVddOverload:
        case kSeqVppOverload:
        case kSeqI2cError:
            ctx.bits = kStepLinesShow | kStepBarOff;
            Sequencer().state = kSeqFinishing;
            break;
        default:  // finishing after an error
            if (Sequencer().cancelCopy) Sequencer().aborted = 1;
            Sequencer().subState = 0;
            ctx.done = 1;
            break;
    }
}

// ---- The Sequencer()'s own codes ------------------------------------------------


}  // namespace kiv
