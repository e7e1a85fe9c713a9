#include "steps/step_dispatcher.h"

#include "device/current_device.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/encoder_steps.h"
#include "steps/executive_steps.h"
#include "steps/general_steps.h"
#include "steps/midrange_steps.h"
#include "steps/pic18_steps.h"
#include "device/wide_layout.h"
#include "steps/pic24_steps.h"
#include "steps/ram_steps.h"
#include "steps/result_steps.h"
#include "steps/serial_memory_steps.h"
#include "steps/step_helpers.h"
#include "steps/transfer_steps.h"

namespace kiv {

namespace {

bool InRange(uint16_t code, uint16_t lo, uint16_t hi) { return code >= lo && code <= hi; }

const AreaRange& PmRange() { return GeneralSteps().ranges.pm; }
const AreaRange& DmRange() { return GeneralSteps().ranges.dm; }

}  // namespace

bool IsUnbuiltStep(uint16_t code) {
    // The memory steps of the other families, the firmware and environment
    // steps and the standalone steps come with later work.
    return code == 47 || code == 67 || InRange(code, 70, 81) ||
           InRange(code, 100, 103) || InRange(code, 116, 136) || InRange(code, 170, 179) ||
           InRange(code, 229, 231);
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
    if (IsUnbuiltStep(code)) return StepNotAvailable(code);
    SingleWordRequest& single = SingleWord();

    switch (code) {
    case 1: case 2: case 3: case 4: return StepShowStatusAndWait(code);
    case 5: return kStepDone | kStepUserBreak;
    case 6: return StepSetCompareMode(kCompareBlankCheck);
    case 7: return StepSetCompareMode(kCompareVerify);
    case 8: return StepSetCompareMode(kCompareReadOnly);
    case 9: return StepSetCompareMode(kCompareVerify);
    case 10: return StepTestCodeProtectedPic16();
    case 11: return StepTestCodeProtectedPic18();
    case 12: return StepTestCodeProtectedFlashConfig();
    case 14: return StepAskIfNotConnected();
    case 15: return StepAskIfCodeProtected();
    case 16: return StepAskIfNotBlank();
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
    case 27: return StepReportBlankResult();
    case 28: return StepReportVerifyResult();
    case 29: return StepClearErrors();
    case 30: return StepSumErrors();
    case 31: return StepIdentifyProgrammer();
    case 32: return StepSetUpProgrammingMode(false, true);
    case 33: return StepSetUpProgrammingMode(false, false);
    case 34: return StepSetUpProgrammingMode(true, false);
    case 35: case 36: case 37: return StepSetVoltage(code);
    case 38: return StepShutDown();
    case 39: case 219: return StepTransferConfigPic16(1);
    case 40: case 222: return StepReadVerifyConfigPic18();
    case 41: case 225: return StepReadVerifyFlashConfig();
    case 43: return StepChipErasePic16();
    case 44: return StepChipErasePic18();
    case 48: return StepRowErasePic16(PmRange().start, PmRange().end);
    case 49: return StepRowErasePic18(PmRange().start, PmRange().end);
    case 50: return StepResetAddress();
    case 51: return StepRequestSelfTest();
    case 52: return StepReadCalibrationWord();
    case 53: return StepReadConfigCalibrationBits();
    case 54: return StepRestoreCalibrationWord();
    case 55: return StepRestoreConfigCalibrationBits();
    case 56: return StepReadProgrammerSetting(2);
    case 57: return StepReadProgrammerSetting(3);
    case 58: return StepWriteProgrammerSetting(2, CalibrationByte(2));
    case 59: return StepWriteProgrammerSetting(3, CalibrationByte(3));
    case 60: return StepWriteProgrammerSetting(0, CalibrationByte(0));
    case 61: return StepWriteProgrammerSetting(1, CalibrationByte(1));
    case 62: return StepReadProgrammerSetting(0);
    case 63: return StepReadProgrammerSetting(1);
    case 64: return StepWriteEepromByte();
    case 65: return StepReadEepromByte();
    case 66: return StepWriteManufacturerKey();
    case 68: return StepRequestManufacturerKey(1);
    case 69: return StepRequestManufacturerKey(0);
    case 82: return StepSetBusyIndicatorFlag(1);
    case 83: return StepSetBusyIndicatorFlag(0);
    case 84: return StepSetResultIndicatorFlag(1);
    case 85: return StepSetResultIndicatorFlag(0);
    case 86: return StepEraseCalib(single.memoryType, single.offset, single.value);
    case 87: return StepSingleWordRead(single.memoryType, single.offset, &single.result);
    case 88: return StepSingleWordWrite(single.memoryType, single.offset, single.value);
    case 89: case 90: case 91: case 92: return RunTransferStep(code);
    case 93: return StepSendPortableSettings(static_cast<uint8_t>(RunSettings().Environment));
    case 94: return StepSelectFirstChannel();
    case 95: return StepNextChannel();
    case 96: return StepSelectConfiguredChannel();
    case 97: return StepBeginAddressAssignment();
    case 98: return StepNextAssignedAddress();
    case 99: return StepAssignAddress();
    case 104: return StepSetCondition(1);
    case 105: case 184: return StepTestCrcVerify();
    case 106: return StepTestI2cControlByte();
    case 113: case 114: case 115: return StepCheckCalibrationWords(static_cast<uint8_t>(code - 113));
    case 137: return StepWriteRamBuffer();
    case 138: return StepReadRamBuffer();
    case 139: return StepCompareRamBuffer();
    case 140: return StepSendRamUsage();
    case 141: return StepReadStatusBlock();
    case 142: return StepSetSpecialPass(1);
    case 143: return StepSetSpecialPass(0);
    case 145: return StepProgramPmPic16(PmRange().start, PmRange().end);
    case 146: return StepReadVerifyPmPic16(PmRange().start, PmRange().end);
    case 147: return StepStoreReadPmPic16(PmRange().start, PmRange().end);
    case 148: return StepProgramI2cEeprom(PmRange().start, PmRange().end);
    case 149: return StepReadVerifyI2cEeprom(PmRange().start, PmRange().end);
    case 150: return StepStoreReadI2cEeprom(PmRange().start, PmRange().end);
    // The 24-bit family: the main part of program memory up to the tail, then the tail.
    case 154: return StepProgramPmPic24(PmRange().start, ClampPmEndPic24Tail(RunDevice(), PmRange().end), false);
    case 155: return StepReadVerifyPmPic24(PmRange().start, ClampPmEndPic24Tail(RunDevice(), PmRange().end), false);
    case 156: return StepStoreReadPmPic24(PmRange().start, ClampPmEndPic24Tail(RunDevice(), PmRange().end));
    case 157: return StepTestEnhancedProgramming(true);
    case 158: return StepVerifyPmCrcPic24(PmRange().start, ClampPmEndPic24Tail(RunDevice(), PmRange().end), false);
    case 159: return StepReadBackCrcFailure(false);
    case 163: return StepVerifyPmCrcPic24(GetPic24TailStart(RunDevice()), GetPic24TailEnd(RunDevice()), true);
    case 164: return StepReadBackCrcFailure(true);
    case 107: return StepReadDiagnosticData();
    case 109: return StepCheckEnhancedEntry();
    case 110: return StepSendExecutiveSetup();
    case 111: return StepLoadExecutive();
    case 112: return StepVerifyExecutive();
    case 160: return StepProgramPmPic24(GetPic24TailStart(RunDevice()), GetPic24TailEnd(RunDevice()), true);
    case 161: return StepReadVerifyPmPic24(GetPic24TailStart(RunDevice()), GetPic24TailEnd(RunDevice()), true);
    case 162:
        if (!Pic24HasTail(RunDevice())) return kStepDone;
        return StepStoreReadPmPic24(GetPic24TailStart(RunDevice()), GetPic24TailEnd(RunDevice()));
    case 151: return StepProgramPmPic18(PmRange().start, PmRange().end);
    case 152: return StepReadVerifyPmPic18(PmRange().start, PmRange().end);
    case 153: return StepStoreReadPmPic18(PmRange().start, PmRange().end);
    case 165: case 166: case 167: case 168: case 169: return RunTransferStep(code);
    case 180: return StepBeginPmRanges();
    case 181: return StepNextPmRange();
    case 187: return StepTransferIdPic16(0);
    case 188: return StepTransferIdPic16(1);
    case 189: return StepStoreReadIdPic16();
    case 190: return StepTransferIdPic18(0);
    case 191: return StepTransferIdPic18(1);
    case 192: return StepStoreReadIdPic18();
    case 200: return StepTransferDmPic16(0, DmRange().start, DmRange().end);
    case 201: return StepTransferDmPic16(1, DmRange().start, DmRange().end);
    case 202: return StepStoreReadDmPic16(DmRange().start, DmRange().end);
    case 203: return StepProgramDmPic18(DmRange().start, DmRange().end);
    case 204: return StepReadVerifyDmPic18(DmRange().start, DmRange().end);
    case 205: return StepStoreReadDmPic18(DmRange().start, DmRange().end);
    case 209: return StepBeginDmRanges();
    case 210: return StepNextDmRange();
    case 193: return StepProgramIdPic24();
    case 194: return StepReadVerifyIdPic24();
    case 195: return StepStoreReadIdPic24();
    case 206: return StepProgramDmPic24(DmRange().start, DmRange().end);
    case 207: return StepReadVerifyDmPic24(DmRange().start, DmRange().end);
    case 208: return StepStoreReadDmPic24(DmRange().start, DmRange().end);
    case 218: return StepTransferConfigPic16(0);
    case 220: return StepStoreReadConfigPic16();
    case 221: return StepProgramConfigPic18();
    case 223: return StepStoreReadConfigPic18();
    case 224: return StepProgramFlashConfig();
    // Configuration kept in the last program-memory page comes with later work.
    case 226:
        if (Pic24ConfigInFlash(RunDevice())) return StepNotAvailable(code);
        return StepProgramConfigPic24();
    case 42: case 227:
        if (Pic24ConfigInFlash(RunDevice())) return StepNotAvailable(code);
        return StepReadVerifyConfigPic24();
    case 228: return StepStoreReadConfigPic24();
    case 13: return StepTestCodeProtectedPic24();
    case 45: return StepChipErasePic24();
    case 46: return StepRowErasePic24();
    case 108: return StepTestEnhancedProgramming(false);
    default:
        // 0, the labels, and every code outside the table: nothing to do.
        return kStepDone;
    }
}

}  // namespace kiv
