/*
 * Builds the voltage and advanced settings pages that hosts edit, and checks their values. The
 * Fill functions turn the stored settings or the device defaults into page records, with
 * millivolts, microseconds and clock codes. The Validate functions apply the rules in a fixed
 * order, set the last error text for the first rule that breaks, and write a modified copy back
 * into the settings only when every rule passes. CheckVoltageCeilings tests the stored settings
 * against the device's absolute maxima alone. The file also serves the preference item table,
 * advice about a preference mask, and the environment status text of a programmer channel.
 */
#include "device/param_rules.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device/capabilities.h"
#include "device/current_device.h"
#include "device/family.h"
#include "link/programmer_info.h"
#include "platform/c_format.h"
#include "platform/last_error.h"

namespace kiv {
namespace {

// ---- Page item lists ------------------------------------------------------

const char* const kVddSourceChoices[] = {"Programmer", "Target", nullptr};
// Item and choice lists end with nullptr entries, and FillVoltData and FillAdvancedData place them
// in the page records.
const char* const kLvpChoices[] = {"Normal", "LVP", nullptr};
const KivPageItem kVoltItems[] = {
    {"Vdd Source", kVddSourceChoices},
    {"LVP Mode", kLvpChoices},
    {nullptr, nullptr},
};

const char* const kMclrChoices[] = {"Reset (GND)", "Released", nullptr};
const char* const kClockChoices[] = {"Software", "500KHz",  "625KHz",  "714KHz",   "833KHz", "1MHz",
                                     "1.25MHz",  "1.67MHz", "2.5MHz", "10MHz(*)", nullptr};
const char* const kClockDataChoices[] = {"Active", "Released", nullptr};
const KivPageItem kAdvancedItems[] = {
    {"MCLR/VPP Idle State", kMclrChoices},
    {"Clock Speed", kClockChoices},
    {"Clock/Data Idle State", kClockDataChoices},
    {nullptr, nullptr},
};

// {TargetClockDataSpeed, clock code}; the last row ends every walk.
struct ClockRow {
    uint32_t setting;
    uint32_t code;
};
constexpr ClockRow kClockMap[] = {{0, 0}, {1, 1}, {2, 6}, {3, 8}, {4, 9},  {5, 2},
                                  {6, 3}, {7, 4}, {8, 5}, {9, 7}, {10, 10}};
constexpr uint32_t kClockMapEnd = 10;
constexpr uint32_t kClockCode2_5MHz = 8;
constexpr uint32_t kClockCode1_67MHz = 7;

// ---- Helpers ----------------------------------------------------------------

// Numbers in messages keep their decimal point whatever locale the host set.
void SetRuleError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a local buffer the size of the last-error text and passes the result to
// SetLastErrorText.
void SetRuleError(const char* format, ...) {
    char text[kLastErrorCapacity];
    va_list args;
    va_start(args, format);
    VFormatInC(text, sizeof text, format, args);
    va_end(args);
    SetLastErrorText(text);
}

// value x 1000 + 0.5, truncated; a stored value that is negative, not a number
// or too large would make that conversion undefined, so it is pinned instead.
uint32_t Thousandths(double value) {
    // For example, 3.3 V becomes 3300.5 and then 3300 mV.
    double scaled = value * 1000.0 + 0.5;
    // NaN fails this comparison as well, so it also returns 0.
    if (!(scaled >= 0.0)) return 0;
    if (scaled >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(scaled);
}

// A device limit in volts as whole millivolts, so limits compare exactly with
// the host's millivolt values (1.80 V stays 1800 mV, not 1.7999999 V).
int64_t MilliVolts(float volts) {
    // 1.8f is stored as about 1.79999995; ×1000 + 0.5 gives 1800.4999…, which floors to 1800.
    double mv = std::floor(static_cast<double>(volts) * 1000.0 + 0.5);
    // NaN or infinity gives 0, which every caller reads as no device limit (the != 0 tests).
    if (!(mv > -1e15 && mv < 1e15)) return 0;
    return static_cast<int64_t>(mv);
}

// The informational Vdd: the device's own unless the target runs at VddMax.
uint32_t InformationalVdd(const KivSettings& s, const DeviceRecord& d) {
    // With low-voltage programming, or a family that requires one Vdd, the target runs at VddMax,
    // so that value is reported.
    bool lvp = (s.Preferences & KIV_PREF_LVP) != 0;
    if (lvp || FamilyOf(d).singleVddRule != nullptr) return Thousandths(s.VddMax);
    return Thousandths(d.VddDef);
}

// The Vdd-to-Vpp delay, rounded to 0.01 ms up to 1 ms and to whole
// milliseconds above; kept in hundredths too, so the limits compare exactly.
struct RoundedDelay {
    uint64_t hundredths;
    double ms;
};

// The input is in microseconds: 995 µs gives (995 + 5)/10 = 100 hundredths (1.00 ms), and 1234 µs
// gives (1234 + 500)/1000 = 1 ms, stored as 100 hundredths.
RoundedDelay RoundVddToVppDelay(uint64_t delayUs) {
    if (delayUs <= 1000) {
        const uint64_t hundredths = (delayUs + 5) / 10;
        return {hundredths, static_cast<double>(hundredths) * 0.01};
    }
    const uint64_t ms = (delayUs + 500) / 1000;
    return {ms * 100, static_cast<double>(ms)};
}

// The settings with the page's values in the record's units.
KivSettings WithVoltData(const KivSettings& settings, const KivVoltData& in, double delayMs) {
    // Page millivolts become volts, e.g. 3300 becomes 3.3f; the delay goes in as milliseconds.
    KivSettings copy = settings;
    const bool lvp = in.Lvp != 0;
    copy.PowerFromTarget = in.VddSource != 0 ? 1 : 0;
    copy.Preferences = static_cast<uint16_t>(lvp ? (copy.Preferences | KIV_PREF_LVP)
                                                 : (copy.Preferences & ~KIV_PREF_LVP));
    copy.VddMin = static_cast<float>(0.001 * in.VddMin);
    copy.VddMax = static_cast<float>(0.001 * in.VddMax);
    copy.Vpp = static_cast<float>(0.001 * in.Vpp);
    copy.VddToVpp = static_cast<float>(delayMs);
    return copy;
}

// Voltages compare in millivolts: the host's values are exact there.
constexpr int64_t kVddLow = 2000, kVddHigh = 5500, kHcLow = 1800;
// Vpp may be 2.0 to 13.5 V, a range separate from the 2.0 to 5.5 V range for Vdd.
constexpr int64_t kVppLow = 2000, kVppHigh = 13500;

// Each rule check below sets the error text of the first rule the values
// break and returns the keys it names, or 0 when they keep every rule.

// Where the supply comes from and the low-voltage mode.
uint32_t BrokenModeRules(const KivVoltData& in, const DeviceRecord& d, uint32_t programmerType) {
    // Programmer type 0 must power the target itself.
    if (in.VddSource != 0 && programmerType == 0) {
        SetRuleError("\"Vdd Source\" should be set to \"Programmer\" for KIV-01");
        return kVoltKeyVddSource;
    }
    // Low-voltage mode is accepted only for devices with a nonzero Mode84.
    if (in.Lvp != 0 && d.Mode84 == 0) {
        SetRuleError("\"LVP Mode\" should be set to \"Normal\" for %.*s", kDeviceStringSize, d.Name);
        return kVoltKeyLvp;
    }
    return 0;
}

// One of VddMin and VddMax against the device's absolute maximum and the
// programmer's range.
uint32_t BrokenVddBounds(int64_t vdd, const DeviceRecord& d, const char* which, uint32_t key) {
    // The device maximum is checked first, so a value that breaks both limits reports the device
    // message; for example, VddAbs 4.0 V with 5000 mV names the device.
    const int64_t vddAbs = MilliVolts(d.VddAbs);
    if (vddAbs != 0 && vdd > vddAbs) {
        SetRuleError("Vdd can't be higher than %.2fV for %.*s", static_cast<double>(d.VddAbs),
                     kDeviceStringSize, d.Name);
        return key;
    }
    // The programmer's range runs from 2000 to 5500 mV, inclusive at both ends.
    if (vdd < kVddLow || vdd > kVddHigh) {
        SetRuleError("%s range must be %.2f...%.2fV", which, 2.0, 5.5);
        return key;
    }
    return 0;
}

// The high-current programmers' floor.
uint32_t BrokenHighCurrentFloor(int64_t vdd, bool highCurrent, uint32_t key) {
    if (!highCurrent || vdd >= kHcLow) return 0;
    SetRuleError("Vdd can't be lower than %.2fV for KIV2(HC)/KIV2-GANG(HC)", 1.8);
    return key;
}

// Each of VddMin and VddMax on its own.
uint32_t BrokenVddLimits(const KivVoltData& in, const DeviceRecord& d, bool highCurrent) {
    const bool fromTarget = in.VddSource != 0;
    const bool lvp = in.Lvp != 0;
    // VddMin is checked only when the programmer powers the target outside LVP; in LVP it must
    // equal VddMax, which BrokenVddPair enforces.
    if (!fromTarget && !lvp) {
        if (uint32_t key = BrokenVddBounds(in.VddMin, d, "VddMin", kVoltKeyVddMin)) return key;
        if (uint32_t key = BrokenHighCurrentFloor(in.VddMin, highCurrent, kVoltKeyVddMin)) return key;
    }
    if (!fromTarget) {
        if (uint32_t key = BrokenVddBounds(in.VddMax, d, "VddMax", kVoltKeyVddMax)) return key;
    }
    // The floor for VddMax applies even when the target supplies power and the bounds were
    // skipped; on a high-current programmer, a target supply with VddMax at 1500 mV returns
    // kVoltKeyVddMax.
    return BrokenHighCurrentFloor(in.VddMax, highCurrent, kVoltKeyVddMax);
}

// VddMin and VddMax together, when the programmer supplies the target.
uint32_t BrokenVddPair(const KivVoltData& in, const DeviceRecord& d) {
    // With target power the two limits are not compared with each other.
    if (in.VddSource != 0) return 0;
    const int64_t vddMin = in.VddMin, vddMax = in.VddMax;
    if (in.Lvp != 0 && vddMin != vddMax) {
        SetRuleError("VddMax must be equal to VddMin in LVP mode");
        // The LVP key is included because the mode, as well as the values, causes this conflict.
        return kVoltKeyVddMin | kVoltKeyVddMax | kVoltKeyLvp;
    }
    // The family's own rule text serves as the error message.
    if (const char* rule = FamilyOf(d).singleVddRule; rule != nullptr && vddMin != vddMax) {
        SetRuleError(rule);
        return kVoltKeyVddMin | kVoltKeyVddMax;
    }
    if (vddMax < vddMin) {
        SetRuleError("VddMax must be equal or greater than VddMin");
        return kVoltKeyVddMin | kVoltKeyVddMax;
    }
    return 0;
}

// Vpp and the delay before it.
uint32_t BrokenVppRules(const KivVoltData& in, const DeviceRecord& d, uint64_t delayHundredths) {
    const int64_t vpp = in.Vpp;
    const int64_t vppAbs = MilliVolts(d.VppAbs);
    if (vppAbs != 0 && vpp > vppAbs) {
        SetRuleError("Vpp can't be higher than %.2fV for %.*s", static_cast<double>(d.VppAbs),
                     kDeviceStringSize, d.Name);
        return kVoltKeyVpp;
    }
    if (vpp < kVppLow || vpp > kVppHigh) {
        SetRuleError("Vpp range must be %.2f...%.2fV", 2.0, 13.5);
        return kVoltKeyVpp;
    }
    // The limits are 10 to 25000 hundredths (0.1 to 250 ms): 45 µs rounds to 5 and fails, 250400
    // µs gives 25000 and passes, and 250600 µs gives 25100 and fails.
    if (delayHundredths < 10 || delayHundredths > 25000) {
        SetRuleError("Delay between Vdd and Vpp (Vdd-to-Vpp) must be %.1f...%.0fms", 0.1, 250.0);
        return kVoltKeyDelay;
    }
    return 0;
}

}  // namespace

const KivPageItem* VoltPageItems() { return kVoltItems; }
const KivPageItem* AdvancedPageItems() { return kAdvancedItems; }

uint32_t ClockCodeFromSetting(uint32_t setting) {
    for (const ClockRow& row : kClockMap)
        if (row.setting == setting || row.setting >= kClockMapEnd) return row.code;
    return kClockMapEnd;
}

uint32_t ClockSettingFromCode(uint32_t code) {
    for (const ClockRow& row : kClockMap)
        if (row.code == code || row.code >= kClockMapEnd) return row.setting;
    return kClockMapEnd;
}

// ---- Voltages -----------------------------------------------------------------

void FillVoltData(KivVoltData& out, const KivSettings& s, int source, const DeviceRecord& d) {
    // Zeroing first leaves every field that this function does not set at 0.
    std::memset(&out, 0, sizeof out);
    // kAllOff takes the device's voltage defaults too; only the advanced page turns everything
    // off.
    if (source == kFromDeviceDefaults || source == kAllOff) {
        const DeviceVddDefaults vdd = VddDefaultsOf(d);
        out.VddMin = Thousandths(vdd.vddMin);
        out.VddMax = Thousandths(vdd.vddMax);
        out.Vpp = Thousandths(d.VppDef);
        // The device delay, in milliseconds, becomes microseconds and saturates at the 32-bit
        // maximum.
        uint64_t delay = static_cast<uint64_t>(d.VddToVpp) * 1000u;
        out.VddToVpp = delay > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(delay);
        out.Vdd = Thousandths(d.VddDef);
        out.VddSource = 0;
        // The defaults of a device selection, which the validation takes.
        out.Lvp = vdd.lowVoltage ? 1 : 0;
    } else {
        out.VddMin = Thousandths(s.VddMin);
        out.VddMax = Thousandths(s.VddMax);
        out.Vpp = Thousandths(s.Vpp);
        // The stored delay is in milliseconds, so 2.5 ms becomes 2500 µs, the unit
        // ValidateVoltData reads back.
        out.VddToVpp = Thousandths(s.VddToVpp);
        out.Vdd = InformationalVdd(s, d);
        out.VddSource = s.PowerFromTarget;
        out.Lvp = (s.Preferences & KIV_PREF_LVP) ? 1 : 0;
    }
    for (int i = 0; i < 4; ++i) out.Enable[i] = 1;
    out.VddToVppEnable = 1;
    out.Items = kVoltItems;
    out.VddSourceEnable = 1;
    out.LvpEnable = 1;
}

int ValidateVoltData(const KivVoltData& in, const DeviceRecord& d, bool highCurrent,
                     KivSettings& settings, uint32_t* brokenKeys) {
    uint32_t unusedKeys = 0;
    // Keys go to a local sink when the caller passes no pointer.
    uint32_t& broken = brokenKeys != nullptr ? *brokenKeys : unusedKeys;
    const RoundedDelay delay = RoundVddToVppDelay(in.VddToVpp);
    // The copy is built before any check, so on failure settings stay exactly as they were and 1
    // is returned.
    KivSettings copy = WithVoltData(settings, in, delay.ms);
    // Each stage runs only if everything before it passed; the broken keys therefore belong to the
    // first failing stage only.
    broken = BrokenModeRules(in, d, settings.ProgrammerType);
    if (broken == 0) broken = BrokenVddLimits(in, d, highCurrent);
    if (broken == 0) broken = BrokenVddPair(in, d);
    if (broken == 0) broken = BrokenVppRules(in, d, delay.hundredths);
    if (broken != 0) return 1;
    copy.Reserved318 = 0;
    settings = copy;
    return 0;
}

// Reads the stored settings through FillVoltData and checks only the device maxima, not the
// programmer ranges.
int CheckVoltageCeilings(const KivSettings& s, const DeviceRecord& d) {
    KivVoltData in{};
    FillVoltData(in, s, kFromSettings, d);
    const int64_t vddAbs = MilliVolts(d.VddAbs);
    const int64_t vppAbs = MilliVolts(d.VppAbs);
    const bool fromProgrammer = in.VddSource == 0;
    // Vdd is checked only when the programmer supplies it; VddMin is ignored in LVP, while VddMax
    // is always compared.
    const bool vddOver = fromProgrammer && vddAbs != 0 &&
                         ((in.Lvp == 0 && static_cast<int64_t>(in.VddMin) > vddAbs) ||
                          static_cast<int64_t>(in.VddMax) > vddAbs);
    if (vddOver) {
        SetRuleError("Vdd can't be higher than %.2fV for %.*s", static_cast<double>(d.VddAbs),
                     kDeviceStringSize, d.Name);
        return 1;
    }
    if (vppAbs != 0 && static_cast<int64_t>(in.Vpp) > vppAbs) {
        SetRuleError("Vpp can't be higher than %.2fV for %.*s", static_cast<double>(d.VppAbs),
                     kDeviceStringSize, d.Name);
        return 1;
    }
    return 0;
}

// ---- Advanced data ------------------------------------------------------------

void FillAdvancedData(KivAdvancedData& out, const KivSettings& s, int source,
                      const DeviceRecord& d) {
    std::memset(&out, 0, sizeof out);
    out.Items = kAdvancedItems;
    if (source == kFromDeviceDefaults) {
        out.MclrIdle = 0;
        out.ClockDataIdle = 0;
        uint32_t code = 0;
        // Idle states default to 0; the clock stays at code 0 ("Software") unless the family has a
        // hardware clock and the programmer type is not 0.
        if (FamilyOf(d).hardwareClock && s.ProgrammerType != 0)
            // The fastest clock these devices accept, so the defaults pass
            // the validation below.
            code = FamilyOf(d).clockLimited(d) ? kClockCode1_67MHz : kClockCode2_5MHz;
        out.ClockCode = code;
    } else if (source == kAllOff) {
        out.MclrIdle = 0;
        out.ClockDataIdle = 0;
        out.ClockCode = 0;
    } else {
        out.MclrIdle = s.VppRelease;
        out.ClockDataIdle = s.ClockDataRelease;
        // Stored settings go through kClockMap; an unknown setting reaches the last row and
        // becomes code 10.
        out.ClockCode = ClockCodeFromSetting(s.TargetClockDataSpeed);
    }
    out.MclrIdleEnable = 1;
    out.ClockCodeEnable = 1;
    out.ClockDataIdleEnable = 1;
}

// An unknown clock code reaches the last row of kClockMap and becomes setting 10, which then faces
// the checks below.
int ValidateAdvancedData(const KivAdvancedData& in, const DeviceRecord& d, KivSettings& settings) {
    KivSettings copy = settings;
    copy.VppRelease = in.MclrIdle;
    copy.ClockDataRelease = in.ClockDataIdle;
    const uint32_t setting = ClockSettingFromCode(in.ClockCode);
    copy.TargetClockDataSpeed = setting;
    const bool kiv01 = settings.ProgrammerType == 0;

    // Checks run in order, and the first failure returns 1 with settings left unchanged.
    if (in.MclrIdle != 0 && kiv01) {
        SetRuleError("\"MCLR/VPP Idle State\" should be set to \"Reset\" for KIV-01");
        return 1;
    }
    if (in.ClockDataIdle != 0 && kiv01) {
        SetRuleError("\"Clock/Data Idle State\" should be set to \"Active\" for KIV-01");
        return 1;
    }
    if (setting != 0) {
        if (kiv01) {
            SetRuleError("\"Clock Speed\" should be set to \"Software\" for KIV-01 programmer");
            return 1;
        }
        if (!FamilyOf(d).hardwareClock) {
            SetRuleError("\"Clock Speed\" should be set to \"Software\" for %.*s", kDeviceStringSize,
                         d.Name);
            return 1;
        }
        // Settings 3 and 4 are codes 8 and 9, 2.5 MHz and 10 MHz, which clock-limited devices
        // refuse.
        if (FamilyOf(d).clockLimited(d) && (setting == 3 || setting == 4)) {
            SetRuleError("Maximum \"Clock Speed\" should be set to \"1.67MHz\" for %.*s",
                         kDeviceStringSize, d.Name);
            return 1;
        }
    }
    settings = copy;
    return 0;
}

// ---- Preference support -------------------------------------------------------

namespace {

enum class Availability { Always, Never, BulkErase, RowErase, ExcludeDm, Calib, Icsp, AutoPm, AutoDm };

struct PreferenceRow {
    const char* text;
    uint16_t bit;
    Availability available;
};

// Indices matter: CollectPreferenceAdvice names rows 9 to 13 by position, so reordering rows
// changes its messages.
const PreferenceRow kPreferenceRows[kPreferenceItemCount] = {
    {"Blank check before programming", 0x1, Availability::Always},
    {"Enable code protection", 0x2, Availability::Never},
    {"Load default voltages for a new device", 0x4, Availability::Never},
    {"Sound", 0x8, Availability::Always},
    {"Bulk erase device before programming", 0x10, Availability::BulkErase},
    {"Low voltage programming (Vprog=VddMax)", 0x20, Availability::Never},
    {"Row/block erase device before program.", 0x40, Availability::RowErase},
    {"Exclude DM (EEPROM) from row erase", 0x80, Availability::ExcludeDm},
    {"Check MOVLW/RETLW of calibration word", 0x100, Availability::Calib},
    {"Enhanced ICSP(TM) programming", 0x400, Availability::Icsp},
    {"Auto select one PM (flash) range", 0x200, Availability::AutoPm},
    {"Lacunex(TM) for PM (flash)", 0x1000, Availability::AutoPm},
    {"Auto select one DM (EEPROM) range", 0x800, Availability::AutoDm},
    {"Lacunex(TM) for DM (EEPROM)", 0x2000, Availability::AutoDm},
    {"COMBO - disconnect opto after action", 0x4000, Availability::Always},
};

// Rows marked Never are always reported unavailable; the others ask the current device's
// capabilities at each call.
bool IsAvailable(Availability a) {
    switch (a) {
        case Availability::Always: return true;
        case Availability::Never: return false;
        case Availability::BulkErase: return CanBulkErase() != 0;
        case Availability::RowErase: return CanRowErase() != 0;
        case Availability::ExcludeDm: return CanExcludeDmFromRowErase() != 0;
        case Availability::Calib: return CanCheckCalibrationWord() != 0;
        case Availability::Icsp: return CanEnhancedIcsp() != 0;
        case Availability::AutoPm: return CanAutoSelectPmRange() != 0;
        case Availability::AutoDm: return CanAutoSelectDmRange() != 0;
    }
    return false;
}

// Does no bounds check; it is called only with constant indices.
const char* PreferenceText(int index) { return kPreferenceRows[index].text; }

}  // namespace

// Each output pointer is optional; an index outside the table returns false and writes nothing.
bool GetPreferenceItem(int index, const char** text, uint32_t* bit, uint32_t* available) {
    if (index < 0 || index >= kPreferenceItemCount) return false;
    const PreferenceRow& row = kPreferenceRows[index];
    if (text) *text = row.text;
    if (bit) *bit = row.bit;
    if (available) *available = IsAvailable(row.available) ? 1 : 0;
    return true;
}

// Returns how many entries were filled; extra advice past kMaxPreferenceAdvice is dropped.
int CollectPreferenceAdvice(uint32_t prefs, PreferenceAdvice (&advice)[kMaxPreferenceAdvice]) {
    int n = 0;
    auto add = [&](bool warning, const char* format, auto... args) {
        if (n >= kMaxPreferenceAdvice) return;
        // Advice with no arguments is passed as a "%s" argument, so a '%' in its text is never
        // read as a directive.
        if constexpr (sizeof...(args) == 0)
            FormatInC(advice[n].text, sizeof advice[n].text, "%s", format);
        else
            FormatInC(advice[n].text, sizeof advice[n].text, format, args...);
        advice[n].warning = warning;
        ++n;
    };
    // Devices with a nonzero Mode84 get the blank-check and erase advice.
    const bool flash = CurrentDevice().Mode84 != 0;
    if (flash && (prefs & KIV_PREF_BLANK_CHECK))
        add(false, "Blank check is not useful for flash devices -> increases programming time");
    if (flash && !(prefs & (KIV_PREF_BULK_ERASE | KIV_PREF_ROW_ERASE)))
        add(true, "IMPORTANT: bulk or row erase should be selected to keep endurance of the flash");
    if ((prefs & KIV_PREF_ENHANCED_ICSP) && CanEnhancedIcsp())
        add(false,
            "IMPORTANT:  \"%s\" is selected -> place R=3K-10K between PGD(:4) and GND(:11)",
            PreferenceText(9));
    // Without any automatic PM/DM bit, the remaining advice does not apply.
    if (!(prefs & kAutomaticPreferenceBits)) return n;
    if (!(prefs & KIV_PREF_BULK_ERASE))
        add(false, "Bulk erase before programming will be forced due to automatic PM/DM management");
    if ((prefs & KIV_PREF_AUTO_PM_RANGE) && (prefs & KIV_PREF_PM_GAP))
        add(false, "\"%s\" is removed since \"%s\" is selected", PreferenceText(10), PreferenceText(11));
    if ((prefs & KIV_PREF_AUTO_DM_RANGE) && (prefs & KIV_PREF_DM_GAP))
        add(false, "\"%s\" is removed since \"%s\" is selected", PreferenceText(12), PreferenceText(13));
    // Added once whenever any automatic bit is set.
    add(false,
        "You selected auto PM/DM range or/and Lacunex(TM) for PM/DM. See Speed "
        "Optimization->Optimization Summary for details");
    if (prefs & KIV_PREF_ROW_ERASE)
        add(false,
            "We don't recommend to use auto PM/DM range or/and Lacunex(TM) when \"Row/block erase "
            "device before programming\" is selected");
    return n;
}

// ---- Environment status ----------------------------------------------------------

int GetEnvironmentStatusText(int channel, uint8_t environmentState, const KivSettings& s,
                             char* text, size_t capacity) {
    // A null text or zero capacity turns every write into a no-op, while the return value still
    // holds.
    auto put = [&](const char* t) {
        if (text && capacity) FormatInC(text, capacity, "%s", t);
    };
    if (s.ProgrammerType == 0) {
        put("[Not Supported]");
        return 1;
    }
    // This default text stays unless a later case replaces it.
    put("Press \"Envir. Info\"");
    const bool inRange = channel >= 0 && channel < kChannelCount;
    // On programmer type 2, each gang box has four channels: channel 6 is box 1, bit 2 (mask 0x4);
    // an unmapped channel shows "-".
    if (s.ProgrammerType == 2 && channel >= 0 &&
        static_cast<uint64_t>(channel) < 4ull * s.NumberOfGangBoxes) {
        // Boxes beyond the sixteen masks have no channels at all.
        const unsigned box = static_cast<unsigned>(channel) / 4;
        const uint32_t mask = box < 16 ? s.GangMapBox[box] : 0;
        if (!(mask & (1u << (channel % 4)))) {
            put("-");
            return 1;
        }
    }
    // A channel out of range or without a present programmer keeps the default text.
    if (!inRange || !ChannelProgrammerInfos()[static_cast<size_t>(channel)].present) return 1;
    switch (environmentState) {
        case 1: put("Loading Environment..."); return 1;
        case 2: put("Invalid Environment"); return 1;
        // Only a state of 3 returns 0, and it leaves the default prompt in place.
        case 3: return 0;
        default: return 1;
    }
}

}  // namespace kiv
