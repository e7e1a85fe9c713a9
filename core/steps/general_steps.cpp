/*
 * The general steps that the operation scripts call again and again, each keeping its progress in
 * StepSubState() and steering the script through ConditionFlag(). Steps that talk to the
 * programmer build a frame, send it, move the sub-state on and return kStepCallAgain; the next
 * call reads the answer and usually ends with kDone. Failures go into the run's result through
 * SetRunResult, and the check steps clear the condition on failure. The range loops and the
 * area-range modes share GeneralSteps(): a begin step swaps the first extra range in for the
 * operation's own, and each next step steps through the rest and puts the own range back after the
 * last.
 */
#include "steps/general_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/family.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/clock.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/status_lines.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {

constexpr StepResult kDone = kStepDone;

// Sends the command frame already built and moves to the next sub-state; the
// next call reads the answer (the sequencer handles a failed link).
StepResult SendAndWait() {
    SendFrame();
    ++StepSubState();
    return kStepCallAgain;
}

// Turns volts into a 16-bit level at 6553.6 units a volt, rounding half up and capping at 65535:
// 5.0 V gives 32768.5, so 32768, and 10 V would be 65536.5, so 65535. Zero, negative and NaN all
// fail the `> 0` test and give 0.
uint16_t VddScale(float volts) {
    if (!(volts > 0.0f)) return 0;
    const double scaled = static_cast<double>(volts) * 6553.6 + 0.5;
    return scaled >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(scaled);
}

const ProgrammerInfo& Info() { return RunProgrammer(); }

// The check steps set the condition to 1 before testing, so a condition of 0 after them means a
// check failed and its result is recorded.
void Fail(int result) {
    SetRunResult(result);
    ConditionFlag() = 0;
}

// One area's range loop: the operation's range, the copy it is restored
// from, the device's extra ranges and the loop's counter.
struct RangeLoop {
    // References into GeneralSteps().ranges, so a loop built afresh on every call still reads and
    // writes the one shared state.
    AreaRange& current;
    AreaRange& saved;
    const AreaRange* ranges;
    uint16_t count;
    uint16_t& counter;
};

// PmLoop and DmLoop bind the same loop shape to the program-memory or the data-memory fields.
RangeLoop PmLoop() {
    RangeLoopState& r = GeneralSteps().ranges;
    return {r.pm, r.savedPm, r.pmRanges, r.pmRangeCount, r.pmCounter};
}

RangeLoop DmLoop() {
    RangeLoopState& r = GeneralSteps().ranges;
    return {r.dm, r.savedDm, r.dmRanges, r.dmRangeCount, r.dmCounter};
}

// With a count of 0 or 1 the operation's own range stays in place; only a count above 1 swaps in
// the first extra range.
StepResult BeginRanges(const RangeLoop& loop) {
    loop.saved = loop.current;
    if (loop.count > 1) loop.current = loop.ranges[0];
    loop.counter = 0;
    return kDone;
}

// The next extra range, or, after the last, the operation's own range back
// and the condition set to end the loop.
StepResult NextRange(const RangeLoop& loop) {
    // With 3 ranges: the begin step set ranges[0]; the next calls set ranges[1] and ranges[2] with
    // condition 0, and the third restores the saved range with condition 1. With a count of 0 or
    // 1, the first call already restores and ends the loop.
    ConditionFlag() = 0;
    ++loop.counter;
    if (loop.counter < loop.count) {
        // A counter at or past kMaxExtraRanges keeps the range it had, so the array is never read
        // past its end.
        if (loop.counter < kMaxExtraRanges) loop.current = loop.ranges[loop.counter];
        return kDone;
    }
    loop.current = loop.saved;
    ConditionFlag() = 1;
    return kDone;
}

// Steps that send one frame, built by `put`, and are done with its answer.
template <typename Put>
StepResult SendOnce(Put put) {
    // Any call after the first is the answer's call and ends the step without reading the reply.
    if (StepSubState() != 0) return kDone;
    put();
    return SendAndWait();
}

}  // namespace

GeneralStepState& GeneralSteps() { return StepsRun().general; }

// The index is masked to 0..3, so 5 names setting byte 1.
uint8_t& CalibrationByte(uint8_t settingIndex) { return RunProgrammerSettingBytes()[settingIndex & 0x03]; }

