#include "api/result_table.h"

#include <cstdio>
#include <iterator>

#include "kiv_api.h"
#include "platform/last_error.h"

namespace kiv {
namespace {

const ResultTextRow kRows[] = {
    {0, "Operation OK"},
    {1, "Database error"},
    {2, "Communication error"},
    {3, "Vdd overload error"},
    {4, "Vpp overload error"},
    {5, "HEX file loading error"},
    {6, "Serialization file error"},
    {7, "Verification error"},
    {8, "No space selected"},
    {9, "File save error"},
    {10, "Socket communication error (obsolete)"},
    {11, "UUT I2C communication error"},
    {13, "Key generation error"},
    {14, "Configuration file error"},
    {15, "Invalid COM number"},
    {16, "Selected COM is busy"},
    {17, "Invalid baud rate"},
    {18, "Can't open COM port"},
    {19, "User cancel"},
    {20, "Operation in progress"},
    {21, "Blank check error"},
    {22, "Operation not allowed for selected programmer"},
    {23, "Firmware invalid-firmware upgrade needed"},
    {24, "24LC01 address (offset) is out of range"},
    {25, "DM range error"},
#if KIV_DLL_BUILD
    {26, "Firmware version error"},
#else
    {26, "Firmware is too old, execute upgrade via KIV for Windows"},
#endif
    {27, "No KIV-SUB PCB"},
    {30, "KIV2/KIV2-GANG required"},
    {31, "Device selection error (unspecified error)"},
    {32, "Mismatch between selected and detected programmers"},
    {33, "Invalid environment"},
    {34, "Mismatch between PC and firmware database"},
    {35, "Mismatch between environment and firmware database"},
    {37, "Environment CS error"},
    {38, "Standalone operation can't be started (check counter limit, SQTP, etc.)"},
    {39, "Standalone operation: programmer busy"},
    {40, "Environment file error"},
    {41, "Invalid PM range specified"},
    {43, "Security feature: integrity error in counter"},
    {44, "Security feature: counter = 0"},
    {45, "Security feature: function does not exist"},
    {46, "Security feature: packet error"},
    {47, "Security feature: EEPROM error"},
    {48, "Security feature: anti-scan activated"},
    {49, "Security feature: incorrect Security ID"},
    {50, "Security feature: incorrect password"},
    {51, "Security feature: incorrect batch"},
    {52, "Security feature: version error"},
    {53, "Security feature: unknown error"},
    {54, "Row erase is not supported. Uncheck in Options->Preferences"},
    {55, "Invalid function parameters"},
    {56, "No MOVLW/RETLW in calibration word"},
    {57, "Standard environment can't be sent. Secure environment should be deleted first"},
    {58, "Security buffer properties error: incorrect start address"},
    {59, "Security buffer properties error: incorrect end address"},
    {60, "Security buffer properties error: incorrect page start"},
    {61, "Security buffer properties error: incorrect page size"},
    {62, "Security buffer properties error: length must be even"},
    {63, "Security buffer properties error: no EEPROM in the device"},
    {64, "Security buffer properties error: last PM page can't be used"},
    {65, "Security buffer properties error: script 1 not allowed for 16-bit devices"},
    {66, "Security buffer properties error: length must be modulo 3"},
    {67, "Security feature: empty mask for secure environment"},
    {68, "KIV2 test command not supported"},
    {69, "KIV2 test command returns NACK"},
    {71, "PIC32 is busy or damaged"},
    {72, "PIC32 is code protected or damaged"},
    {73, "PIC32 programming executive: no answer"},
    {74, "Programming executive: incorrect version"},
    {75, "Security feature for PIC32 is not currently supported"},
    {77, "Serialization from PC is not allowed when standalone serialization is ON"},
    {78, "Invalid device number in CFG file. Use latest DLL"},
    {79, "Device ID read is not supported for this family"},
    {80, "Invalid PM range for row erase"},
    {81, "Programming executive: mismatch between environment and firmware"},
    {82, "Place R=3K-10K between PGD(:4) and GND(:11) or disable Enhanced ICSP (Options->Preferences)"},
    {83, "Programming executive: verification failed"},
    {84, "No PE in environment. Create new environment or use firmware 15.x"},
    {85, "Invalid calibration/diagnostic data or device is not connected"},
    {86, "Conflict between PC-driven and standalone modes. Use KivDllSelectProg() or correct kiv01.cfg"},
    {87, "Calibration word 1 corrupted during programming"},
    {88, "Calibration word 2 corrupted during programming"},
#if !KIV_DLL_BUILD  // the older KivSwitchEnv refuses with -1 instead
    {89, "Specified environment number is out of range"},
#endif
    {kResultTableEndCode, "End of error list"},
};

constexpr size_t kUnknownTextCapacity = 40;  // "Unknown error (-2147483648)" fits

const char* FormatUnknown(char (&buffer)[kUnknownTextCapacity], int32_t code) {
    std::snprintf(buffer, sizeof buffer, "Unknown error (%d)", static_cast<int>(code));
    return buffer;
}

}  // namespace

const ResultTextRow* ResultTextTable() { return kRows; }
size_t ResultTextTableRows() { return std::size(kRows); }

const char* FindResultText(const ResultTextRow* rows, size_t rowCount, int32_t code) {
    if (rows == nullptr) return nullptr;
    if (rowCount > kResultTableScanLimit) rowCount = kResultTableScanLimit;
    for (size_t i = 0; i < rowCount; ++i) {
        if (rows[i].code == kResultTableEndCode) break;
        if (rows[i].code == code) return rows[i].text;
    }
    return nullptr;
}

const char* ResultText(int code) {
    static char unknown[kUnknownTextCapacity];
    const char* text = FindResultText(kRows, std::size(kRows), code);
    return text ? text : FormatUnknown(unknown, code);
}

}  // namespace kiv

extern "C" {

KIV_API const char* KIV_CALL KivGetErrorMessage(uint32_t code) {
    // One buffer for the export: valid until its next call with an unknown code.
    static char unknown[kiv::kUnknownTextCapacity];
    // The host passes a 32-bit word; codes are signed, so 0xFFFFFFFF is -1.
    const int32_t signedCode = static_cast<int32_t>(code);
    const char* text = kiv::FindResultText(kiv::kRows, std::size(kiv::kRows), signedCode);
    return text ? text : kiv::FormatUnknown(unknown, signedCode);
}

KIV_API const char* KIV_CALL KivGetLastMessage(void) { return kiv::TakeLastErrorText(); }

}  // extern "C"
