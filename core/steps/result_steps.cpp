/*
 * Runs the result and setting steps as calls that may repeat: a step that needs several calls
 * moves StepSubState() on and returns kStepCallAgain or a display request, and ends with
 * kStepDone. Decision steps leave their answer in ConditionFlag(). All questions go through
 * Question(), which shows a status line, suspends the watchdog, then asks. The channel walk and
 * the address assignment share channelCount and channelsLeft in ResultSteps() with
 * CurrentChannel(): a select or begin step sets them, and the next step counts them down until it
 * sets the flag to 1.
 */
#include "steps/result_steps.h"

#include <algorithm>
#include <cstring>

#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/questions.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {

// Bit of RunSettings().Preferences that turns on the verify-result beeps.
constexpr uint16_t kPrefSound = 0x08;

// Sends the frame that was put in place and moves to the next sub-state, so the step's next call
// handles what comes after the send.
StepResult Send() {
    SendFrame();
    ++StepSubState();
    return kStepCallAgain;
}

// The three calls of a question: status, suspend the watchdog, ask.
StepResult Question(const char* status, int (*ask)()) {
    switch (StepSubState()) {
    case 0:
        ConditionFlag() = 0;
        SetStatusLine1(status);
        ++StepSubState();
        return kStepLinesShow;
    case 1:
        ++StepSubState();
        return kStepSuspendWatchdog;
    default:
        // A yes sets the flag to 1 and ends with the watchdog still suspended; a no ends with the
        // flag at 0 and asks for the watchdog to resume.
        if (ask()) {
            ConditionFlag() = 1;
            return kStepDone;
        }
        return kStepDone | kStepResumeWatchdog;
    }
}

}  // namespace

ResultStepState& ResultSteps() { return StepsRun().result; }

// ---- Questions --------------------------------------------------------------------

StepResult StepAskIfNotConnected() { return Question("Testing configuration word...", AskDeviceNotConnected); }

StepResult StepAskIfCodeProtected() {
    // Checked only on the first call: a device whose Mode84 is zero skips the question and leaves
    // the flag at 0.
    if (StepSubState() == 0 && RunDevice().Mode84 == 0) {
        ConditionFlag() = 0;
        return kStepDone;
    }
    return Question("Device is code-protected", AskDeviceNotConnectedAnyway);
}

StepResult StepAskIfNotBlank() { return Question("Blank check ...", AskDeviceNotBlank); }

// ---- Result texts -------------------------------------------------------------------

StepResult StepReportBlankResult() {
    // Adds the counters of each area into total before they are read.
    SumErrorCounters();
    const ErrorCounters& e = Errors();
    if (e.total == 0) {
        SetLastErrorText("Device is blank");
    } else {
        FormatLastErrorText("%d %s\nPM-%d,  ID-%d,  DM-%d,  CW-%d,  CRC/PAR-%d", e.total,
                            "cell(s) are not blank:", static_cast<int>(e.pmErrors), e.idErrors, e.dmErrors,
                            e.cwErrors, e.parityErrors);
    }
    ResultSteps().messageShown = 0;
    return kStepDone;
}

StepResult StepReportVerifyResult() {
    SumErrorCounters();
    const ErrorCounters& e = Errors();
    const bool sound = (RunSettings().Preferences & kPrefSound) != 0;
    // With any error the counts are reported and the step ends early, so resultReported stays
    // unset.
    if (e.total != 0) {
        FormatLastErrorText("%s (%d %s):\nPM-%d,  ID-%d,  CW-%d,  DM-%d,  CRC/PAR-%d", "Verification error",
                            e.total, "errors", static_cast<int>(e.pmErrors), e.idErrors, e.cwErrors, e.dmErrors,
                            e.parityErrors);
        if (sound) BeepTwice();
        return kStepDone;
    }
    if (sound) Beep();
    // A quiet run leaves the last text and messageShown as they are; resultReported is set on
    // success either way.
    if (!Run().quiet) {
        SetLastErrorText("Success");
        ResultSteps().messageShown = 0;
    }
    ResultSteps().resultReported = 1;
    return kStepDone;
}

// ---- Portable programmer ------------------------------------------------------------

StepResult StepSendPortableSettings(uint8_t mode) {
    if (StepSubState() == 0) {
        const uint32_t env = RunSettings().Environment;
        // An environment past the table, or a stored limit of zero, gives 65535.
        uint16_t limit = env < kPortableEnvironments ? StepsKept().portableCounterLimit[env] : 0;
        if (limit == 0) limit = 65535;
        PutPortableSettingsFrame(mode, limit, static_cast<uint8_t>(RunSettings().EnvButtonKiv2Portable));
        return Send();
    }
    return kStepDone;
}