// ---- Simple tests -----------------------------------------------------------------

StepResult StepSetCompareMode(uint8_t mode) {
    StepHelpers().compareMode = mode;
    return kDone;
}

StepResult StepTestPreference(uint16_t bit, bool needsEepgdCfgs) {
    uint8_t cond = (RunSettings().Preferences & bit) ? 1 : 0;
    // A true preference still gives 0 when the caller needs it and the low byte of bNoEepgdCfgs is
    // 0.
    if (needsEepgdCfgs && (RunDevice().bNoEepgdCfgs & 0xFF) == 0) cond = 0;
    return StepSetCondition(cond);
}

StepResult StepTestQuietMode() { return StepSetCondition(Run().quiet ? 1 : 0); }

StepResult StepTestOneVerifyPass() {
    const KivSettings& s = RunSettings();
    // One verify pass suffices when the minimum and maximum Vdd scale to the same level, or when
    // the target powers itself.
    return StepSetCondition((VddScale(s.VddMin) == VddScale(s.VddMax) || s.PowerFromTarget) ? 1 : 0);
}

StepResult StepTestEnvironmentTransferred() {
    const uint8_t transferred = GeneralSteps().environmentTransferred ? 1 : 0;
    // Reading the flag clears it: a second test reports 0 until something sets it again.
    GeneralSteps().environmentTransferred = 0;
    return StepSetCondition(transferred);
}

StepResult StepTestSecureEnvironment() {
    ConditionFlag() = 0;
    // The environment's secure marker: its two bytes of the identify record.
    const ProgrammerInfo& info = Info();
    // While a secure transfer is running, the marker does not fail the step.
    if (!GeneralSteps().secureTransferRunning && info.settings78[0] != 0 && info.settings78[1] == 3) {
        SetRunResult(kResultSecureEnvironmentPresent);
        ConditionFlag() = 1;
    }
    return kDone;
}

StepResult StepTestCrcVerify() { return StepSetCondition(GeneralSteps().crcVerifyFlag ? 1 : 0); }

StepResult StepTestI2cControlByte() { return StepSetCondition(RunDevice().I2cContByte != 0x50 ? 1 : 0); }

StepResult StepSetCondition(uint8_t value) {
    ConditionFlag() = value;
    return kDone;
}

// ---- Device-support checks --------------------------------------------------------

bool IsProgrammerMismatch() {
    const uint32_t selected = RunSettings().ProgrammerType;
    const uint8_t detected = Info().detectedType;
    // Selected type 3 is accepted with detected type 2; any other pair must match exactly.
    if (selected == 3 && detected == 2) return false;
    return selected != detected;
}

StepResult StepCheckDeviceSupport() {
    const ProgrammerInfo& info = Info();
    const DeviceRecord& d = RunDevice();
    // The first failing check wins: it records its result, clears the condition, and the later
    // checks are not reached.
    ConditionFlag() = 1;
    if (IsProgrammerMismatch()) Fail(kResultProgrammerMismatch);
    else if (info.firmwareInvalid) Fail(kResultInvalidFirmware);
    else if (d.FirmMin >= 0x0A00 && !info.secondGeneration) Fail(kResultKiv2Required);
    else if (info.secondGeneration && info.versionWord < d.FirmKiv2Min) Fail(kResultFirmwareTooOld);
    else if (info.versionWord < d.FirmMin) Fail(kResultFirmwareTooOld);
    else if (d.KivSubReq && !info.optionTypeBit1) Fail(kResultNoSubPcb);
    else if (FamilyOf(d).typedLayout && RunLayout().programmerRowErase && (RunSettings().Preferences & 0x40) &&
             info.versionWord < 0x0B0C)
        Fail(kResultRowEraseNotSupported);
    return kDone;
}

StepResult StepCheckProgrammerMatch() {
    ConditionFlag() = 1;
    if (IsProgrammerMismatch()) Fail(kResultProgrammerMismatch);
    return kDone;
}

StepResult StepCheckDatabaseMatch() {
    const ProgrammerInfo& info = Info();
    ConditionFlag() = 1;
    // Only a version-data pair of 1 and 1 passes.
    if (!(info.versionData[0] == 1 && info.versionData[1] == 1)) Fail(kResultPcFirmwareDatabaseMismatch);
    return kDone;
}

// ---- Error counting -----------------------------------------------------------------

