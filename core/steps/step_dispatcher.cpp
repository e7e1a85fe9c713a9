#include "steps/step_dispatcher.h"

#include "device/current_device.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/encoder_steps.h"
#include "steps/executive_steps.h"
#include "steps/firmware_steps.h"
#include "steps/general_steps.h"
#include "steps/midrange_steps.h"
#include "steps/pic18_steps.h"
#include "device/wide_layout.h"
#include "steps/pic24_steps.h"
#include "device/pic32_layout.h"
#include "steps/pic32_steps.h"
#include "steps/ram_steps.h"
#include "steps/result_steps.h"
#include "steps/serial_memory_steps.h"
#include "steps/standalone_steps.h"
#include "steps/step_helpers.h"
#include "steps/transfer_steps.h"

namespace kiv {

namespace {

const AreaRange& PmRange() { return GeneralSteps().ranges.pm; }
const AreaRange& DmRange() { return GeneralSteps().ranges.dm; }

}  // namespace

uint16_t RunStep(uint16_t code) {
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
    // No configuration key gives a boot-mode byte and no script sends 67: 0.
    case 67: return StepEnterBootMode(0);
    case 68: return StepRequestManufacturerKey(1);
    case 69: return StepRequestManufacturerKey(0);
    case 70: return StepTestOptionsPresent();
    case 71: return StepLeaveBoot(true);
    case 72: return StepLeaveBoot(false);
    case 73: return StepDownloadFirmware(32, 6143);
    case 74: return StepStashFirmwareHeader(true);
    case 75: return StepStashFirmwareHeader(false);
    case 76: return StepDownloadFirmware(32, 39);
    case 77: return StepReadBackFirmware(32, 6143);
    case 78: return StepCompareFirmware(32, 6143);
    case 79: return StepDownloadFirmwareBytes(2048, 0x1FFFE);
    case 80: return StepReadBackFirmwareBytes(2048, 0x1FFFE);
    case 81: return StepCompareFirmwareBytes(2048, 0x1FFFE);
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
    case 116: return StepEnterStandaloneMode(true);
    case 117: return StepEnterStandaloneMode(false);
    case 118: return StepClearStandaloneResult();
    case 119: return StepWaitChannelStatus(false);
    case 120: return StepSendChannelSerialNumber();
    case 121: return StepSendStandaloneControl(1, 0);
    case 122: return StepTestUserBreak();
    case 123: return StepSendStandaloneControl(0, 0);
    case 124: return StepTestStandaloneStarted();
    case 125: return kStepDone;
    case 126: return StepReadStandaloneResult();
    case 127: return StepShowStandaloneStatus(false);
    case 128: return StepShowStandaloneStatus(true);
    case 129: return StepTestStandaloneFinished();
    case 130: return StepReportStandaloneResult(false);
    case 131: return StepReportStandaloneResult(true);
    case 132: return StepSendStandaloneControl(2, 0);
    case 133: return StepTestStartOnlyRun();
    case 134: return StepClearNoEnvironmentResult();
    case 135: return StepReadChannelStatus();
    case 136: return StepWaitChannelStatus(true);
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
    case 226:
        if (Pic24ConfigInFlash(RunDevice())) return StepProgramFlashConfigPic24();
        return StepProgramConfigPic24();
    case 42: case 227:
        if (Pic24ConfigInFlash(RunDevice())) return StepReadVerifyFlashConfigPic24();
        return StepReadVerifyConfigPic24();
    case 228: return StepStoreReadConfigPic24();
    case 13: return StepTestCodeProtectedPic24();
    case 45: return StepChipErasePic24();
    case 46: return StepRowErasePic24();
    case 108: return StepTestEnhancedProgramming(false);
    // The 32-bit family: the executive, then the main part of program memory, the tail
    // (boot) part up to the configuration page, and that page.
    case 47: return StepChipErasePic32();
    case 100: return StepCheckPic32Status(1, 71);
    case 101: return StepCheckPic32Status(2, 72);
    case 102: return StepLoadPic32Executive();
    case 103: return StepCheckPic32Executive();
    case 170: return StepProgramPmPic32(PmRange().start, ClampPmEndPic32Main(RunDevice(), PmRange().end), false);
    case 171: return StepReadVerifyPmPic32(PmRange().start, ClampPmEndPic32Main(RunDevice(), PmRange().end), false);
    case 172: return StepStoreReadPmPic32(PmRange().start, ClampPmEndPic32Main(RunDevice(), PmRange().end));
    case 173: return StepVerifyPmCrcPic32(PmRange().start, ClampPmEndPic32Main(RunDevice(), PmRange().end), false);
    case 174: return StepReadBackCrcFailurePic32(false);
    case 175: return StepProgramPmPic32(GetPic32TailStart(RunDevice()), GetPic32TailEnd(RunDevice()), true);
    case 176: return StepReadVerifyPmPic32(GetPic32TailStart(RunDevice()), GetPic32TailEnd(RunDevice()), true);
    case 177:
        if (!Pic32HasTail(RunDevice())) return kStepDone;
        return StepStoreReadPmPic32(GetPic32TailStart(RunDevice()), GetPic32TailEnd(RunDevice()));
    case 178: return StepVerifyPmCrcPic32(GetPic32TailStart(RunDevice()), GetPic32TailEnd(RunDevice()), true);
    case 179: return StepReadBackCrcFailurePic32(true);
    case 229: return StepProgramConfigPic32();
    case 230: return StepReadVerifyConfigPic32();
    case 231: return StepStoreReadConfigPic32();
    default:
        // 0, the labels, and every code outside the table: nothing to do.
        return kStepDone;
    }
}

}  // namespace kiv
