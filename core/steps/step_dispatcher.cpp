#include "steps/step_dispatcher.h"

#include "engine/last_error.h"
#include "engine/library_state.h"
#include "engine/status_lines.h"
#include "link/command_frames.h"
#include "link/link.h"
#include "steps/general_steps.h"
#include "steps/step_helpers.h"

namespace kiv {

namespace {

bool InRange(uint16_t code, uint16_t lo, uint16_t hi) { return code >= lo && code <= hi; }

}  // namespace

bool IsUnbuiltStep(uint16_t code) {
    // The family memory steps, the firmware and environment steps, the result
    // steps and the standalone steps come with later work.
    return InRange(code, 10, 16) || code == 27 || code == 28 || InRange(code, 39, 49) ||
           InRange(code, 52, 55) || InRange(code, 66, 81) || InRange(code, 86, 95) ||
           InRange(code, 97, 103) || InRange(code, 107, 140) || InRange(code, 145, 179) ||
           InRange(code, 187, 195) || InRange(code, 200, 208) || InRange(code, 218, 231);
}

StepResult StepNotAvailable(uint16_t code) {
    // The run ends through the not-allowed path, which sends no shutdown: the
    // target is powered down here first (as the end steps do, not in
    // standalone mode, where the programmer runs the target itself).
    if (StepSubState() == 0 && !IsStandaloneMode()) {
        SetShuttingDownStatus();
        PutShutdownFrame();
        SendFrame();
        ++StepSubState();
        return kStepCallAgain;
    }
    FormatLastErrorText("Not available in this build: step %u", static_cast<unsigned>(code));
    SetLastResult(kResultNotAvailable);
    return kStepDone | kStepNotAllowed;
}

uint16_t RunStep(uint16_t code) {
    if (InRange(code, kJumpFirst, kJumpLast)) return StepJumpToLabel();
    if (IsUnbuiltStep(code)) return StepNotAvailable(code);

    switch (code) {
    case 1: case 2: case 3: case 4: return StepShowStatusAndWait(code);
    case 5: return kStepDone | kStepUserBreak;
    case 6: return StepSetCompareMode(kCompareBlankCheck);
    case 7: return StepSetCompareMode(kCompareVerify);
    case 8: return StepSetCompareMode(kCompareReadOnly);
    case 9: return StepSetCompareMode(kCompareVerify);
    case 17: return StepTestPreference(0x01, false);
    case 18: return StepTestPreference(0x10, true);
    case 19: return StepTestQuietMode();
    case 20: return StepTestOneVerifyPass();
    case 21: return StepTestPreference(0x40, true);
    case 22: return StepCheckDeviceSupport();
    case 23: return StepCheckProgrammerMatch();
    case 24: return StepCheckDatabaseMatch();
    case 25: return StepTestEnvironmentTransferred();
    case 26: return StepTestSecureEnvironment();
    case 29: return StepClearErrors();
    case 30: return StepSumErrors();
    case 31: return StepIdentifyProgrammer();
    case 32: return StepSetUpProgrammingMode(false, true);
    case 33: return StepSetUpProgrammingMode(false, false);
    case 34: return StepSetUpProgrammingMode(true, false);
    case 35: case 36: case 37: return StepSetVoltage(code);
    case 38: return StepShutDown();
    case 50: return StepResetAddress();
    case 51: return StepRequestSelfTest();
    case 56: return StepReadProgrammerSetting(2);
    case 57: return StepReadProgrammerSetting(3);
    case 62: return StepReadProgrammerSetting(0);
    case 63: return StepReadProgrammerSetting(1);
    case 58: return StepWriteProgrammerSetting(2, CalibrationByte(2));
    case 59: return StepWriteProgrammerSetting(3, CalibrationByte(3));
    case 60: return StepWriteProgrammerSetting(0, CalibrationByte(0));
    case 61: return StepWriteProgrammerSetting(1, CalibrationByte(1));
    case 64: return StepWriteEepromByte();
    case 65: return StepReadEepromByte();
    case 82: return StepSetBusyIndicatorFlag(1);
    case 83: return StepSetBusyIndicatorFlag(0);
    case 84: return StepSetResultIndicatorFlag(1);
    case 85: return StepSetResultIndicatorFlag(0);
    case 96: return StepSelectConfiguredChannel();
    case 104: return StepSetCondition(1);
    case 105: case 184: return StepTestCrcVerify();
    case 106: return StepTestI2cControlByte();
    case 141: return StepReadStatusBlock();
    case 142: return StepSetSpecialPass(1);
    case 143: return StepSetSpecialPass(0);
    case 180: return StepBeginPmRanges();
    case 181: return StepNextPmRange();
    case 209: return StepBeginDmRanges();
    case 210: return StepNextDmRange();
    case 182: case 196: case 211: case 232: case 235: return StepSkipIfFlag(1);
    case 183: case 197: case 212: case 233: case 236: return StepSkipIfFlag(0);
    case kCodeEnd: case kCodeEndOfPass: return StepEndScript();
    case kCodeEndWithShutdown: return StepEndScriptWithShutdown();
    default:
        // 0, the labels, and every code outside the table: nothing to do.
        return kStepDone;
    }
}

}  // namespace kiv
