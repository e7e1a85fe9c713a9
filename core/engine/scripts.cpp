// The scripts as constant data. Each list is a run of steps (by their names
// in the step table), jumps to labels, labels and ends, closed by the end
// mark EndWithShutdown. A skip passes over the entry after it, mostly a jump:
// SkipIfSet, Jump(n) goes to Label(n) unless the condition flag is set.
#include "engine/scripts.h"

#include <algorithm>
#include <iterator>

#include "device/family.h"
#include "engine/family_table.h"
#include "engine/run_snapshot.h"
#include "steps/step_table.h"

namespace kiv {
namespace {

using namespace step;

// default (op 4 and above 32)
constexpr uint16_t kScriptDefault[] = {
    SelectConfiguredChannel, BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer,
    RequestSelfTest, ReadProgrammerSetting0, ReadProgrammerSetting1, ShowConnecting, End,
    EndWithShutdown,
};

// 0 PIC32. The compare mode is set to verify (SetCompareVerify) first, as for the other
// wide families: nothing else in the script sets it, and the configuration
// verify after programming would compare with the blank value a blank check
// run before left.
constexpr uint16_t kScriptProgramPic32[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetCondition, SkipIfSet, Jump(9), SetVddProgram, ResetAddress, CheckPic32Status1, SkipIfClear,
    Jump(9), TestBulkErase, SkipIfClear, ChipErasePic32, IdentifyProgrammer, ShutDown,
    IdentifyProgrammer, ResetAddress, IdentifyProgrammer, CheckPic32Status2, SkipIfClear, Jump(9),
    LoadPic32Executive, CheckPic32Executive, SkipIfClear, Jump(9), SetVddProgram, BeginPmRanges,
    Label(121), ProgramPmPic32, NextPmRange, SkipIfSetPm, Jump(121), ProgramPmTailPic32,
    SetUpProgrammingMode00, ProgramConfigPic32, SetUpProgrammingMode01, ClearErrors,
    SetVddVerifyMin, Jump(123), Jump(12),
    Label(123), BeginPmRanges,
    Label(124), VerifyPmCrcPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfClearPm, Jump(112),
    NextPmRange, SkipIfSetPm, Jump(124), Jump(117),
    Label(112), ReadBackCrcFailurePic32, Jump(1),
    Label(117), VerifyPmCrcTailPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfSetPm,
    Jump(12), ReadBackCrcFailureTailPic32, Jump(1),
    Label(12), SetUpProgrammingMode00, ReadVerifyConfigPic32, SetUpProgrammingMode01, SumErrors,
    SkipIfClear, Jump(5), TestOneVerifyPass, SkipIfClear, Jump(5), SetVddVerifyMax, Jump(125),
    Jump(14),
    Label(125), BeginPmRanges,
    Label(126), VerifyPmCrcPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfClearPm, Jump(114),
    NextPmRange, SkipIfSetPm, Jump(126), Jump(118),
    Label(114), ReadBackCrcFailurePic32, Jump(1),
    Label(118), VerifyPmCrcTailPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfSetPm,
    Jump(14), ReadBackCrcFailureTailPic32, Jump(1),
    Label(14), SetUpProgrammingMode00, ReadVerifyConfigPic32, SetUpProgrammingMode01,
    Label(5), BeginSpecialPass, SetVddProgram, ProgramPmPic32, ReadVerifyPmPic32,
    ProgramPmTailPic32, ReadVerifyPmTailPic32, EndSpecialPass,
    Label(1), ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 0 PIC24/dsPIC. The compare mode is set to verify (SetCompareVerify) first, as for PIC18:
// without the blank check before programming the verify after programming
// would compare with the blank value a blank check run before left.
constexpr uint16_t kScriptProgramPic24[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    TestEnhancedProgramming, SkipIfSet, Jump(13), SetUpProgrammingMode00, SetVddProgram,
    CheckEnhancedEntry, SkipIfSet, Jump(9), ReadDiagnosticData, SkipIfClear, Jump(9),
    Label(13), SetUpProgrammingMode01, SetVddProgram, TestBulkErase, SkipIfClear, ChipErasePic24,
    TestRowErase, SkipIfClear, RowErasePic24, TestQuietMode, SkipIfClear, Jump(1), SetVddProgram,
    ReadConfigForTestPic24, TestCodeProtectedPic24, SkipIfSet, Jump(1), ShutDown, AskIfNotConnected,
    SkipIfSet, Jump(2), ShutDown, AskIfCodeProtected, SkipIfClear, ChipErasePic24,
    Label(1), TestEnhancedProgramming, SkipIfSet, Jump(12), SetUpProgrammingMode00, SetVddProgram,
    ShutDown, SendExecutiveSetup, LoadExecutive, VerifyExecutive, SkipIfClear, Jump(9),
    Label(12), SetUpProgrammingMode01, TestQuietMode, SkipIfClear, Jump(10), TestBlankCheckFirst,
    SkipIfSet, Jump(7), SetCompareBlankCheck, ShutDown, SetVddVerifyMin, ClearErrors,
    ReadVerifyPmPic24, ReadVerifyPmTailPic24, ReadVerifyIdPic24, ReadVerifyDmPic24,
    ReadVerifyConfigPic24, SetCompareVerify, SumErrors, SkipIfSet, Jump(4), ShutDown, AskIfNotBlank,
    SkipIfSet, Jump(3),
    Label(7),
    Label(4),
    Label(10), ShutDown, SetVddProgram, BeginPmRanges,
    Label(121), ProgramPmPic24, NextPmRange, SkipIfSetPm, Jump(121), ProgramPmTailPic24,
    ProgramIdPic24, BeginDmRanges,
    Label(322), ProgramDmPic24, NextDmRange, SkipIfSetDm, Jump(322), ShutDown, SetVddVerifyMin,
    ClearErrors, TestEnhancedProgrammingWithExecutive, SkipIfClearPm, Jump(116), BeginPmRanges,
    Label(123), ReadVerifyPmPic24, NextPmRange, SkipIfSetPm, Jump(123), ReadVerifyPmTailPic24,
    Jump(16),
    Label(116), BeginPmRanges,
    Label(124), VerifyPmCrcPic24, TestCrcVerifyPm, SkipIfClearPm, Jump(112), NextPmRange,
    SkipIfSetPm, Jump(124), VerifyPmCrcTailPic24, TestCrcVerifyPm, SkipIfClearPm, Jump(115),
    Jump(16),
    Label(112), ReadBackCrcFailurePic24, ReadVerifyConfigPic24, Jump(6),
    Label(115), ReadBackCrcFailureTailPic24, ReadVerifyConfigPic24, Jump(6),
    Label(16), ReadVerifyIdPic24, BeginDmRanges,
    Label(325), ReadVerifyDmPic24, NextDmRange, SkipIfSetDm, Jump(325), SumErrors, SkipIfClear,
    Jump(5), TestOneVerifyPass, SkipIfClear, Jump(5), ShutDown, SetVddVerifyMax, BeginPmRanges,
    Label(126), ReadVerifyPmPic24, NextPmRange, SkipIfSetPm, Jump(126), ReadVerifyPmTailPic24,
    ReadVerifyIdPic24, BeginDmRanges,
    Label(327), ReadVerifyDmPic24, NextDmRange, SkipIfSetDm, Jump(327),
    Label(5), BeginSpecialPass, SetVddProgram, ProgramPmPic24, ReadVerifyPmPic24,
    ProgramPmTailPic24, ReadVerifyPmTailPic24, ProgramDmPic24, ReadVerifyDmPic24, EndSpecialPass,
    ShutDown, SetUpProgrammingMode00, SetVddProgram, ProgramConfigPic24, SetVddVerifyMin,
    ReadVerifyConfigPic24, SkipIfClear, Jump(6), TestOneVerifyPass, SkipIfClear, Jump(6),
    SetVddVerifyMax, ReadVerifyConfigPic24,
    Label(6), TestCodeProtectedPic24, ReportVerifyResult, Jump(9),
    Label(2),
    Label(3), UserBreak,
    Label(9), EndWithShutdown,
};

// 0 PIC18. The compare mode is set to verify (SetCompareVerify) before anything reads:
// without the blank check before programming nothing else would set it,
// and the verify after programming would compare with what the run before
// left (after a blank check: the blank value).
constexpr uint16_t kScriptProgramPic18[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, TestBulkErase, SkipIfClear, ChipErasePic18, TestRowErase, SkipIfClear,
    RowErasePic18, SkipIfClear, Jump(9), TestQuietMode, SkipIfClear, Jump(10), SetVddProgram,
    ReadConfigForTestPic18, TestCodeProtectedPic18, SkipIfSet, Jump(1), ShutDown, AskIfNotConnected,
    SkipIfSet, Jump(2), ShutDown, AskIfCodeProtected, SkipIfClear, ChipErasePic18,
    Label(1), TestBlankCheckFirst, SkipIfSet, Jump(7), SetCompareBlankCheck, ShutDown,
    SetVddVerifyMin, ClearErrors, ReadVerifyPmPic18, ReadVerifyIdPic18, ReadVerifyDmPic18,
    ReadVerifyConfigPic18, SetCompareVerify, SumErrors, SkipIfSet, Jump(4), ShutDown, AskIfNotBlank,
    SkipIfSet, Jump(3),
    Label(7),
    Label(4),
    Label(10), ShutDown, SetVddProgram, BeginPmRanges,
    Label(113), ProgramPmPic18, NextPmRange, SkipIfSetPm, Jump(113), ProgramIdPic18, BeginDmRanges,
    Label(314), ProgramDmPic18, NextDmRange, SkipIfSetDm, Jump(314), ClearErrors, ShutDown,
    SetVddVerifyMin, ClearErrors, BeginPmRanges,
    Label(115), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(115), ReadVerifyIdPic18,
    BeginDmRanges,
    Label(316), ReadVerifyDmPic18, NextDmRange, SkipIfSetDm, Jump(316), SumErrors, SkipIfClear,
    Jump(5), TestOneVerifyPass, SkipIfClear, Jump(5), ShutDown, SetVddVerifyMax, BeginPmRanges,
    Label(117), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(117), ReadVerifyIdPic18,
    BeginDmRanges,
    Label(318), ReadVerifyDmPic18, NextDmRange, SkipIfSetDm, Jump(318),
    Label(5), BeginSpecialPass, SetVddProgram, ProgramPmPic18, ReadVerifyPmPic18, ProgramDmPic18,
    ReadVerifyDmPic18, EndSpecialPass, ShutDown, SetVddProgram, ProgramConfigPic18, ShutDown,
    SetVddVerifyMin, ReadVerifyConfigPic18, SkipIfClear, Jump(6), TestOneVerifyPass, SkipIfClear,
    Jump(6), ShutDown, SetVddVerifyMax, ReadVerifyConfigPic18,
    Label(6), TestCodeProtectedPic18, ReportVerifyResult, Jump(9),
    Label(2),
    Label(3), UserBreak,
    Label(9), EndWithShutdown,
};

// 0 PIC18 flash-configuration variant
constexpr uint16_t kScriptProgramPic18FlashConfig[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, TestBulkErase, SkipIfClear, ChipErasePic18, TestQuietMode, SkipIfClear, Jump(10),
    SetVddProgram, ReadConfigForTestFlashConfig, TestCodeProtectedFlashConfig, SkipIfSet, Jump(1),
    ShutDown, AskIfNotConnected, SkipIfSet, Jump(2), ShutDown, AskIfCodeProtected, SkipIfClear,
    ChipErasePic18,
    Label(1), TestBlankCheckFirst, SkipIfSet, Jump(7), SetCompareBlankCheck, ShutDown,
    SetVddVerifyMin, ClearErrors, ReadVerifyPmPic18, ReadVerifyFlashConfig, SetCompareVerify,
    SumErrors, SkipIfSet, Jump(4), ShutDown, AskIfNotBlank, SkipIfSet, Jump(3),
    Label(7),
    Label(4),
    Label(10), ShutDown, SetVddProgram, BeginPmRanges,
    Label(113), ProgramPmPic18, NextPmRange, SkipIfSetPm, Jump(113), ProgramFlashConfig,
    ClearErrors, SetVddVerifyMin, ClearErrors, BeginPmRanges,
    Label(115), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(115), ReadVerifyFlashConfig,
    SumErrors, SkipIfClear, Jump(5), TestOneVerifyPass, SkipIfClear, Jump(5), SetVddVerifyMax,
    BeginPmRanges,
    Label(117), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(117), ReadVerifyFlashConfig,
    SumErrors,
    Label(5), BeginSpecialPass, SetVddProgram, ProgramPmPic18, ReadVerifyPmPic18, EndSpecialPass,
    SumErrors, TestCodeProtectedFlashConfig, ReportVerifyResult, Jump(9),
    Label(2),
    Label(3), UserBreak,
    Label(9), EndWithShutdown,
};

// 0 encoder devices
constexpr uint16_t kScriptProgramEncoder[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, RequestManufacturerKeyForEncoder, SkipIfClear,
    Jump(9), SetUpProgrammingMode00, SetVddVerifyMax, ProgramPmMidrange, ClearErrors,
    ReadVerifyPmMidrange, ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 0 serial EEPROM (verify mode set first, as for the PIC18)
constexpr uint16_t kScriptProgramSerialEeprom[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddVerifyMax, TestBlankCheckFirst, SkipIfSet, Jump(7), SetCompareBlankCheck,
    SetUpProgrammingMode00, ClearErrors, ReadVerifySerialEeprom, SetCompareVerify, SumErrors,
    SkipIfSet, Jump(4), AskIfNotBlank, SkipIfSet, Jump(3),
    Label(7),
    Label(4), SetUpProgrammingMode01, ProgramSerialEeprom, SetUpProgrammingMode00, ClearErrors,
    TestI2cControlByte, SkipIfSet, Jump(9), ReadVerifySerialEeprom, ReportVerifyResult, Jump(9),
    Label(3), UserBreak,
    Label(9), EndWithShutdown,
};

// 0 midrange
constexpr uint16_t kScriptProgramMidrange[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, CheckCalibrationWordsBefore, ReadCalibrationWord, SkipIfClear, Jump(9),
    ReadConfigCalibrationBits, TestBulkErase, SkipIfSet, Jump(11), ChipEraseMidrange,
    RestoreCalibrationWord, SkipIfClear, Jump(9), RestoreConfigCalibrationBits,
    Label(11), TestRowErase, SkipIfClear, RowEraseMidrange, SkipIfClear, Jump(9), TestQuietMode,
    SkipIfClear, Jump(10), SetVddProgram, ReadConfigForTestMidrange, TestCodeProtectedMidrange, SkipIfSet,
    Jump(1), AskIfNotConnected, SkipIfSet, Jump(2), AskIfCodeProtected, SkipIfSet, Jump(1),
    ChipEraseMidrange, RestoreCalibrationWord, RestoreConfigCalibrationBits,
    Label(1), TestBlankCheckFirst, SkipIfSet, Jump(7), SetCompareBlankCheck, SetVddVerifyMin,
    ClearErrors, ReadVerifyPmMidrange, ReadVerifyIdMidrange, ReadVerifyDmMidrange, ReadVerifyConfigMidrange,
    SetCompareVerify, SumErrors, SkipIfSet, Jump(4), AskIfNotBlank, SkipIfSet, Jump(3),
    Label(7),
    Label(4),
    Label(10), SetVddProgram, BeginPmRanges,
    Label(113), ProgramPmMidrange, NextPmRange, SkipIfSetPm, Jump(113), ProgramIdMidrange, BeginDmRanges,
    Label(314), ProgramDmMidrange, NextDmRange, SkipIfSetDm, Jump(314), SetVddVerifyMin, ClearErrors,
    BeginPmRanges,
    Label(115), ReadVerifyPmMidrange, NextPmRange, SkipIfSetPm, Jump(115), ReadVerifyIdMidrange,
    BeginDmRanges,
    Label(316), ReadVerifyDmMidrange, NextDmRange, SkipIfSetDm, Jump(316), SumErrors, SkipIfClear,
    Jump(5), TestOneVerifyPass, SkipIfClear, Jump(5), SetVddVerifyMax, BeginPmRanges,
    Label(117), ReadVerifyPmMidrange, NextPmRange, SkipIfSetPm, Jump(117), ReadVerifyIdMidrange,
    BeginDmRanges,
    Label(318), ReadVerifyDmMidrange, NextDmRange, SkipIfSetDm, Jump(318),
    Label(5), BeginSpecialPass, SetVddProgram, ProgramPmMidrange, ReadVerifyPmMidrange, ProgramDmMidrange,
    ReadVerifyDmMidrange, EndSpecialPass, SetVddProgram, ProgramConfigMidrange, SetVddVerifyMin,
    ReadVerifyConfigMidrange, TestCodeProtectedMidrange, SumErrors, SkipIfClear, Jump(6),
    TestOneVerifyPass, SkipIfClear, Jump(6), SetVddVerifyMax, ReadVerifyConfigMidrange,
    TestCodeProtectedMidrange,
    Label(6), CheckCalibrationWordsAfter, CompareCalibrationWords, SkipIfClear, Jump(9),
    TestCodeProtectedMidrange, ReportVerifyResult, Jump(9),
    Label(2),
    Label(3), UserBreak,
    Label(9), EndWithShutdown,
};

// 0 serial flash
constexpr uint16_t kScriptProgramSerialFlash[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    SetUpProgrammingMode01, TransferRangeSerialFlash, ClearErrors, VerifyRangeSerialFlash,
    CompareRangeSerialFlash, ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 1 PIC32
constexpr uint16_t kScriptReadPic32[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCondition, SkipIfSet,
    Jump(9), SetVddProgram, ResetAddress, CheckPic32Status1, SkipIfClear, Jump(9),
    CheckPic32Status2, SkipIfClear, Jump(9), LoadPic32Executive, CheckPic32Executive, SkipIfClear,
    Jump(9), SetCompareVerify, SetVddProgram, ReadVerifyPmPic32, ReadVerifyPmTailPic32,
    SetUpProgrammingMode00, ReadVerifyConfigPic32, SetUpProgrammingMode01, StoreReadPmPic32,
    StoreReadPmTailPic32, StoreReadConfigPic32,
    Label(9), EndWithShutdown,
};

// 1 PIC24/dsPIC
constexpr uint16_t kScriptReadPic24[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, TestEnhancedProgramming,
    SkipIfSet, Jump(12), SetUpProgrammingMode00, SetVddProgram, CheckEnhancedEntry, SkipIfSet,
    Jump(9), ReadDiagnosticData, SkipIfClear, Jump(9), SendExecutiveSetup, LoadExecutive,
    VerifyExecutive, SkipIfClear, Jump(9),
    Label(12), SetUpProgrammingMode01, SetCompareVerify, SetVddProgram, ReadVerifyPmPic24,
    ReadVerifyPmTailPic24, ReadVerifyIdPic24, ReadVerifyDmPic24, ReadVerifyConfigPic24,
    StoreReadPmPic24, StoreReadPmTailPic24, StoreReadIdPic24, StoreReadDmPic24,
    StoreReadConfigPic24,
    Label(9), EndWithShutdown,
};

// 1 PIC18
constexpr uint16_t kScriptReadPic18[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, ReadVerifyPmPic18, ReadVerifyIdPic18, ReadVerifyDmPic18, ReadVerifyConfigPic18,
    StoreReadPmPic18, StoreReadIdPic18, StoreReadDmPic18, StoreReadConfigPic18,
    Label(9), EndWithShutdown,
};

// 1 PIC18 flash-configuration variant
constexpr uint16_t kScriptReadPic18FlashConfig[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, ReadVerifyPmPic18, ReadVerifyFlashConfig, StoreReadPmPic18, StoreReadConfigPic18,
    Label(9), EndWithShutdown,
};

// 1 serial EEPROM
constexpr uint16_t kScriptReadSerialEeprom[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode00, SetCompareVerify,
    SetVddVerifyMax, ReadVerifySerialEeprom, StoreReadSerialEeprom,
    Label(9), EndWithShutdown,
};

// 1 midrange
constexpr uint16_t kScriptReadMidrange[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, ReadVerifyPmMidrange, ReadVerifyIdMidrange, ReadVerifyDmMidrange, ReadVerifyConfigMidrange,
    StoreReadPmMidrange, StoreReadIdMidrange, StoreReadDmMidrange, StoreReadConfigMidrange,
    Label(9), EndWithShutdown,
};

// 1 serial flash: the device is read back and the read-back becomes the image,
// as every other family's read does (a read that read nothing would save the
// unchanged image as if it came from the device).
constexpr uint16_t kScriptReadSerialFlash[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    SetUpProgrammingMode01, VerifyRangeSerialFlash, CopyReadBackSerialFlash,
    Label(9), EndWithShutdown,
};

// 2 PIC32
constexpr uint16_t kScriptVerifyPic32[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCondition, SkipIfSet,
    Jump(9), SetVddProgram, ResetAddress, CheckPic32Status1, SkipIfClear, Jump(9),
    CheckPic32Status2, SkipIfClear, Jump(9), LoadPic32Executive, CheckPic32Executive, SkipIfClear,
    Jump(9), SetCompareVerify, SetVddVerifyMin, ClearErrors, Jump(123), Jump(12),
    Label(123), BeginPmRanges,
    Label(124), VerifyPmCrcPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfClearPm, Jump(112),
    NextPmRange, SkipIfSetPm, Jump(124), Jump(117),
    Label(112), ReadBackCrcFailurePic32, Jump(1),
    Label(117), VerifyPmCrcTailPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfSetPm,
    Jump(12), ReadBackCrcFailureTailPic32, Jump(1),
    Label(12), SetUpProgrammingMode00, ReadVerifyConfigPic32, SetUpProgrammingMode01, SumErrors,
    SkipIfClear, Jump(1), TestOneVerifyPass, SkipIfClear, Jump(1), SetVddVerifyMax, Jump(125),
    Jump(14),
    Label(125), BeginPmRanges,
    Label(126), VerifyPmCrcPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfClearPm, Jump(114),
    NextPmRange, SkipIfSetPm, Jump(126), Jump(118),
    Label(114), ReadBackCrcFailurePic32, Jump(1),
    Label(118), VerifyPmCrcTailPic32, SkipIfClearPm, Jump(9), TestCrcVerifyPm, SkipIfSetPm,
    Jump(14), ReadBackCrcFailureTailPic32, Jump(1),
    Label(14), SetUpProgrammingMode00, ReadVerifyConfigPic32, SetUpProgrammingMode01,
    Label(1), ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 2 PIC24/dsPIC
constexpr uint16_t kScriptVerifyPic24[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, TestEnhancedProgramming,
    SkipIfSet, Jump(12), SetUpProgrammingMode00, SetVddProgram, CheckEnhancedEntry, SkipIfSet,
    Jump(9), ReadDiagnosticData, SkipIfClear, Jump(9), SendExecutiveSetup, LoadExecutive,
    VerifyExecutive, SkipIfClear, Jump(9),
    Label(12), SetUpProgrammingMode01, SetCompareVerify, SetVddVerifyMin, ClearErrors,
    TestEnhancedProgrammingWithExecutive, SkipIfClearPm, Jump(116), BeginPmRanges,
    Label(123), ReadVerifyPmPic24, NextPmRange, SkipIfSetPm, Jump(123), ReadVerifyPmTailPic24,
    Jump(16),
    Label(116), BeginPmRanges,
    Label(124), VerifyPmCrcPic24, TestCrcVerifyPm, SkipIfClearPm, Jump(112), NextPmRange,
    SkipIfSetPm, Jump(124), VerifyPmCrcTailPic24, TestCrcVerifyPm, SkipIfClearPm, Jump(115),
    Jump(16),
    Label(112), ReadBackCrcFailurePic24, ReadVerifyConfigPic24, Jump(1),
    Label(115), ReadBackCrcFailureTailPic24, ReadVerifyConfigPic24, Jump(1),
    Label(16), ReadVerifyIdPic24, BeginDmRanges,
    Label(325), ReadVerifyDmPic24, NextDmRange, SkipIfSetDm, Jump(325), ReadVerifyConfigPic24,
    SumErrors, SkipIfClear, Jump(1), TestOneVerifyPass, SkipIfClear, Jump(1), ShutDown,
    SetVddVerifyMax, BeginPmRanges,
    Label(126), ReadVerifyPmPic24, NextPmRange, SkipIfSetPm, Jump(126), ReadVerifyPmTailPic24,
    ReadVerifyIdPic24, BeginDmRanges,
    Label(327), ReadVerifyDmPic24, NextDmRange, SkipIfSetDm, Jump(327), ReadVerifyConfigPic24,
    Label(1), TestCodeProtectedPic24, ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 2 PIC18
constexpr uint16_t kScriptVerifyPic18[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddVerifyMin, ClearErrors, BeginPmRanges,
    Label(115), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(115), ReadVerifyIdPic18,
    BeginDmRanges,
    Label(316), ReadVerifyDmPic18, NextDmRange, SkipIfSetDm, Jump(316), ReadVerifyConfigPic18,
    SumErrors, SkipIfClear, Jump(1), TestOneVerifyPass, SkipIfClear, Jump(1), ShutDown,
    SetVddVerifyMax, BeginPmRanges,
    Label(117), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(117), ReadVerifyIdPic18,
    BeginDmRanges,
    Label(318), ReadVerifyDmPic18, NextDmRange, SkipIfSetDm, Jump(318), ReadVerifyConfigPic18,
    Label(1), TestCodeProtectedPic18, ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 2 PIC18 flash-configuration variant
constexpr uint16_t kScriptVerifyPic18FlashConfig[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddVerifyMin, ClearErrors, BeginPmRanges,
    Label(115), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(115), ReadVerifyFlashConfig,
    SumErrors, SkipIfClear, Jump(1), TestOneVerifyPass, SkipIfClear, Jump(1), ShutDown,
    SetVddVerifyMax, BeginPmRanges,
    Label(117), ReadVerifyPmPic18, NextPmRange, SkipIfSetPm, Jump(117), ReadVerifyFlashConfig,
    Label(1), TestCodeProtectedFlashConfig, ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 2 serial EEPROM
constexpr uint16_t kScriptVerifySerialEeprom[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode00, SetCompareVerify,
    SetVddVerifyMax, ClearErrors, ReadVerifySerialEeprom, ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 2 midrange
constexpr uint16_t kScriptVerifyMidrange[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareVerify,
    SetVddProgram, ReadConfigForTestMidrange, TestCodeProtectedMidrange, SetVddVerifyMin, ClearErrors,
    BeginPmRanges,
    Label(115), ReadVerifyPmMidrange, NextPmRange, SkipIfSetPm, Jump(115), ReadVerifyIdMidrange,
    BeginDmRanges,
    Label(316), ReadVerifyDmMidrange, NextDmRange, SkipIfSetDm, Jump(316), ReadVerifyConfigMidrange,
    TestCodeProtectedMidrange, SumErrors, SkipIfClear, Jump(1), TestOneVerifyPass, SkipIfClear,
    Jump(1), SetVddVerifyMax, BeginPmRanges,
    Label(117), ReadVerifyPmMidrange, NextPmRange, SkipIfSetPm, Jump(117), ReadVerifyIdMidrange,
    BeginDmRanges,
    Label(318), ReadVerifyDmMidrange, NextDmRange, SkipIfSetDm, Jump(318), ReadVerifyConfigMidrange,
    TestCodeProtectedMidrange,
    Label(1), ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 2 serial flash
constexpr uint16_t kScriptVerifySerialFlash[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    SetUpProgrammingMode01, SetCompareVerify, ClearErrors, VerifyRangeSerialFlash, CompareRangeSerialFlash,
    ReportVerifyResult,
    Label(9), EndWithShutdown,
};

// 3 PIC32
constexpr uint16_t kScriptBlankCheckPic32[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCondition, SkipIfSet,
    Jump(9), SetVddProgram, ResetAddress, CheckPic32Status1, SkipIfClear, Jump(9),
    CheckPic32Status2, SkipIfClear, Jump(9), LoadPic32Executive, CheckPic32Executive, SkipIfClear,
    Jump(9), SetCompareBlankCheck, ClearErrors, SetVddProgram, ReadVerifyPmPic32,
    ReadVerifyPmTailPic32, SetUpProgrammingMode00, ReadVerifyConfigPic32, SetUpProgrammingMode01,
    ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 3 PIC24/dsPIC
constexpr uint16_t kScriptBlankCheckPic24[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, TestEnhancedProgramming,
    SkipIfSet, Jump(12), SetUpProgrammingMode00, SetVddProgram, CheckEnhancedEntry, SkipIfSet,
    Jump(9), ReadDiagnosticData, SkipIfClear, Jump(9), SendExecutiveSetup, LoadExecutive,
    VerifyExecutive, SkipIfClear, Jump(9),
    Label(12), SetUpProgrammingMode01, SetCompareBlankCheck, SetVddVerifyMin, ClearErrors,
    ReadVerifyPmPic24, ReadVerifyPmTailPic24, ReadVerifyIdPic24, ReadVerifyDmPic24,
    ReadVerifyConfigPic24, ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 3 PIC18
constexpr uint16_t kScriptBlankCheckPic18[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareBlankCheck,
    SetVddVerifyMin, ClearErrors, ReadVerifyPmPic18, ReadVerifyIdPic18, ReadVerifyDmPic18,
    ReadVerifyConfigPic18, ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 3 PIC18 flash-configuration variant
constexpr uint16_t kScriptBlankCheckPic18FlashConfig[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareBlankCheck,
    SetVddVerifyMin, ClearErrors, ReadVerifyPmPic18, ReadVerifyFlashConfig, ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 3 serial EEPROM
constexpr uint16_t kScriptBlankCheckSerialEeprom[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode00, SetCompareBlankCheck,
    SetVddVerifyMax, ClearErrors, ReadVerifySerialEeprom, ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 3 midrange
constexpr uint16_t kScriptBlankCheckMidrange[] = {
    BusyIndicatorOn, ResultIndicatorOn, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode01, SetCompareBlankCheck,
    SetVddVerifyMin, ClearErrors, ReadVerifyPmMidrange, ReadVerifyIdMidrange, ReadVerifyDmMidrange,
    ReadVerifyConfigMidrange, ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 3 serial flash
constexpr uint16_t kScriptBlankCheckSerialFlash[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet, Jump(9),
    SetUpProgrammingMode01, SetCompareBlankCheck, ClearErrors, VerifyRangeSerialFlash,
    BlankCheckRangeSerialFlash, ReportBlankResult,
    Label(9), EndWithShutdown,
};

// 5
constexpr uint16_t kScriptOp5[] = {
    SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer,
    RequestSelfTest, ReadProgrammerSetting0, ReadProgrammerSetting1, End, EndWithShutdown,
};

// 6
constexpr uint16_t kScriptOp6[] = {
    SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer,
    CheckProgrammerMatch, SkipIfSet, Jump(9), SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, CheckProgrammerMatch,
    SkipIfSet, Jump(9), EndOfPass, EndOfPass, NextChannel, SkipIfSet, Jump(1),
    Label(9), End, EndWithShutdown,
};

// 7
constexpr uint16_t kScriptOp7[] = {
    BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, SetVddProgram, SetUpProgrammingMode10,
    ResetAddress, End, EndWithShutdown,
};

// 8
constexpr uint16_t kScriptOp8[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, ReadProgrammerSetting2,
    ReadProgrammerSetting3, SetUpProgrammingMode00, EndWithShutdown,
};

// 9
constexpr uint16_t kScriptOp9[] = {
    WriteProgrammerSetting2, WriteProgrammerSetting3, ShowPleaseWait, EndWithShutdown,
};

// 10
constexpr uint16_t kScriptOp10[] = {
    WriteProgrammerSetting0, WriteProgrammerSetting1, ShowPleaseWait, EndWithShutdown,
};

// 11
constexpr uint16_t kScriptOp11[] = {
    SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport,
    SkipIfSet, Jump(9), EndOfPass, NextChannel, SkipIfSet, Jump(1), SelectFirstChannel,
    Label(2), BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, WriteManufacturerKey,
    EndOfPass, NextChannel, SkipIfSet, Jump(2),
    Label(9), End, EndWithShutdown,
};

// 12
constexpr uint16_t kScriptOp12[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, TestOptionsPresent, SkipIfSet,
    Jump(1), CheckProgrammerMatch, SkipIfSet, Jump(1), LeaveBoot1, StashFirmwareHeader,
    DownloadFirmware, RestoreFirmwareHeader, DownloadFirmwareHeader, ClearErrors, ReadBackFirmware,
    CompareFirmware, ReportVerifyResult, SkipIfClear, Jump(1), LeaveBoot0,
    Label(1), End, EndWithShutdown,
};

// 13
constexpr uint16_t kScriptOp13[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, WriteEepromByte, End, EndWithShutdown,
};

// 14
constexpr uint16_t kScriptOp14[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, ReadEepromByte, End, EndWithShutdown,
};

// 15
constexpr uint16_t kScriptOp15[] = {
    SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer,
    CheckProgrammerMatch, SkipIfSet, Jump(9), SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, TestOptionsPresent,
    SkipIfSet, Jump(3), CheckProgrammerMatch, SkipIfSet, Jump(3), LeaveBoot1, ShowRestarting,
    IdentifyProgrammer, DownloadFirmwareBytes, ClearErrors, ReadBackFirmwareBytes,
    CompareFirmwareBytes, SkipIfClear, Jump(3), LeaveBoot0,
    Label(3), ShowRestarting, NextChannel, SkipIfSet, Jump(1), End,
    Label(9), EndWithShutdown,
};

// 16
constexpr uint16_t kScriptOp16[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, SetUpProgrammingMode01, End,
    EndWithShutdown,
};

// 17
constexpr uint16_t kScriptOp17[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, SkipIfClear,
    EnterStandaloneModeInvalidFirmware, SkipIfClear, Jump(9), RequestManufacturerKeyForCaller,
    Label(9), End, EndWithShutdown,
};

// 18
constexpr uint16_t kScriptOp18[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet,
    Jump(9), ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode00, SetVddProgram,
    EraseCalib,
    Label(9), EndWithShutdown,
};

// 19
constexpr uint16_t kScriptOp19[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet,
    Jump(9), ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode00, SetVddProgram,
    SingleWordRead, SkipIfClear, Jump(9),
    Label(9), EndWithShutdown,
};

// 20
constexpr uint16_t kScriptOp20[] = {
    BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, CheckDeviceSupport, SkipIfSet,
    Jump(9), ReadProgrammerSetting2, ReadProgrammerSetting3, SetUpProgrammingMode00, SetVddProgram,
    SingleWordWrite,
    Label(9), EndWithShutdown,
};

// 21
constexpr uint16_t kScriptOp21[] = {
    SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer,
    CheckProgrammerMatch, SkipIfSet, Jump(9), SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, WaitChannelStatus,
    ClearNoEnvironmentResult, IdentifyProgrammer, CheckDatabaseMatch, SkipIfSet, Jump(9),
    TestSecureEnvironment, SkipIfClear, Jump(9), EndOfPass, NextChannel, SkipIfSet, Jump(1),
    SelectFirstChannel,
    Label(2), BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, SetUpProgrammingMode01,
    TransferEnvironment, ClearErrors, TestEnvironmentTransferred, SkipIfSet, Jump(3),
    SendPortableSettings, Jump(4),
    Label(3), VerifyEnvironment, CompareEnvironment, SkipIfSet, SendPortableSettings,
    ReportVerifyResult,
    Label(4), EndOfPass, NextChannel, SkipIfSet, Jump(2),
    Label(9), End, EndWithShutdown,
};

// 22
constexpr uint16_t kScriptOp22[] = {
    BeginAddressAssignment,
    Label(1), BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer, SkipIfClear,
    EnterStandaloneModeInvalidFirmware, SkipIfClear, Jump(9), AssignAddress, ShowAssigningAddress,
    EndOfPass, NextAssignedAddress, SkipIfSet, Jump(1),
    Label(9), End, EndWithShutdown,
};

// 23
constexpr uint16_t kScriptOp23[] = {
    EnterStandaloneMode, SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff,
    IdentifyProgrammer, CheckProgrammerMatch, SkipIfSet, Jump(6), SelectFirstChannel,
    Label(1), IdentifyProgrammer, SkipIfClear, EnterStandaloneModeInvalidFirmware, SkipIfClear,
    Jump(6), CheckProgrammerMatch, SkipIfSet, Jump(6), WaitChannelStatus, SkipIfSet, Jump(6),
    NextChannel, SkipIfSet, Jump(1), SelectFirstChannel,
    Label(2), ClearStandaloneResult, IdentifyProgrammer, SendChannelSerialNumber, SkipIfSet,
    Jump(6), SendStandaloneStart, NextChannel, SkipIfSet, Jump(2), TestStartOnlyRun, SkipIfClear,
    Jump(7), Nothing,
    Label(3), SelectFirstChannel,
    Label(4), IdentifyProgrammer, TestUserBreak, SkipIfClear, SendStandaloneStop,
    ReadStandaloneResult, TestStandaloneStarted, SkipIfSet, Jump(6), ShowStandaloneStatus,
    NextChannel, SkipIfSet, Jump(4), TestStandaloneFinished, SkipIfSet, Jump(3),
    Label(6), ReportStandaloneResult,
    Label(7), End, EndWithShutdown,
};

// 24
constexpr uint16_t kScriptOp24[] = {
    EnterStandaloneMode, SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff,
    IdentifyProgrammer, CheckProgrammerMatch, SkipIfSet, Jump(9), SelectFirstChannel,
    Label(1), IdentifyProgrammer, SkipIfClear, EnterStandaloneModeInvalidFirmware, SkipIfClear,
    Jump(9), WaitChannelStatusAnyFinal, SkipIfSet, Jump(9), ReadStandaloneResult,
    ShowStandaloneStatusHideSerial, NextChannel, SkipIfSet, Jump(1),
    Label(9), ReportStandaloneResultAndClear, End, EndWithShutdown,
};

// 25
constexpr uint16_t kScriptOp25[] = {
    EnterStandaloneMode, SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff,
    IdentifyProgrammer, CheckProgrammerMatch, SkipIfSet, Jump(9), SelectFirstChannel,
    Label(1), IdentifyProgrammer, SkipIfClear, EnterStandaloneModeInvalidFirmware, SkipIfClear,
    Jump(9), NextChannel, SkipIfSet, Jump(1), SelectFirstChannel,
    Label(2), IdentifyProgrammer, ReadChannelStatus, NextChannel, SkipIfSet, Jump(2),
    SelectFirstChannel,
    Label(3), IdentifyProgrammer, WaitChannelStatus, SkipIfSet, Jump(9), ReadStandaloneResult,
    NextChannel, SkipIfSet, Jump(3),
    Label(9), End, EndWithShutdown,
};

// 26
constexpr uint16_t kScriptOp26[] = {
    EnterStandaloneMode, SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff,
    IdentifyProgrammer, CheckProgrammerMatch, SkipIfSet, Jump(9), IdentifyProgrammer,
    WaitChannelStatus, ReadStandaloneResult,
    Label(9), End, EndWithShutdown,
};

// 27
constexpr uint16_t kScriptOp27[] = {
    EnterStandaloneMode, SelectConfiguredChannel, BusyIndicatorOff, ResultIndicatorOff,
    IdentifyProgrammer, CheckProgrammerMatch, SkipIfSet, Jump(9), SelectFirstChannel,
    Label(1), IdentifyProgrammer, SkipIfClear, EnterStandaloneModeInvalidFirmware, SkipIfClear,
    Jump(9), WaitChannelStatus, SkipIfSet, Jump(9), SendStandaloneClear, NextChannel, SkipIfSet,
    Jump(1),
    Label(9), End, EndWithShutdown,
};

// 28
constexpr uint16_t kScriptOp28[] = {
    SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, WriteRamBuffer,
    ReadRamBuffer, CompareRamBuffer, EndOfPass, NextChannel, SkipIfSet, Jump(1), End,
    EndWithShutdown,
};

// 29
constexpr uint16_t kScriptOp29[] = {
    SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, ReadRamBuffer, EndOfPass,
    NextChannel, SkipIfSet, Jump(1), End, EndWithShutdown,
};

// 30
constexpr uint16_t kScriptOp30[] = {
    SelectFirstChannel,
    Label(1), BusyIndicatorOff, ResultIndicatorOff, IdentifyProgrammer, SendRamUsage, EndOfPass,
    NextChannel, SkipIfSet, Jump(1), End, EndWithShutdown,
};

// 32
constexpr uint16_t kScriptOp32[] = {
    SelectConfiguredChannel, BusyIndicatorOn, ResultIndicatorOff, IdentifyProgrammer,
    ReadStatusBlock, End, EndWithShutdown,
};

// Wraps a constant script array and its display name into a ScriptEntry. The span takes its length
// from the array's type, so each entry covers the whole array, the closing EndWithShutdown
// included; where a run really ends is decided later by LoadStepList, not by this table. The macro
// is undefined right after the table, so the name can be used only inside it.
#define KIV_SCRIPT(name, array) ScriptEntry{name, std::span<const uint16_t>(array)}

// Every script with a name for listing: default first, then program, read, verify and blank check,
// each over the same run of families, then the numbered ops. Op 31 has no entry because it runs
// kScriptDefault, which appears once as "default". The table sits in the unnamed namespace and is
// reached from outside only through AllScripts. GetOperationScript never reads it, so renaming or
// reordering entries here changes what is listed but never which script an operation runs.
const ScriptEntry kAllScripts[] = {
    KIV_SCRIPT("default", kScriptDefault),
    KIV_SCRIPT("program PIC32", kScriptProgramPic32),
    KIV_SCRIPT("program PIC24/dsPIC", kScriptProgramPic24),
    KIV_SCRIPT("program PIC18", kScriptProgramPic18),
    KIV_SCRIPT("program PIC18 flash configuration", kScriptProgramPic18FlashConfig),
    KIV_SCRIPT("program encoder", kScriptProgramEncoder),
    KIV_SCRIPT("program serial EEPROM", kScriptProgramSerialEeprom),
    KIV_SCRIPT("program midrange", kScriptProgramMidrange),
    KIV_SCRIPT("program serial flash", kScriptProgramSerialFlash),
    KIV_SCRIPT("read PIC32", kScriptReadPic32),
    KIV_SCRIPT("read PIC24/dsPIC", kScriptReadPic24),
    KIV_SCRIPT("read PIC18", kScriptReadPic18),
    KIV_SCRIPT("read PIC18 flash configuration", kScriptReadPic18FlashConfig),
    KIV_SCRIPT("read serial EEPROM", kScriptReadSerialEeprom),
    KIV_SCRIPT("read midrange", kScriptReadMidrange),
    KIV_SCRIPT("read serial flash", kScriptReadSerialFlash),
    KIV_SCRIPT("verify PIC32", kScriptVerifyPic32),
    KIV_SCRIPT("verify PIC24/dsPIC", kScriptVerifyPic24),
    KIV_SCRIPT("verify PIC18", kScriptVerifyPic18),
    KIV_SCRIPT("verify PIC18 flash configuration", kScriptVerifyPic18FlashConfig),
    KIV_SCRIPT("verify serial EEPROM", kScriptVerifySerialEeprom),
    KIV_SCRIPT("verify midrange", kScriptVerifyMidrange),
    KIV_SCRIPT("verify serial flash", kScriptVerifySerialFlash),
    KIV_SCRIPT("blank check PIC32", kScriptBlankCheckPic32),
    KIV_SCRIPT("blank check PIC24/dsPIC", kScriptBlankCheckPic24),
    KIV_SCRIPT("blank check PIC18", kScriptBlankCheckPic18),
    KIV_SCRIPT("blank check PIC18 flash configuration", kScriptBlankCheckPic18FlashConfig),
    KIV_SCRIPT("blank check serial EEPROM", kScriptBlankCheckSerialEeprom),
    KIV_SCRIPT("blank check midrange", kScriptBlankCheckMidrange),
    KIV_SCRIPT("blank check serial flash", kScriptBlankCheckSerialFlash),
    KIV_SCRIPT("op 5", kScriptOp5),
    KIV_SCRIPT("op 6", kScriptOp6),
    KIV_SCRIPT("op 7", kScriptOp7),
    KIV_SCRIPT("op 8", kScriptOp8),
    KIV_SCRIPT("op 9", kScriptOp9),
    KIV_SCRIPT("op 10", kScriptOp10),
    KIV_SCRIPT("op 11", kScriptOp11),
    KIV_SCRIPT("op 12", kScriptOp12),
    KIV_SCRIPT("op 13", kScriptOp13),
    KIV_SCRIPT("op 14", kScriptOp14),
    KIV_SCRIPT("op 15", kScriptOp15),
    KIV_SCRIPT("op 16", kScriptOp16),
    KIV_SCRIPT("op 17", kScriptOp17),
    KIV_SCRIPT("op 18", kScriptOp18),
    KIV_SCRIPT("op 19", kScriptOp19),
    KIV_SCRIPT("op 20", kScriptOp20),
    KIV_SCRIPT("op 21", kScriptOp21),
    KIV_SCRIPT("op 22", kScriptOp22),
    KIV_SCRIPT("op 23", kScriptOp23),
    KIV_SCRIPT("op 24", kScriptOp24),
    KIV_SCRIPT("op 25", kScriptOp25),
    KIV_SCRIPT("op 26", kScriptOp26),
    KIV_SCRIPT("op 27", kScriptOp27),
    KIV_SCRIPT("op 28", kScriptOp28),
    KIV_SCRIPT("op 29", kScriptOp29),
    KIV_SCRIPT("op 30", kScriptOp30),
    KIV_SCRIPT("op 32", kScriptOp32),
};
#undef KIV_SCRIPT

// Ops 5..32 by number; op 31 has no script of its own and runs the default.
const std::span<const uint16_t> kSingleScripts[] = {
    kScriptOp5,  kScriptOp6,  kScriptOp7,  kScriptOp8,  kScriptOp9,  kScriptOp10, kScriptOp11,
    kScriptOp12, kScriptOp13, kScriptOp14, kScriptOp15, kScriptOp16, kScriptOp17, kScriptOp18,
    kScriptOp19, kScriptOp20, kScriptOp21, kScriptOp22, kScriptOp23, kScriptOp24, kScriptOp25,
    kScriptOp26, kScriptOp27, kScriptOp28, kScriptOp29, kScriptOp30, kScriptDefault, kScriptOp32,
};

}  // namespace

// The families' script sets, which the table of families names
// (engine/family_table.h).
const FamilyScripts kPic32Scripts{kScriptProgramPic32, kScriptReadPic32, kScriptVerifyPic32, kScriptBlankCheckPic32};
// Like every set here, the four scripts go in the order program, read, verify, blank check, which
// is the operation number 0 to 3 in the script headings. GetOperationScript indexes the set
// ScriptsOf gives for a device by that number, so swapping two initializers would run, say, a read
// where a verify was asked for. The PIC24 scripts branch on TestEnhancedProgramming between
// loading an executive with VerifyExecutive and the plain entry at label 12.
const FamilyScripts kPic24Scripts{kScriptProgramPic24, kScriptReadPic24, kScriptVerifyPic24, kScriptBlankCheckPic24};
// The PIC18 program, verify and blank check scripts read the ID and DM spaces besides PM and
// configuration. The flash-configuration set below leaves those spaces out and handles
// configuration through ReadVerifyFlashConfig and ProgramFlashConfig instead.
const FamilyScripts kPic18Scripts{kScriptProgramPic18, kScriptReadPic18, kScriptVerifyPic18, kScriptBlankCheckPic18};
// The PIC18 J parts, whose configuration sits in the last flash page.
const FamilyScripts kPic18FlashConfigScripts{kScriptProgramPic18FlashConfig, kScriptReadPic18FlashConfig,
                                             kScriptVerifyPic18FlashConfig, kScriptBlankCheckPic18FlashConfig};
// The midrange program script reads the calibration word and the configuration calibration bits
// before any erase, restores both after ChipEraseMidrange, and compares the calibration words
// again after programming, ending early at label 9 when a check sets the flag. Its read, verify
// and blank check scripts are also those of the encoder set below.
const FamilyScripts kMidrangeScripts{kScriptProgramMidrange, kScriptReadMidrange,
                                     kScriptVerifyMidrange, kScriptBlankCheckMidrange};
// Encoders are programmed their own way and read, verified and checked as
// the word-addressed cores are.
const FamilyScripts kEncoderScripts{kScriptProgramEncoder, kScriptReadMidrange, kScriptVerifyMidrange,
                                    kScriptBlankCheckMidrange};
// The serial EEPROM scripts set the supply with SetVddVerifyMax rather than the program and
// minimum verify supplies the other sets use, and read or verify the device in one
// ReadVerifySerialEeprom step with no range loop. In the program script the verify after
// programming runs only when TestI2cControlByte sets the flag; otherwise Jump(9) ends the run
// without a verify result.
const FamilyScripts kSerialEepromScripts{kScriptProgramSerialEeprom, kScriptReadSerialEeprom, kScriptVerifySerialEeprom,
                                         kScriptBlankCheckSerialEeprom};
// All four serial flash scripts keep ResultIndicatorOff and skip the programmer-setting reads the
// other families make. Verify and blank check share SetUpProgrammingMode01, ClearErrors and
// VerifyRangeSerialFlash; they differ only in the compare mode set first, the final range step
// (CompareRangeSerialFlash or BlankCheckRangeSerialFlash) and which result is reported.
const FamilyScripts kSerialFlashScripts{kScriptProgramSerialFlash, kScriptReadSerialFlash, kScriptVerifySerialFlash,
                                        kScriptBlankCheckSerialFlash};

// Hands out the whole named table. The span points into a static constant array, so it stays valid
// for the life of the program and callers need not copy it. Its size is the count of KIV_SCRIPT
// entries: 30 family and default scripts plus 27 numbered ops, 57 in all.
std::span<const ScriptEntry> AllScripts() { return kAllScripts; }

// Picks the constant script for an operation: 0 to 3 from the device's family set, 5 to 32 from
// kSingleScripts, anything else from the default. Nothing is copied; the span refers to static
// data and is what LoadStepList takes. Example: operation 31 gives index 31 - 5 = 26, which holds
// kScriptDefault, the same script operation 4 reaches through the last return; operation 23 gives
// index 18, which holds kScriptOp23.
std::span<const uint16_t> GetOperationScript(int operation, const DeviceRecord& device) {
    // Only operations 0 to 3 depend on the device: the result is whichever script ScriptsOf's set
    // holds at that position (program, read, verify, blank check). Every other operation ignores
    // the device argument.
    if (operation >= 0 && operation <= 3) return ScriptsOf(device)[operation];
    // The bounds match the 28 entries of kSingleScripts (32 - 5 + 1). Both must grow together when
    // an op is added above 32: a wider bound alone would index past the array, and a longer array
    // alone would leave the new op on the default.
    if (operation >= 5 && operation <= 32) return kSingleScripts[operation - 5];
    // Operation 4, negative numbers and 33 or more all get kScriptDefault: select the configured
    // channel, busy indicator on, identify, request a self-test, read settings 0 and 1, show the
    // connecting state, then End.
    return kScriptDefault;
}

// Copies a script into the sequencer's working list, which RemoveStepsInRange and
// PruneStepsByAreaMask then edit. Copying stops at the first kCodeEndWithShutdown or after
// kMaxScriptCodes codes, whichever comes first, and every slot from there up to kStepListSize
// becomes the end code. The writes from list[n] onward need kMaxScriptCodes to be below
// kStepListSize. Example: a script whose end code sits at index 3 leaves n at 3, copies three
// codes, and fills slots 3 onward with the end code.
void LoadStepList(std::span<const uint16_t> script) {
    // The list lives in shared sequencer state, not in the script, so later edits leave the
    // constant scripts unchanged and each load starts again from the unedited script, undoing any
    // earlier pruning.
    uint16_t* list = Sequencer().stepList;
    // n counts the codes copied and ends as the index where the end code is written.
    size_t n = 0;
    // The size bound keeps the read inside the span even when it holds no end code; the
    // kMaxScriptCodes bound cuts a longer script short instead of overrunning the list.
    for (; n < script.size() && n < static_cast<size_t>(kMaxScriptCodes); ++n) {
        // The end code itself is not copied here; the write after the loop places it, so a break
        // and a cut at kMaxScriptCodes leave the list in the same shape.
        if (script[n] == kCodeEndWithShutdown) break;
        // Steps, skips, jumps and labels are copied alike as plain codes; no jump is resolved to a
        // position here.
        list[n] = script[n];
    }
    // Slot n is not covered by the fill below, so without this write it would keep whatever code
    // an earlier, longer script left there, and the scans in RemoveStepsInRange,
    // PruneStepsByAreaMask and FindLabel, which all stop at the first end code, would run on into
    // stale codes.
    list[n] = kCodeEndWithShutdown;
    // The rest stays an end mark too, so no stale codes survive a shorter script.
    std::fill(list + n + 1, list + kStepListSize, kCodeEndWithShutdown);
}

// Blanks every code whose value lies strictly between lo and hi, turning it into kCodeNoOp instead
// of removing it, so every later code keeps its index and positions FindLabel found before the
// call stay where they were. lo and hi themselves are kept: with lo 10 and hi 20 the values 11 to
// 19 go, and with hi at most lo + 1 nothing changes. It compares code values, not positions, so
// jumps and labels whose codes fall in the range go too.
void RemoveStepsInRange(uint16_t lo, uint16_t hi) {
    // Edits the list LoadStepList filled; it must follow the load, and the next load undoes it.
    uint16_t* list = Sequencer().stepList;
    // The scan stops at the first end code or at kStepListSize, so slots past the end mark are
    // never touched.
    for (int i = 0; i < kStepListSize && list[i] != kCodeEndWithShutdown; ++i) {
        // Replacing in place makes a second call with the same bounds change nothing more.
        if (list[i] > lo && list[i] < hi) list[i] = kCodeNoOp;
    }
}

// Gives the memory area a code belongs to, for pruning: a step's own area from the step table, a
// jump's area from the number of the label it targets, otherwise kNoArea. Areas are tested as bit
// masks against the selection in PruneStepsByAreaMask, so a loop's back jump is pruned along with
// the area it loops over.
uint16_t AreaOfCode(uint16_t code) {
    // The step table wins: a code FindStep knows is never read as a jump, even if its value lies
    // inside the jump range.
    if (const StepEntry* s = FindStep(code)) return s->area;
    // A code neither in the step table nor in the jump range has no area and so survives any
    // pruning.
    if (code < kJumpFirst || code > kJumpLast) return kNoArea;
    // A jump into an area's loop: the area is in its label's number.
    struct LabelGroup {
        // area is the bit PruneStepsByAreaMask tests; first and last bound the label numbers, both
        // inclusive.
        uint16_t area, first, last;
    };
    // The ranges do not overlap and leave gaps: label numbers below 101, 199 and 200, 299 and 300,
    // 399 to 500 and above 598 belong to no area. The scripts' loop labels 112 to 126 lie in the
    // PM group and 314 to 327 in the DM group, while shared exits such as 1, 9 and 12 fall below
    // 101, so jumps to them have no area and are kept whatever is pruned.
    static constexpr LabelGroup kLabelGroups[] = {
        {kSpacePm, 101, 198},
        {kSpaceId, 201, 298},
        {kSpaceDm, 301, 398},
        {kSpaceConfig, 501, 598},
    };
    // The label number is the code's offset from kJumpFirst; the check above guarantees the code
    // is at least kJumpFirst, so the subtraction cannot wrap. Example: code kJumpFirst + 316 gives
    // 316, inside 301..398, so kSpaceDm.
    const uint16_t label = static_cast<uint16_t>(code - kJumpFirst);
    // Linear search over the four groups; since the ranges do not overlap, at most one can match.
    for (const LabelGroup& g : kLabelGroups) {
        if (label >= g.first && label <= g.last) return g.area;
    }
    // A jump to a label outside every group, such as a shared exit, has no area.
    return kNoArea;
}

// Drops from the loaded list every code whose area the selection excludes, after first narrowing
// the selection with ClampMemorySpaceFor for the device. Dropped codes become kCodeNoOp in place,
// as in RemoveStepsInRange, so indices hold. Example: with a mask that has no bit of kSpaceDm, a
// jump whose label is 316 gets kSpaceDm from AreaOfCode, mask & kSpaceDm is 0, and the jump
// becomes a no-op, so that loop no longer jumps back.
uint16_t PruneStepsByAreaMask(uint16_t mask, const DeviceRecord& device) {
    // Clamping first keeps pruning and the returned mask in step: whatever ClampMemorySpaceFor
    // takes out of the mask is pruned as well, even if the caller asked for it.
    mask = ClampMemorySpaceFor(mask, device);
    // Edits the shared list in place, so LoadStepList must have filled it first; a second call
    // with a smaller mask only removes more and never restores a code.
    uint16_t* list = Sequencer().stepList;
    // Same scan limit as RemoveStepsInRange: the first end code or kStepListSize, whichever comes
    // first.
    for (int i = 0; i < kStepListSize && list[i] != kCodeEndWithShutdown; ++i) {
        // Each code is classified on its own, with no regard to the codes around it.
        const uint16_t area = AreaOfCode(list[i]);
        // A code with kNoArea is never dropped; any other stays if its area shares at least one
        // bit with the mask, so an area value made of several bits survives when any one of them
        // is selected.
        if (area != kNoArea && (mask & area) == 0) list[i] = kCodeNoOp;
    }
    // The clamped mask goes back so the caller works with the areas actually kept, not the ones it
    // asked for.
    return mask;
}

// Returns the index of the first slot holding the given code, or -1 when it does not occur before
// the first end code. The code is compared as a whole value, so the caller passes the label's full
// code, not its number; with duplicates the earliest wins. Index 0 is not searched; none of the
// scripts here begins with a label.
int FindLabel(std::span<const uint16_t> list, uint16_t label) {
    // Stops at the span's size or at the first end code, so a label placed after an end mark is
    // not found, and an empty or one-element span gives -1 at once.
    for (size_t i = 1; i < list.size() && list[i] != kCodeEndWithShutdown; ++i) {
        // The index is into the span passed in; for the sequencer list it stays right after
        // pruning or RemoveStepsInRange as long as the label's own code was not replaced, since
        // no-ops keep their slots.
        if (list[i] == label) return static_cast<int>(i);
    }
    // -1 means not found; callers must test for it before using the result as an index.
    return -1;
}

}  // namespace kiv
