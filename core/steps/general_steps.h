// The general steps of the operation scripts: identification, programming-mode
// set-up, voltages, shutdown, setting bytes, condition tests, device-support
// checks, error counting, the range loops and the area-range modes; and the
// few result-family steps that the connection operations need (timed status,
// self-test request, configured channel, raw status request).
//
// Steps that talk to the programmer send one frame per call: the call that
// sends advances the sub-state and returns 0, the next call reads the reply.
#pragma once
#include <cstdint>

#include "device/current_device.h"
#include "steps/state/general_state.h"
#include "steps/step_types.h"

namespace kiv {

GeneralStepState& GeneralSteps();

// Units of the remembered Vdd level a volt: a drop by more than this waits
// for the target to discharge.
constexpr uint16_t kVddUnitsPerVolt = 2481;
constexpr uint16_t kDischargePauseMs = 500;

// The programmer's calibration bytes mirror its setting bytes 0..3.
uint8_t& CalibrationByte(uint8_t settingIndex);

// ---- Steps ---------------------------------------------------------------
StepResult StepSetCompareMode(uint8_t mode);
StepResult StepTestPreference(uint16_t bit, bool needsEepgdCfgs);
StepResult StepTestQuietMode();
StepResult StepTestOneVerifyPass();
StepResult StepTestEnvironmentTransferred();
StepResult StepTestSecureEnvironment();
StepResult StepTestCrcVerify();
StepResult StepTestI2cControlByte();
StepResult StepSetCondition(uint8_t value);

bool IsProgrammerMismatch();
StepResult StepCheckDeviceSupport();
StepResult StepCheckProgrammerMatch();
StepResult StepCheckDatabaseMatch();

StepResult StepClearErrors();
StepResult StepSumErrors();

StepResult StepIdentifyProgrammer();
StepResult StepSetUpProgrammingMode(bool a, bool b);
StepResult StepSetVoltage(uint16_t code);
StepResult StepShutDown();
StepResult StepResetAddress();
StepResult StepReadProgrammerSetting(uint8_t index);
StepResult StepWriteProgrammerSetting(uint8_t index, uint8_t value);
StepResult StepWriteEepromByte();
StepResult StepReadEepromByte();
StepResult StepSetBusyIndicatorFlag(uint8_t on);
StepResult StepSetResultIndicatorFlag(uint8_t on);
StepResult StepSetSpecialPass(uint8_t on);

StepResult StepBeginPmRanges();
StepResult StepNextPmRange();
StepResult StepBeginDmRanges();
StepResult StepNextDmRange();

// Result-family steps the connection operations use.
StepResult StepShowStatusAndWait(uint16_t code);
StepResult StepRequestSelfTest();
StepResult StepSelectConfiguredChannel();
StepResult StepReadStatusBlock();

// ---- Area-range modes (area 0 program memory, 1 data memory) --------------
enum AreaRangeMode : uint8_t {
    kAreaNormal = 0,
    kAreaSkip = 1,
    kAreaNormalOutsideBuffer = 2,
    kAreaBufferOnly = 3,
};
uint8_t GetAreaRangeMode(uint8_t area);
bool IsAreaSkipped(uint8_t area);
// While only the secure buffer of the area is programmed: the range from 0
// to the buffer's last unit, `unitBytes` buffer bytes a cursor unit and the
// last unit starting `lastBack` units before the buffer's end. Otherwise the
// range is left as it is.
void GetSecureBufferRange(uint8_t area, uint32_t unitBytes, uint32_t lastBack, uint32_t* start, uint32_t* end);
// A row-erase range of whole rows (result 0, or the refusal's result), the
// end naming the first cursor unit of the last word, `wordStep` units a word.
// The data memory's secure-buffer range, a byte a unit.
inline void GetSecureDmRange(uint32_t* start, uint32_t* end) { GetSecureBufferRange(1, 1, 1, start, end); }
int CheckRowEraseRange(uint32_t start, uint32_t end, uint32_t wordStep);

// Copies both segment sets into the range block the memory steps read (a
// count of 0 or 1 means the operation's range only); the runner hands them
// over as the device's ranges hold them when the run starts.
void CopySegmentsToRequest(const MemorySegments& pm, const MemorySegments& dm);

}  // namespace kiv