StepResult StepClearErrors() {
    ConditionFlag() = 0;
    ClearErrorCounters();
    return kDone;
}

StepResult StepSumErrors() { return StepSetCondition(SumErrorCounters() ? 1 : 0); }

// ---- Identification -----------------------------------------------------------------

namespace {

// The identify request in the slow or the fast link mode; no programmer
// counts as present until its answer says so.
StepResult SendIdentify(bool fast) {
    StartLinkMode(fast);
    RunProgrammer().present = 0;
    PutIdentifyFrame();
    return SendAndWait();
}

// Decodes the identify answer, keeps the link mode that got it and ends the mode search.
void TakeIdentifyReply() {
    DecodeIdentifyReply();
    SaveLinkMode();
    StopLinkModeSearch();
    // The memory reads go in checksum mode 1 where the programmer takes it.
    if (Info().present && !Info().firmwareInvalid) LearnPlainSum();
}

}  // namespace

// Sub-states: 0 sends the slow identify; 1 reads it and, if any channel uses the fast link, asks
// for speed 3; 2 and 3 identify again in the fast mode; 4 sends the indicators frame for a
// second-generation programmer outside standalone and information-only runs.
StepResult StepIdentifyProgrammer() {
    LinkState& link = Link();
    switch (StepSubState()) {
    case 0:
        ConditionFlag() = 0;
        // A channel outside 0..kChannelCount-1 is pulled to the nearest end, a negative one to 0.
        link.currentChannel = static_cast<uint8_t>(std::clamp(CurrentChannel(), 0, kChannelCount - 1));
        link.addressAssignment = Sequencer().gangAddressAssignment != 0;
        SetLinkByte();
        return SendIdentify(false);
    case 1:
        TakeIdentifyReply();
        SetIdleDtr();
        // A programmer with invalid firmware ends here with condition 1, before any speed change.
        if (Info().firmwareInvalid) {
            ConditionFlag() = 1;
            return kDone;
        }
        if (AnyChannelUsesFastLink()) {
            PutSetLinkSpeedFrame(3);
            return SendAndWait();
        }
        // Without a fast link, the speed change and the second identify are skipped.
        StepSubState() = 4;
        return kStepCallAgain;
    case 2:
        SleepMs(5);
        return SendIdentify(true);
    case 3:
        TakeIdentifyReply();
        StepSubState() = 4;
        return kStepCallAgain;
    case 4:
        if (!Info().secondGeneration || IsStandaloneMode() || Run().params.informationOnly) return kDone;
        SetBusyIndicators(false);
        PutIndicatorsFrame();
        return SendAndWait();
    default:
        return kDone;
    }
}

// ---- Set-up, voltages, shutdown, address ---------------------------------------------

StepResult StepSetUpProgrammingMode(bool a, bool b) {
    // Device flags, target options and mode parameters go in that order, one per call; the call
    // after the third answer ends the step.
    switch (StepSubState()) {
    case 0:
        PutDeviceFlagsFrame(a, 0);
        return SendAndWait();
    case 1:
        PutTargetOptionsFrame(false, b);
        return SendAndWait();
    case 2:
        PutModeParametersFrame(false, 0);
        return SendAndWait();
    default:
        return kDone;
    }
}

StepResult StepSetVoltage(uint16_t code) {
    const KivSettings& s = RunSettings();
    const DeviceRecord& d = RunDevice();
    // Code 36 picks VddMin and 37 VddMax; other codes use the device's default, unless preference
    // 0x20, the option bit and bNoEepgdCfgs together ask for VddMax.
    if (StepSubState() == 0) {
        uint16_t level = VddScale(d.VddDef);
        if (code == 36) level = VddScale(s.VddMin);
        else if (code == 37) level = VddScale(s.VddMax);
        else if ((s.Preferences & 0x20) && Info().optionTypeBit1 && d.bNoEepgdCfgs != 0)
            level = VddScale(s.VddMax);
        GeneralSteps().sentVdd = level;
        PutSetVoltagesFrame(level);
        return SendAndWait();
    }
    const uint16_t sent = GeneralSteps().sentVdd;
    uint16_t& remembered = StepsKept().rememberedVdd;
    // More than a volt lower than before: let the target discharge first.
    if (static_cast<int32_t>(sent) < static_cast<int32_t>(remembered) - kVddUnitsPerVolt) SleepMs(kDischargePauseMs);
    remembered = sent;
    return kDone;
}

