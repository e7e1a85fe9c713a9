/*
 * Builds the three per-build result-text tables at compile time from one source list in which each
 * row carries a bitmask of the tables it belongs to. MakeTable filters that list by one bit into a
 * fixed-size array that ends with the -1 row. Static assertions check that each table ascends
 * strictly and that the rows and the result-code list match each other. ResultTextRows hands out
 * one build's table as a span, and FindResultText scans any such table linearly until the end row,
 * a match or a scan limit.
 */
#include "result_texts.h"

#include <array>
#include <iterator>

namespace kiv {
namespace {

// Which tables carry a row.
enum Tables : uint8_t {
    // Single bits, so one row can belong to several tables at once and a table is selected by
    // testing its bit with &.
    kKivGui = 1,
    kKivDll = 2,
    kCommandLine = 4,
    // kLibrary covers both library builds; kAll adds the command-line copy.
    kLibrary = kKivGui | kKivDll,
    kAll = kLibrary | kCommandLine,
};

// One source row: the code, the bitmask of tables that show it, and its text. A code may appear on
// several rows only if their masks share no bit, as result 26 does; the ascending check below
// rejects any overlap.
struct SourceRow {
    ResultCode code;
    uint8_t tables;
    const char* text;
};

// Every text of every table, in ascending code order. Where the tables
// differ, the row says so:
// - KivDll and the command-line program keep the older text of result 26;
// - the older KivSwitchEnv of KivDll refuses with -1, so KivDll has no row 89;
// - the command-line program's own copy has no rows 54, 74, 87 and 88 (nor 89):
//   it reports those results as "Error message not found".
constexpr SourceRow kSource[] = {
    {kResultOk, kAll, "Operation OK"},
    {kResultDatabaseError, kAll, "Database error"},
    {kResultCommunicationError, kAll, "Communication error"},
    {kResultVddOverload, kAll, "Vdd overload error"},
    {kResultVppOverload, kAll, "Vpp overload error"},
    {kResultHexFileError, kAll, "HEX file loading error"},
    {kResultSerializationFileError, kAll, "Serialization file error"},
    {kResultVerificationError, kAll, "Verification error"},
    {kResultNoSpaceSelected, kAll, "No space selected"},
    {kResultFileSaveError, kAll, "File save error"},
    {kResultSocketCommunicationError, kAll, "Socket communication error (obsolete)"},
    {kResultI2cCommunicationError, kAll, "UUT I2C communication error"},
    {kResultKeyGenerationError, kAll, "Key generation error"},
    {kResultConfigurationFileError, kAll, "Configuration file error"},
    {kResultInvalidComNumber, kAll, "Invalid COM number"},
    {kResultComBusy, kAll, "Selected COM is busy"},
    {kResultInvalidBaudRate, kAll, "Invalid baud rate"},
    {kResultCannotOpenCom, kAll, "Can't open COM port"},
    {kResultUserCancel, kAll, "User cancel"},
    {kResultOperationInProgress, kAll, "Operation in progress"},
    {kResultBlankCheckError, kAll, "Blank check error"},
    {kResultNotAllowedForProgrammer, kAll, "Operation not allowed for selected programmer"},
    {kResultInvalidFirmware, kAll, "Firmware invalid-firmware upgrade needed"},
    {kResultEepromAddressOutOfRange, kAll, "24LC01 address (offset) is out of range"},
    {kResultDmRangeError, kAll, "DM range error"},
    {kResultFirmwareTooOld, kKivGui, "Firmware is too old, execute upgrade via KIV for Windows"},
    {kResultFirmwareTooOld, kKivDll | kCommandLine, "Firmware version error"},
    {kResultNoSubPcb, kAll, "No KIV-SUB PCB"},
    {kResultKiv2Required, kAll, "KIV2/KIV2-GANG required"},
    {kResultDeviceSelectionError, kAll, "Device selection error (unspecified error)"},
    {kResultProgrammerMismatch, kAll, "Mismatch between selected and detected programmers"},
    {kResultInvalidEnvironment, kAll, "Invalid environment"},
    {kResultPcFirmwareDatabaseMismatch, kAll, "Mismatch between PC and firmware database"},
    {kResultEnvironmentDatabaseMismatch, kAll, "Mismatch between environment and firmware database"},
    {kResultEnvironmentChecksumError, kAll, "Environment CS error"},
    {kResultStandaloneCannotStart, kAll, "Standalone operation can't be started (check counter limit, SQTP, etc.)"},
    {kResultStandaloneBusy, kAll, "Standalone operation: programmer busy"},
    {kResultEnvironmentFileError, kAll, "Environment file error"},
    {kResultInvalidPmRange, kAll, "Invalid PM range specified"},
    {kResultSecurityCounterIntegrity, kAll, "Security feature: integrity error in counter"},
    {kResultSecurityCounterZero, kAll, "Security feature: counter = 0"},
    {kResultSecurityNoSuchFunction, kAll, "Security feature: function does not exist"},
    {kResultSecurityPacketError, kAll, "Security feature: packet error"},
    {kResultSecurityEepromError, kAll, "Security feature: EEPROM error"},
    {kResultSecurityAntiScan, kAll, "Security feature: anti-scan activated"},
    {kResultSecurityIncorrectId, kAll, "Security feature: incorrect Security ID"},
    {kResultSecurityIncorrectPassword, kAll, "Security feature: incorrect password"},
    {kResultSecurityIncorrectBatch, kAll, "Security feature: incorrect batch"},
    {kResultSecurityVersionError, kAll, "Security feature: version error"},
    {kResultSecurityUnknownError, kAll, "Security feature: unknown error"},
    {kResultRowEraseNotSupported, kLibrary, "Row erase is not supported. Uncheck in Options->Preferences"},
    {kResultInvalidParameters, kAll, "Invalid function parameters"},
    {kResultNoCalibrationInstruction, kAll, "No MOVLW/RETLW in calibration word"},
    {kResultSecureEnvironmentPresent, kAll, "Standard environment can't be sent. Secure environment should be deleted first"},
    {kResultSecureBufferStartAddress, kAll, "Security buffer properties error: incorrect start address"},
    {kResultSecureBufferEndAddress, kAll, "Security buffer properties error: incorrect end address"},
    {kResultSecureBufferPageStart, kAll, "Security buffer properties error: incorrect page start"},
    {kResultSecureBufferPageSize, kAll, "Security buffer properties error: incorrect page size"},
    {kResultSecureBufferOddLength, kAll, "Security buffer properties error: length must be even"},
    {kResultSecureBufferNoEeprom, kAll, "Security buffer properties error: no EEPROM in the device"},
    {kResultSecureBufferLastPage, kAll, "Security buffer properties error: last PM page can't be used"},
    {kResultSecureBufferScript1, kAll, "Security buffer properties error: script 1 not allowed for 16-bit devices"},
    {kResultSecureBufferLengthNotModulo3, kAll, "Security buffer properties error: length must be modulo 3"},
    {kResultSecureMaskEmpty, kAll, "Security feature: empty mask for secure environment"},
    {kResultTestCommandNotSupported, kAll, "KIV2 test command not supported"},
    {kResultTestCommandNack, kAll, "KIV2 test command returns NACK"},
    {kResultPic32Busy, kAll, "PIC32 is busy or damaged"},
    {kResultPic32CodeProtected, kAll, "PIC32 is code protected or damaged"},
    {kResultPic32ExecutiveNoAnswer, kAll, "PIC32 programming executive: no answer"},
    {kResultExecutiveVersion, kLibrary, "Programming executive: incorrect version"},
    {kResultPic32SecurityNotSupported, kAll, "Security feature for PIC32 is not currently supported"},
    {kResultStandaloneSerializationOn, kAll, "Serialization from PC is not allowed when standalone serialization is ON"},
    {kResultInvalidDeviceNumber, kAll, "Invalid device number in CFG file. Use latest DLL"},
    {kResultDeviceIdReadNotSupported, kAll, "Device ID read is not supported for this family"},
    {kResultInvalidRowEraseRange, kAll, "Invalid PM range for row erase"},
    {kResultExecutiveEnvironmentMismatch, kAll, "Programming executive: mismatch between environment and firmware"},
    {kResultEnhancedIcspEntry, kAll, "Place R=3K-10K between PGD(:4) and GND(:11) or disable Enhanced ICSP (Options->Preferences)"},
    {kResultExecutiveVerifyFailed, kAll, "Programming executive: verification failed"},
    {kResultNoExecutiveInEnvironment, kAll, "No PE in environment. Create new environment or use firmware 15.x"},
    {kResultInvalidCalibrationData, kAll, "Invalid calibration/diagnostic data or device is not connected"},
    {kResultModeConflict, kAll, "Conflict between PC-driven and standalone modes. Use KivDllSelectProg() or correct kiv01.cfg"},
    {kResultCalibrationWord1Corrupted, kLibrary, "Calibration word 1 corrupted during programming"},
    {kResultCalibrationWord2Corrupted, kLibrary, "Calibration word 2 corrupted during programming"},
    {kResultEnvironmentNumberOutOfRange, kKivGui, "Specified environment number is out of range"},
};

// Appended once at the end of every table; its code -1 is where FindResultText stops.
constexpr ResultTextRow kEndRow = {kResultTableEndCode, "End of error list"};

// Counts the source rows that carry this table's bit. Example: of the 84 source rows the
// command-line bit is on 78, missing 54, 74, 87, 88, 89 and the KivGui-only text of 26.
constexpr size_t CountRows(uint8_t table) {
    size_t count = 0;
    for (const SourceRow& row : kSource) count += (row.tables & table) ? 1 : 0;
    return count;
}

// The table is a template parameter so that the array size CountRows(table) + 1 is a constant
// expression; the extra slot holds the end row. Example: KivDll gets 82 rows plus the end row, 83
// in all.
template <uint8_t table>
constexpr auto MakeTable() {
    // Value-initialised so every slot is defined in the constant evaluation before the loop fills
    // it.
    std::array<ResultTextRow, CountRows(table) + 1> rows{};
    size_t n = 0;
    for (const SourceRow& row : kSource)
        if (row.tables & table) rows[n++] = {row.code, row.text};
    // n equals CountRows(table) here, since the loop uses the same filter, so this writes exactly
    // the last slot.
    rows[n] = kEndRow;
    return rows;
}

// Static storage duration, so the spans ResultTextRows returns stay valid for the program's whole
// life.
constexpr auto kKivGuiRows = MakeTable<kKivGui>();
constexpr auto kKivDllRows = MakeTable<kKivDll>();
constexpr auto kCommandLineRows = MakeTable<kCommandLine>();

// Each table strictly ascending: one row per code, as the scans expect.
constexpr bool StrictlyAscending(uint8_t table) {
    // Walks the source in order, looking only at rows with this table's bit; the two rows of
    // result 26 never meet in one table, so each table still sees 25, then 26, then 27.
    bool first = true;
    int32_t previous = 0;
    for (const SourceRow& row : kSource) {
        if (!(row.tables & table)) continue;
        // A repeated or falling code fails the table; the first row has nothing to compare with.
        if (!first && row.code <= previous) return false;
        first = false;
        previous = row.code;
    }
    return true;
}
// Checked at build time: a misordered or duplicated row in kSource stops compilation instead of
// giving a table in which a scan would only ever find the first of two texts.
static_assert(StrictlyAscending(kKivGui) && StrictlyAscending(kKivDll) && StrictlyAscending(kCommandLine));

// Every result code has its row in the fullest table, and no row names a
// code that is not one.
constexpr bool HasRow(ResultCode code, uint8_t table) {
    // True if some row with this code carries the table's bit.
    for (const SourceRow& row : kSource)
        if (row.code == code && (row.tables & table)) return true;
    return false;
}
// Whether the value is one of the codes listed in KIV_RESULT_CODES, by a linear pass over
// kAllResultCodes.
constexpr bool IsResultCode(int32_t code) {
    for (ResultCode listed : kAllResultCodes)
        if (listed == code) return true;
    return false;
}
// Tests against the KivGui table only, because it is the one table with a row for every code, 89
// included.
constexpr bool EveryCodeHasARow() {
    for (ResultCode code : kAllResultCodes)
        if (!HasRow(code, kKivGui)) return false;
    return true;
}
// Rejects any row whose code value is not among the listed codes.
constexpr bool EveryRowIsACode() {
    for (const SourceRow& row : kSource)
        if (!IsResultCode(row.code)) return false;
    return true;
}
// Together with the ascending check this ties the KivGui table one to one to the code list: 83
// codes, 83 rows before the end row.
static_assert(EveryCodeHasARow() && EveryRowIsACode());

}  // namespace

// Returns a view of a compile-time table; a value outside the three enumerators falls through to
// the KivGui table.
std::span<const ResultTextRow> ResultTextRows(ResultTextBuild build) {
    switch (build) {
        case ResultTextBuild::KivDll: return kKivDllRows;
        case ResultTextBuild::CommandLine: return kCommandLineRows;
        // KivGui is listed so the switch names every enumerator, and it shares the fallback return
        // below.
        case ResultTextBuild::KivGui: break;
    }
    return kKivGuiRows;
}

// Null rows give nullptr without reading anything.
const char* FindResultText(const ResultTextRow* rows, size_t rowCount, int32_t code) {
    if (rows == nullptr) return nullptr;
    // Example: a span of 84 rows passes 84 unchanged; a count of 5000 is read as 1000.
    if (rowCount > kResultTableScanLimit) rowCount = kResultTableScanLimit;
    for (size_t i = 0; i < rowCount; ++i) {
        // Tested before the match, so the end row is never returned, even for code -1, and rows
        // after it are not read.
        if (rows[i].code == kResultTableEndCode) break;
        // The first matching row wins; in the strictly ascending tables there is at most one.
        if (rows[i].code == code) return rows[i].text;
    }
    return nullptr;
}

}  // namespace kiv