// ---- Channel walk -------------------------------------------------------------------

int GangChannels(int32_t* channels) {
    int count = 0;
    const KivSettings& s = RunSettings();
    // Four channels per gang box, listed only when present, so the list comes out in ascending
    // order.
    for (int channel = 0; channel < static_cast<int>(4 * GangBoxCount(s)); ++channel)
        if (IsGangChannelPresent(s, channel)) channels[count++] = channel;
    return count;
}

StepResult StepSelectFirstChannel() {
    ResultStepState& r = ResultSteps();
    auto& infos = RunChannelProgrammers();
    // Clears every channel's programmer info before the walk starts.
    for (auto& info : infos) std::memset(&info, 0, sizeof info);
    const KivSettings& s = RunSettings();
    int32_t channel = 0;
    int count = 1;
    // Type 2 starts at the first present gang channel; type 3 uses the configured channel clamped
    // to the table, so 70 becomes kChannelCount - 1; any other type uses channel 0.
    if (s.ProgrammerType == 2) {
        int32_t channels[kChannelCount];
        count = GangChannels(channels);
        if (count > 0) channel = channels[0];
    } else if (s.ProgrammerType == 3) {
        const uint32_t configured = s.GangChannelInSingleType;  // a copy: the record is packed
        channel = static_cast<int32_t>(std::min<uint32_t>(configured, kChannelCount - 1));
    }
    // A gang with no present channel still runs once, on channel 0.
    if (count == 0) {
        channel = 0;
        count = 1;
    }
    CurrentChannel() = channel;
    r.channelCount = static_cast<uint16_t>(count);
    r.channelsLeft = static_cast<uint16_t>(count);
    return kStepDone;
}

StepResult StepNextChannel() {
    ResultStepState& r = ResultSteps();
    const int32_t current = std::clamp<int32_t>(CurrentChannel(), 0, kChannelCount - 1);
    // Stores the programmer info of the channel just handled in that channel's slot.
    RunChannelProgrammers()[static_cast<size_t>(current)] = RunProgrammer();
    // Only a type 2 run walks on; any other run ends after one channel with the flag at 1.
    if (RunSettings().ProgrammerType != 2) {
        ConditionFlag() = 1;
        return kStepDone;
    }
    if (r.channelsLeft > 0) --r.channelsLeft;
    if (r.channelsLeft > 0) {
        int32_t channels[kChannelCount];
        const int count = GangChannels(channels);
        // Takes the first present channel above the current one, which works because GangChannels
        // lists them in ascending order; flag 0 sends the sequence round again.
        for (int i = 0; i < count; ++i) {
            if (channels[i] > current) {
                CurrentChannel() = channels[i];
                ConditionFlag() = 0;
                return kStepDone;
            }
        }
    }
    // At the end of the walk the flag is 1 and CurrentChannel() is left at 1.
    r.channelsLeft = 0;
    ConditionFlag() = 1;
    CurrentChannel() = 1;
    return kStepDone;
}

// ---- Box address assignment ----------------------------------------------------------

StepResult StepBeginAddressAssignment() {
    ResultStepState& r = ResultSteps();
    for (auto& info : RunChannelProgrammers()) std::memset(&info, 0, sizeof info);
    Sequencer().gangAddressAssignment = 1;
    CurrentChannel() = 0;
    // Address assignment always counts four channels, starting from channel 0.
    r.channelCount = 4;
    r.channelsLeft = 4;
    return kStepDone;
}

StepResult StepNextAssignedAddress() {
    ResultStepState& r = ResultSteps();
    ConditionFlag() = 0;
    if (r.channelsLeft > 0) --r.channelsLeft;
    // Each call moves to the next channel, whether or not the count has run out.
    ++CurrentChannel();
    if (r.channelsLeft == 0) {
        const uint32_t old = RunSettings().GangChannelInSingleType;
        OperationResults& results = Run().results;
        results.gangChannelAssigned = true;
        // The new number keeps old % 4 as its place in the box: new box 2 with old channel 7 gives
        // 2 * 4 + 3 = 11.
        results.gangChannelInSingleType = static_cast<uint32_t>(Run().params.newBoxNumber) * 4 + old % 4;
        CurrentChannel() = 1;
        ConditionFlag() = 1;
    }
    return kStepDone;
}

StepResult StepAssignAddress() {
    if (StepSubState() == 0) {
        PutAssignBoxAddressFrame(Run().params.newBoxNumber);
        return Send();
    }
    return kStepDone;
}


}  // namespace kiv