StepResult StepShutDown() {
    return SendOnce([] {
        SetShuttingDownStatus();
        PutShutdownFrame();
    });
}

StepResult StepResetAddress() {
    return SendOnce([] { PutSetAddressFrame(0); });
}

// ---- Setting bytes ---------------------------------------------------------------------

StepResult StepReadProgrammerSetting(uint8_t index) {
    if (StepSubState() == 0) {
        PutReadSettingByteFrame(index);
        return SendAndWait();
    }
    // The low byte of the reply's first word is stored at the setting index that was read.
    RunProgrammerSettingBytes()[index] = static_cast<uint8_t>(GetReplyWord(0));
    return kDone;
}

StepResult StepWriteProgrammerSetting(uint8_t index, uint8_t value) {
    return SendOnce([&] { PutWriteSettingByteFrame(index, value); });
}

namespace {
// The programmer keeps the user's serial-EEPROM bytes at setting indexes 32..95.
bool EepromIndex(uint8_t* index) {
    // Offsets 0..63 map to indexes 32..95 (offset 10 gives 42); a refusal records its result, and
    // the step ends without sending.
    const uint16_t at = static_cast<uint16_t>(Run().params.eepromOffset + 32u);
    if (at < 32 || at > 95) {
        SetRunResult(kResultEepromAddressOutOfRange);
        return false;
    }
    *index = static_cast<uint8_t>(at);
    return true;
}
}  // namespace

StepResult StepWriteEepromByte() {
    uint8_t index = 0;
    // The index is only checked on the first call; on the answer's call it stays 0, but SendOnce
    // no longer uses it then.
    if (StepSubState() == 0 && !EepromIndex(&index)) return kDone;
    return StepWriteProgrammerSetting(index, Run().params.eepromValue);
}

StepResult StepReadEepromByte() {
    uint8_t index = 0;
    // Checked on every call, since the answer's call stores into, and copies out of, the byte at
    // this index.
    if (!EepromIndex(&index)) return kDone;
    const StepResult r = StepReadProgrammerSetting(index);
    if (r == kDone) Run().results.eepromValue = RunProgrammerSettingBytes()[index];
    return r;
}

StepResult StepSetBusyIndicatorFlag(uint8_t on) {
    StepHelpers().busyIndicatorFlag = on;
    return kDone;
}

StepResult StepSetResultIndicatorFlag(uint8_t on) {
    StepHelpers().resultIndicatorFlag = on;
    return kDone;
}

StepResult StepSetSpecialPass(uint8_t on) {
    GeneralSteps().specialPass = on;
    return kDone;
}

// ---- Range loops -------------------------------------------------------------------------

StepResult StepBeginPmRanges() { return BeginRanges(PmLoop()); }

StepResult StepNextPmRange() { return NextRange(PmLoop()); }

StepResult StepBeginDmRanges() {
    if (RunDevice().DmSize == 0) return kDone;
    return BeginRanges(DmLoop());
}

StepResult StepNextDmRange() {
    // A part without data memory runs the loop's body once.
    if (RunDevice().DmSize == 0) return StepSetCondition(1);
    return NextRange(DmLoop());
}

// ---- Result-family steps of the connection operations -------------------------------------

StepResult StepShowStatusAndWait(uint16_t code) {
    // Pause by code: 1 waits 800 ms, 2 and 3 wait 2000 ms, 4 waits 400 ms; codes outside 1..4 do
    // nothing.
    static constexpr uint16_t kPauseMs[5] = {0, 800, 2000, 2000, 400};
    if (code < 1 || code > 4) return kDone;
    if (StepSubState() == 0) {
        switch (code) {
        case 1: SetCommunicatingStatus(); break;
        case 2: SetWaitOnlyStatus(); break;
        case 3: SetRestartingStatus(); break;
        default: SetAssignAddressStatus(); break;
        }
        ++StepSubState();
        // The first call only sets the status and returns so that the lines are shown; the pause
        // comes on the next call.
        return kStepLinesShow;
    }
    SleepMs(kPauseMs[code]);
    return kDone;
}

StepResult StepRequestSelfTest() {
    // Settings without self-test end the step at once; the test is made only before sending.
    if (StepSubState() == 0 && !RunSettings().SelfTest) return kDone;
    return SendOnce([] { PutTargetOptionsFrame(true, false); });
}

