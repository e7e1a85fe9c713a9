#include "result_texts.h"

#include <array>
#include <iterator>

namespace kiv {
namespace {

// Which tables carry a row.
enum Tables : uint8_t {
    kKivGui = 1,
    kKivDll = 2,
    kCommandLine = 4,
    kLibrary = kKivGui | kKivDll,
    kAll = kLibrary | kCommandLine,
};

struct SourceRow {
    int32_t code;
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
    {0, kAll, "Operation OK"},
    {1, kAll, "Database error"},
    {2, kAll, "Communication error"},
    {3, kAll, "Vdd overload error"},
    {4, kAll, "Vpp overload error"},
    {5, kAll, "HEX file loading error"},
    {6, kAll, "Serialization file error"},
    {7, kAll, "Verification error"},
    {8, kAll, "No space selected"},
    {9, kAll, "File save error"},
    {10, kAll, "Socket communication error (obsolete)"},
    {11, kAll, "UUT I2C communication error"},
    {13, kAll, "Key generation error"},
    {14, kAll, "Configuration file error"},
    {15, kAll, "Invalid COM number"},
    {16, kAll, "Selected COM is busy"},
    {17, kAll, "Invalid baud rate"},
    {18, kAll, "Can't open COM port"},
    {19, kAll, "User cancel"},
    {20, kAll, "Operation in progress"},
    {21, kAll, "Blank check error"},
    {22, kAll, "Operation not allowed for selected programmer"},
    {23, kAll, "Firmware invalid-firmware upgrade needed"},
    {24, kAll, "24LC01 address (offset) is out of range"},
    {25, kAll, "DM range error"},
    {26, kKivGui, "Firmware is too old, execute upgrade via KIV for Windows"},
    {26, kKivDll | kCommandLine, "Firmware version error"},
    {27, kAll, "No KIV-SUB PCB"},
    {30, kAll, "KIV2/KIV2-GANG required"},
    {31, kAll, "Device selection error (unspecified error)"},
    {32, kAll, "Mismatch between selected and detected programmers"},
    {33, kAll, "Invalid environment"},
    {34, kAll, "Mismatch between PC and firmware database"},
    {35, kAll, "Mismatch between environment and firmware database"},
    {37, kAll, "Environment CS error"},
    {38, kAll, "Standalone operation can't be started (check counter limit, SQTP, etc.)"},
    {39, kAll, "Standalone operation: programmer busy"},
    {40, kAll, "Environment file error"},
    {41, kAll, "Invalid PM range specified"},
    {43, kAll, "Security feature: integrity error in counter"},
    {44, kAll, "Security feature: counter = 0"},
    {45, kAll, "Security feature: function does not exist"},
    {46, kAll, "Security feature: packet error"},
    {47, kAll, "Security feature: EEPROM error"},
    {48, kAll, "Security feature: anti-scan activated"},
    {49, kAll, "Security feature: incorrect Security ID"},
    {50, kAll, "Security feature: incorrect password"},
    {51, kAll, "Security feature: incorrect batch"},
    {52, kAll, "Security feature: version error"},
    {53, kAll, "Security feature: unknown error"},
    {54, kLibrary, "Row erase is not supported. Uncheck in Options->Preferences"},
    {55, kAll, "Invalid function parameters"},
    {56, kAll, "No MOVLW/RETLW in calibration word"},
    {57, kAll, "Standard environment can't be sent. Secure environment should be deleted first"},
    {58, kAll, "Security buffer properties error: incorrect start address"},
    {59, kAll, "Security buffer properties error: incorrect end address"},
    {60, kAll, "Security buffer properties error: incorrect page start"},
    {61, kAll, "Security buffer properties error: incorrect page size"},
    {62, kAll, "Security buffer properties error: length must be even"},
    {63, kAll, "Security buffer properties error: no EEPROM in the device"},
    {64, kAll, "Security buffer properties error: last PM page can't be used"},
    {65, kAll, "Security buffer properties error: script 1 not allowed for 16-bit devices"},
    {66, kAll, "Security buffer properties error: length must be modulo 3"},
    {67, kAll, "Security feature: empty mask for secure environment"},
    {68, kAll, "KIV2 test command not supported"},
    {69, kAll, "KIV2 test command returns NACK"},
    {71, kAll, "PIC32 is busy or damaged"},
    {72, kAll, "PIC32 is code protected or damaged"},
    {73, kAll, "PIC32 programming executive: no answer"},
    {74, kLibrary, "Programming executive: incorrect version"},
    {75, kAll, "Security feature for PIC32 is not currently supported"},
    {77, kAll, "Serialization from PC is not allowed when standalone serialization is ON"},
    {78, kAll, "Invalid device number in CFG file. Use latest DLL"},
    {79, kAll, "Device ID read is not supported for this family"},
    {80, kAll, "Invalid PM range for row erase"},
    {81, kAll, "Programming executive: mismatch between environment and firmware"},
    {82, kAll, "Place R=3K-10K between PGD(:4) and GND(:11) or disable Enhanced ICSP (Options->Preferences)"},
    {83, kAll, "Programming executive: verification failed"},
    {84, kAll, "No PE in environment. Create new environment or use firmware 15.x"},
    {85, kAll, "Invalid calibration/diagnostic data or device is not connected"},
    {86, kAll, "Conflict between PC-driven and standalone modes. Use KivDllSelectProg() or correct kiv01.cfg"},
    {87, kLibrary, "Calibration word 1 corrupted during programming"},
    {88, kLibrary, "Calibration word 2 corrupted during programming"},
    {89, kKivGui, "Specified environment number is out of range"},
};

constexpr ResultTextRow kEndRow = {kResultTableEndCode, "End of error list"};

constexpr size_t CountRows(uint8_t table) {
    size_t count = 0;
    for (const SourceRow& row : kSource) count += (row.tables & table) ? 1 : 0;
    return count;
}

template <uint8_t table>
constexpr auto MakeTable() {
    std::array<ResultTextRow, CountRows(table) + 1> rows{};
    size_t n = 0;
    for (const SourceRow& row : kSource)
        if (row.tables & table) rows[n++] = {row.code, row.text};
    rows[n] = kEndRow;
    return rows;
}

constexpr auto kKivGuiRows = MakeTable<kKivGui>();
constexpr auto kKivDllRows = MakeTable<kKivDll>();
constexpr auto kCommandLineRows = MakeTable<kCommandLine>();

// Each table strictly ascending: one row per code, as the scans expect.
constexpr bool StrictlyAscending(uint8_t table) {
    bool first = true;
    int32_t previous = 0;
    for (const SourceRow& row : kSource) {
        if (!(row.tables & table)) continue;
        if (!first && row.code <= previous) return false;
        first = false;
        previous = row.code;
    }
    return true;
}
static_assert(StrictlyAscending(kKivGui) && StrictlyAscending(kKivDll) && StrictlyAscending(kCommandLine));

}  // namespace

std::span<const ResultTextRow> ResultTextRows(ResultTextBuild build) {
    switch (build) {
        case ResultTextBuild::KivDll: return kKivDllRows;
        case ResultTextBuild::CommandLine: return kCommandLineRows;
        case ResultTextBuild::KivGui: break;
    }
    return kKivGuiRows;
}

const char* FindResultText(const ResultTextRow* rows, size_t rowCount, int32_t code) {
    if (rows == nullptr) return nullptr;
    if (rowCount > kResultTableScanLimit) rowCount = kResultTableScanLimit;
    for (size_t i = 0; i < rowCount; ++i) {
        if (rows[i].code == kResultTableEndCode) break;
        if (rows[i].code == code) return rows[i].text;
    }
    return nullptr;
}

}  // namespace kiv