StepResult StepSelectConfiguredChannel() {
    const KivSettings& s = RunSettings();
    // Programmer type 3 takes its channel from the low 6 bits of the gang setting; every other
    // type uses channel 1.
    CurrentChannel() = s.ProgrammerType == 3 ? static_cast<int32_t>(s.GangChannelInSingleType & 0x3F) : 1;
    return kDone;
}

StepResult StepReadStatusBlock() {
    RawCommandRequest& q = Run().params.raw;
    OperationResults& answer = Run().results;
    if (StepSubState() == 0) {
        // Stays 255 unless the answer's call runs.
        answer.rawStatus = 255;
        // The frame copies the block at once; the executive's own buffer stays.
        FrameBuffers& b = Frames();
        const ImageSpan executive = b.peCommand;
        b.peCommand = ImageSpan{q.block, sizeof q.block};
        // The request's length is capped at the block's size.
        PutPeCommandFrame(std::min<int>(q.length, sizeof q.block));
        b.peCommand = executive;
        return SendAndWait();
    }
    answer.rawStatus = GetReplyByte(0, 0);
    for (uint8_t i = 0; i < sizeof answer.rawReply; ++i) answer.rawReply[i] = GetReplyByte(1, i);
    return kDone;
}

// ---- Area-range modes ------------------------------------------------------------------------

void GetSecureBufferRange(uint8_t area, uint32_t unitBytes, uint32_t lastBack, uint32_t* start, uint32_t* end) {
    // Example: a 100-byte buffer with 2 bytes a unit and lastBack 1 gives 50 units, so 0..49; a
    // buffer shorter than lastBack units gives 0..0.
    if (GetAreaRangeMode(area) != kAreaBufferOnly) return;
    const uint32_t units = GeneralSteps().secure.length / unitBytes;
    *start = 0;
    *end = units >= lastBack ? units - lastBack : 0;
}

int CheckRowEraseRange(uint32_t start, uint32_t end, uint32_t wordStep) {
    const uint32_t row = RunDevice().tlRowEraseSize;
    if (row == 0) return kResultRowEraseNotSupported;
    // Example with rows of 32 units and wordStep 2: 0..62 passes, since 62 + 2 is a multiple of
    // 32, and covers 2 rows; 0..60 is refused.
    if (end < start || start % row != 0 || (end + wordStep) % row != 0) return kResultInvalidRowEraseRange;
    // Refuses a range that covers no whole row.
    if ((end - start + wordStep) / row == 0) return kResultInvalidRowEraseRange;
    return 0;
}

uint8_t GetAreaRangeMode(uint8_t area) {
    const GeneralStepState& g = GeneralSteps();
    // The secure buffer counts only when it is enabled, non-empty and set for this area.
    const bool buffer = g.secure.enabled && g.secure.length != 0 && g.secure.area == area;
    if (buffer) {
        // In the special pass, a kind-1 buffer is programmed alone and any other buffer's area is
        // skipped; without a buffer the special pass skips the area.
        if (g.specialPass) return g.secure.kind == 1 ? kAreaBufferOnly : kAreaSkip;
        return kAreaNormalOutsideBuffer;
    }
    return g.specialPass ? kAreaSkip : kAreaNormal;
}

bool IsAreaSkipped(uint8_t area) { return GetAreaRangeMode(area) == kAreaSkip; }

void CopySegmentsToRequest(const MemorySegments& pm, const MemorySegments& dm) {
    // The counts are capped at kMaxSegments, but every slot is copied, those past the count
    // included; the loops read only up to the count.
    static_assert(kMaxExtraRanges >= kMaxSegments, "every segment has a place in the steps' block");
    RangeLoopState& r = GeneralSteps().ranges;
    r.pmRangeCount = std::min<uint16_t>(pm.count, kMaxSegments);
    for (int i = 0; i < kMaxSegments; ++i) r.pmRanges[i] = {pm.starts[i], pm.ends[i]};
    r.dmRangeCount = std::min<uint16_t>(dm.count, kMaxSegments);
    for (int i = 0; i < kMaxSegments; ++i) r.dmRanges[i] = {dm.starts[i], dm.ends[i]};
}


}  // namespace kiv
