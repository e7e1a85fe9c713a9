/*
 * Backs an eleven-row settings table of programming-speed options: the clock, two power delays,
 * and Yes/No rows that each stand for one preference bit or for the User ID memory space. Each row
 * has a title and help text, a per-device availability test, limits, get and set against the live
 * settings, a validation message and a rated conclusion. SpeedOptim writes the recommended values,
 * and SpeedSummary renders the current state as "name=value;" entries. All of these share the live
 * settings' Preferences word, the library state's selected memory spaces and g_speed. The
 * conclusions of the range rows read percentages from the context's ranges, so they recompute
 * those ranges through a caller-supplied callback before reading them.
 */
#include "device/speed_optim.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/capabilities.h"
#include "device/current_device.h"
#include "device/family.h"
#include "device/ranges.h"
#include "kiv_api.h"
#include "platform/c_format.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kiv {
namespace {

// Row numbers of the table. kTitles, kHelps and kRowBits are indexed by these values, so their
// entries must stay in this order.
enum CfgRow : uint32_t {
    kRowClock = 0,
    kRowVddToVpp = 1,
    kRowVddOff = 2,
    kRowEnhancedIcsp = 3,
    kRowAutoPm = 4,
    kRowPmGap = 5,
    kRowAutoDm = 6,
    kRowDmGap = 7,
    kRowProgramId = 8,
    kRowBulkErase = 9,
    kRowRowErase = 10,
};

const char* const kTitles[kCfgRowCount] = {
    "Clock Speed",
    "Vdd-to-Vpp [ms]",
    "Delay after power off [ms]",
    "Enhanced ICSP(TM)",
    "Auto select one PM (flash) range",
    "Lacunex(TM) for PM (flash)",
    "Auto select one DM (EEPROM) range",
    "Lacunex(TM) for DM (EEPROM)",
    "Program ID (User ID)",
    "Bulk erase device before programming",
    "Row/block erase device before program.",
};

// The texts are in the Windows ANSI code page: 0x85 is the ellipsis.
const char* const kHelps[kCfgRowCount] = {
    "Clock speed can be selected for enhanced microcontrollers (PIC18F) \nand 16-bit devices (PIC24, dsPIC30 "
    "and dsPIC33).\nRecommended settings: \n-2.5MHz (PIC18F, PIC24, dsPIC30 and dsPIC33)\n-Software (for other "
    "devices)",
    "Delay between Vdd and Vpp can be in range 0.1...250ms. \nRecommended settings: 10ms. Longer delays may be "
    "useful if the Vdd line has \nhigh capacitance (more than 100uF) which causes the Vdd to rise slowly",
    "Delay after power off allows discharge of Vdd capacitors. \nRecommended settings: 40ms. Longer delays may be "
    "useful if the Vdd line has \nhigh capacitance (more than 100uF) which causes the Vdd to fall slowly",
    "When the option is ON the device is programmed using Enhanced ICSP(TM) method \n(much faster), which is "
    "available for most of dsPIC33/PIC24 devices. \nPIC32 always uses Enhanced ICSP(TM). \nRecommended settings: "
    "Yes (Enabled)",
    "When the option is ON the optimum one PM range is selected. \nRecommended settings: No (Disabled) with "
    "\"Lacunex(TM) for PM\" = Yes (Enabled)",
    "Lacunex(TM) feature significantly reduces programming times by \nidentifying and eliminating empty PM areas "
    "(gaps) in a HEX file \nRecommended settings: Yes (Enabled)",
    "When the option is ON the optimum one DM range is selected. \nRecommended settings: No (Disabled) with "
    "\"Lacunex(TM) for DM\" = Yes (Enabled)",
    "Lacunex(TM) feature significantly reduces programming times by \nidentifying and eliminating empty DM areas "
    "(gaps) in a HEX file \nRecommended settings: Yes (Enabled)",
    "If User ID area is not used then it may be excluded from the programming process. \nRecommended settings: No "
    "(Disabled)",
    "When the option is ON the device will be automatically erased by bulk erase mechanism \nIMPORTANT: \n1) this "
    "option must be set to ON for proper operation with most of devices \n2) it's the only way to erase a code "
    "protected device \nRecommended settings: Yes (Enabled). NOTE: it will be forced to Yes if \"Auto select\x85\" "
    "\nor/and \"Lacunex(TM)\x85\" is enabled",
    "When the option is ON the device will be automatically erased by the row erase mechanism. \nThe process is "
    "slow but sometimes must be used for low Vdd. \nRecommended settings: No (Disabled)",
};

// Names indexed by the stored TargetClockDataSpeed value. The order is not by frequency: the
// entries after 10MHz were appended.
const char* const kClockByIndex[10] = {"Software", "500KHz", "1.25MHz", "2.5MHz", "10MHz (Not Recommended)",
                                       "625KHz",   "714KHz", "833KHz",  "1MHz",   "1.67MHz"};

constexpr uint32_t kClockSoftware = 0;
constexpr uint32_t kClock1_25MHz = 2;
constexpr uint32_t kClock2_5MHz = 3;
constexpr uint32_t kClock10MHz = 4;
constexpr uint32_t kClock1_67MHz = 9;
constexpr uint32_t kClockCount = 10;

// The row API carries Vdd-to-Vpp in tenths of a millisecond (1 to 2500, so 0.1 to 250 ms) and
// VddOff in whole milliseconds (5 to 250).
constexpr int32_t kVddToVppMinTenths = 1;
constexpr int32_t kVddToVppMaxTenths = 2500;
constexpr int32_t kVddOffMin = 5;
constexpr int32_t kVddOffMax = 250;

// The preference bit a Yes/No row stands for (0 for the others).
constexpr uint16_t kRowBits[kCfgRowCount] = {
    0, 0, 0, KIV_PREF_ENHANCED_ICSP, KIV_PREF_AUTO_PM_RANGE, KIV_PREF_PM_GAP, KIV_PREF_AUTO_DM_RANGE,
    KIV_PREF_DM_GAP, 0, KIV_PREF_BULK_ERASE, KIV_PREF_ROW_ERASE};

// bulkEraseChosen holds the last value set for the bulk-erase row through SetCfgData or
// SpeedOptim. When the preference bit is on while this is 0, the conclusion reports "Yes
// (forced)".
struct SpeedState {
    int bulkEraseChosen = 1;
};
SpeedState g_speed;

// A float carries a typed delay to within one part in 2^24: 2.3 is kept as
// 2.29999995. Far more than that error, far less than any digit a user types.
constexpr double kDelaySlack = 1e-6;

// A stored delay as a whole count of tenths or of ms, truncated as the rule
// says (2.57 ms is 25 tenths), but of the decimal the float stands for, so
// that 2.3 ms reads 23, not 22. A negative, not-a-number or huge float would
// make the conversion undefined.
uint32_t DelayCount(float ms, double scale) {
    // Worked example: 2.3f is 2.29999995, and times 10 gives 22.9999995. Adding one millionth of
    // it gives about 23.0000225, which floors to 23 instead of 22.
    double v = static_cast<double>(ms) * scale;
    v = std::floor(v + v * kDelaySlack);
    // The negated comparison also catches NaN, which compares false to everything, so NaN and
    // negative values give 0.
    if (!(v >= 0.0)) return 0;
    // Saturates instead of converting an out-of-range double, which would be undefined.
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

uint16_t& Prefs() { return LiveSettings().Preferences; }
void SetPref(uint16_t bit, bool on) {
    // The cast is needed because the bitwise operators promote to int; only the one bit changes.
    Prefs() = static_cast<uint16_t>(on ? (Prefs() | bit) : (Prefs() & ~bit));
}

// Excluded share to level: 30% or more gives 3, 20% or more gives 2, anything less gives 0.
int RateExcludedPercent(float p) { return p >= 30.0f ? 3 : (p >= 20.0f ? 2 : 0); }
// The off-row rating only asks whether switching on would exclude at least 10%.
int IsExclusionWorthwhile(float p) { return p >= 10.0f ? 1 : 0; }

float ExcludedPercent(uint32_t last, const MemoryRange& range, const MemorySegments& segments) {
    // An area of one cell or none has nothing to exclude (and no divisor).
    if (last <= 1) return 0.0f;
    // The ends are inclusive and no cell is added back, so each segment counts one cell short.
    // Example: last 0x3FFC with one range 0 to 0x1FFC gives (0x3FFC - 0x1FFC) * 100 / 0x3FFC,
    // about 50.0%.
    double covered = 0;
    // Count 0 means gap elimination produced no segments, so the single range is measured instead.
    if (segments.count != 0) {
        for (int i = 0; i < segments.count && i < kMaxSegments; ++i)
            covered += static_cast<double>(segments.ends[i]) - static_cast<double>(segments.starts[i]);
    } else {
        covered = static_cast<double>(range.end) - static_cast<double>(range.start);
    }
    return static_cast<float>((static_cast<double>(last) - covered) * 100.0 / static_cast<double>(last));
}

// Conclusion of an automatic-range or gap row (rows 4 to 7).
int RangeConclusion(uint16_t bit, bool pm, char* text, RangeRecompute recompute) {
    auto percent = [pm] { return pm ? ExcludedPmPercent() : ExcludedDmPercent(); };
    auto run = [recompute] {
        if (recompute != nullptr) recompute();
    };
    const uint16_t saved = Prefs();
    // An off preference is turned on, measured, then restored and recomputed again, so the stored
    // ranges match the real settings afterwards. The text stays empty in this case.
    if ((saved & bit) == 0) {
        // What switching it on would gain, then everything as it was.
        Prefs() = static_cast<uint16_t>(saved | bit);
        run();
        const int level = IsExclusionWorthwhile(percent());
        Prefs() = saved;
        run();
        return level;
    }
    // Without a recompute callback, the percentage comes from whatever ranges are currently stored
    // in the context.
    run();
    const float p = percent();
    FormatInC(text, kCfgMessageCapacity, "%.1f%% excluded", static_cast<double>(p));
    return RateExcludedPercent(p);
}

int ClockConclusion(const DeviceRecord& d, uint32_t index, char* text) {
    // Families clocked in software have nothing to rate, so every index is OK.
    if (!FamilyOf(d).hardwareClock) return kConclusionOk;
    if (FamilyOf(d).clockLimited(d)) {
        // These parts refuse anything above 1.67 MHz, so that is their best.
        if (index == kClock2_5MHz || index == kClock10MHz) {
            std::strcpy(text, "Too high");
            return kConclusionBad;
        }
        if (index == kClock1_67MHz) return kConclusionVeryGood;
        if (index == kClock1_25MHz) return kConclusionGood;
        // For limited parts, every index other than 1.67, 1.25, 2.5 and 10 MHz is rated bad,
        // Software and the slower clocks included.
        return kConclusionBad;
    }
    if (index == kClock2_5MHz) return kConclusionVeryGood;
    if (index == kClock1_25MHz || index == kClock1_67MHz) return kConclusionGood;
    if (index == kClock10MHz) std::strcpy(text, "Too high");
    // On unlimited parts only 10 MHz gets a text; Software and the other slow clocks are rated bad
    // without one.
    return kConclusionBad;
}

// ---- Summary ----------------------------------------------------------------

class SummaryWriter : public TextAppender {
public:
    using TextAppender::TextAppender;
    // Every summary entry has the form "name=value;", and the sections start with ":Title:"
    // markers.
    void Text(const char* name, const char* value) { Add("%s=%s;", name, value); }
    void YesNo(const char* name, bool on) { Text(name, on ? "Yes" : "No"); }
};

void SummaryRanges(SummaryWriter& w, const char* area, const MemoryRange& range, const MemorySegments& s,
                   float percent) {
    char name[48];
    // The 48-byte name buffer holds the longest names built here, such as "Number of DM (EEPROM)
    // Ranges".
    std::snprintf(name, sizeof name, "Number of %s Ranges", std::strcmp(area, "PM") == 0 ? "PM (Flash)" : "DM (EEPROM)");
    // Count 0 still reports one range, taken from the plain range on the first line.
    w.Add("%s=%d;", name, s.count == 0 ? 1 : static_cast<int>(s.count));
    // Always writes kMaxSegments range entries; the slots beyond the count say "Not available".
    for (int i = 0; i < kMaxSegments; ++i) {
        std::snprintf(name, sizeof name, "%s Range %d", area, i + 1);
        if (i == 0 && s.count == 0) w.Add("%s=%06X-%06X;", name, range.start, range.end);
        else if (i < s.count) w.Add("%s=%06X-%06X;", name, s.starts[i], s.ends[i]);
        else w.Text(name, "Not available");
    }
    std::snprintf(name, sizeof name, "%s Optimization Summary", area);
    // The percent sign goes in as an argument, so the format string needs no escaped "%%".
    w.Add("%s=about %.1f%s of %s excluded;", name, static_cast<double>(percent), "%", area);
}

}  // namespace

// Out-of-range rows give nullptr rather than indexing past the tables.
const char* CfgRowTitle(uint32_t row) { return row < kCfgRowCount ? kTitles[row] : nullptr; }
const char* CfgRowHelp(uint32_t row) { return row < kCfgRowCount ? kHelps[row] : nullptr; }

// Unknown indices fall back to "Software".
const char* ClockSpeedName(uint32_t index) { return kClockByIndex[index < kClockCount ? index : 0]; }

bool IsCfgRowAvailable(uint32_t row, const DeviceRecord& d) {
    switch (row) {
        case kRowClock:
        case kRowVddToVpp:
        case kRowVddOff: return true;
        // Shown only when the family makes Enhanced ICSP optional; families that always use it, or
        // never do, hide the row.
        case kRowEnhancedIcsp: return FamilyOf(d).enhancedIcsp(d) == EnhancedIcsp::Optional;
        case kRowAutoPm:
        case kRowPmGap:
        case kRowBulkErase: return OffersRangeChoices(d);
        case kRowAutoDm:
        // The DM rows also need data memory on the device.
        case kRowDmGap: return OffersRangeChoices(d) && d.DmSize != 0;
        case kRowProgramId: return d.IdSize != 0;
        case kRowRowErase: return FamilyOf(d).rowErase(d);
        default: return false;
    }
}

int GetCfgLimits(uint32_t row, uint32_t* min, uint32_t* max, uint32_t* step) {
    uint32_t lo = 0, hi = 0, by = 1;
    int result = 0;
    // Vdd-to-Vpp reports 100 to 2500 in steps of 100, VddOff 10 to 250 in steps of 10, and the
    // Yes/No rows 0 to 1.
    if (row == kRowVddToVpp) lo = 100, hi = 2500, by = 100;
    else if (row == kRowVddOff) lo = 10, hi = 250, by = 10;
    else if (row >= kRowEnhancedIcsp && row < kCfgRowCount) lo = 0, hi = 1, by = 1;
    else result = -1;  // row 0 is a list, not a range
    if (min) *min = lo;
    if (max) *max = hi;
    if (step) *step = by;
    return result;
}

int GetCfgData(uint32_t row, uint32_t* value) {
    if (row >= kCfgRowCount) {
        // Only an unknown row zeroes the output; an unavailable row (-2) leaves it untouched.
        if (value) *value = 0;
        return -1;
    }
    const DeviceRecord& d = CurrentDevice();
    if (!IsCfgRowAvailable(row, d)) return -2;
    const KivSettings& s = LiveSettings();
    uint32_t v = 0;
    switch (row) {
        case kRowClock: v = s.TargetClockDataSpeed; break;
        // Delays come out as whole counts: Vdd-to-Vpp in tenths of a millisecond, VddOff in
        // milliseconds.
        case kRowVddToVpp: v = DelayCount(s.VddToVpp, 10.0); break;
        case kRowVddOff: v = DelayCount(s.VddOff, 1.0); break;
        // The Program ID row and the Yes/No rows return the masked bit itself, not 1, so callers
        // should test for nonzero.
        case kRowProgramId: v = State().selectedMemorySpaces & kSpaceId; break;
        default: v = s.Preferences & kRowBits[row]; break;
    }
    if (value) *value = v;
    return 0;
}

// Neither availability nor limits are checked here; range checking is ValidateCfgData's job and is
// not applied on set.
int SetCfgData(uint32_t row, int32_t value) {
    if (row >= kCfgRowCount) return -1;
    KivSettings& s = LiveSettings();
    switch (row) {
        case kRowClock: s.TargetClockDataSpeed = static_cast<uint32_t>(value); break;
        // A value in tenths becomes milliseconds: 23 is stored as 2.3f.
        case kRowVddToVpp: s.VddToVpp = static_cast<float>(value / 10.0); break;
        case kRowVddOff: s.VddOff = static_cast<float>(value); break;
        case kRowProgramId: {
            uint16_t& spaces = State().selectedMemorySpaces;
            spaces = static_cast<uint16_t>(value != 0 ? (spaces | kSpaceId) : (spaces & ~kSpaceId));
            break;
        }
        default:
            SetPref(kRowBits[row], value != 0);
            // The raw value is kept, so any nonzero value counts as chosen.
            if (row == kRowBulkErase) g_speed.bulkEraseChosen = value;
            break;
    }
    return 0;
}

int ValidateCfgData(uint32_t row, int32_t value, char* message) {
    // An empty message means the value is acceptable. For valid rows the result is 0 even when a
    // message was written.
    if (message) message[0] = '\0';
    if (row >= kCfgRowCount) return -1;
    // Without a message buffer, no check runs at all.
    if (message == nullptr) return 0;
    const DeviceRecord& d = CurrentDevice();
    switch (row) {
        case kRowClock:
            // Index 0 (Software) is accepted for every device.
            if (value == 0) break;
            // Checks run in this order: the index range, then whether the family has a hardware
            // clock, then the limit on limited parts. Only the first failure is reported.
            if (value < 0 || static_cast<uint32_t>(value) >= kClockCount)
                FormatInC(message, kCfgMessageCapacity, "\"Clock Speed\" index %d is out of range 0...%u", value,
                        kClockCount - 1);
            else if (!FamilyOf(d).hardwareClock)
                FormatInC(message, kCfgMessageCapacity, "\"Clock Speed\" should be set to \"Software\" for %s", d.Name);
            else if (FamilyOf(d).clockLimited(d) && (value == kClock2_5MHz || value == kClock10MHz))
                FormatInC(message, kCfgMessageCapacity, "Maximum \"Clock Speed\" should be set to \"1.67MHz\" for %s",
                        d.Name);
            break;
        case kRowVddToVpp:
            if (value < kVddToVppMinTenths || value > kVddToVppMaxTenths)
                FormatInC(message, kCfgMessageCapacity, "Delay between Vdd and Vpp (Vdd-to-Vpp) must be %.1f...%.0fms",
                        0.1, 250.0);
            break;
        case kRowVddOff:
            if (value < kVddOffMin || value > kVddOffMax)
                FormatInC(message, kCfgMessageCapacity, "%s delay must be %d...%dms", "VddOff", kVddOffMin, kVddOffMax);
            break;
        // The Yes/No rows accept any value.
        default: break;
    }
    return 0;
}

int ConclusionCfgData(uint32_t row, char* text, int* level, RangeRecompute recompute) {
    char local[kCfgMessageCapacity];
    // A local buffer takes the text when the caller passes none, so the row code can always write
    // to t.
    char* t = text != nullptr ? text : local;
    t[0] = '\0';
    if (row >= kCfgRowCount) return -1;
    const DeviceRecord& d = CurrentDevice();
    const KivSettings& s = LiveSettings();
    int l = kConclusionOk;
    switch (row) {
        case kRowClock: l = ClockConclusion(d, s.TargetClockDataSpeed, t); break;
        // Shorter delays rate higher: for example 10 ms gives 3, 30 ms gives 2 and 60 ms gives 1.
        // VddOff uses the thresholds 41 and 81.
        case kRowVddToVpp: l = s.VddToVpp < 21.0f ? 3 : (s.VddToVpp < 51.0f ? 2 : 1); break;
        case kRowVddOff: l = s.VddOff < 41.0f ? 3 : (s.VddOff < 81.0f ? 2 : 1); break;
        case kRowEnhancedIcsp: l = (s.Preferences & KIV_PREF_ENHANCED_ICSP) ? 3 : 1; break;
        case kRowAutoPm:
            // While gap elimination is on, auto-selecting one range does not apply, so this row
            // gets level 0 and no text.
            l = (s.Preferences & KIV_PREF_PM_GAP) ? 0 : RangeConclusion(KIV_PREF_AUTO_PM_RANGE, true, t, recompute);
            break;
        case kRowPmGap: l = RangeConclusion(KIV_PREF_PM_GAP, true, t, recompute); break;
        case kRowAutoDm:
            l = (s.Preferences & KIV_PREF_DM_GAP) ? 0 : RangeConclusion(KIV_PREF_AUTO_DM_RANGE, false, t, recompute);
            break;
        case kRowDmGap: l = RangeConclusion(KIV_PREF_DM_GAP, false, t, recompute); break;
        case kRowProgramId: {
            const bool used = CheckUserIdUsed();
            // Not selected and used gives 1, not selected and unused gives 2, selected and used
            // gives 0, and selected and unused gives 1.
            if ((State().selectedMemorySpaces & kSpaceId) == 0) l = used ? 1 : 2;
            else l = used ? 0 : 1;
            break;
        }
        case kRowBulkErase:
            if ((s.Preferences & KIV_PREF_BULK_ERASE) == 0) {
                l = 1;
            } else {
                l = 0;
                // The preference is on even though the last choice for this row was No, so the
                // text reports it as forced.
                if (g_speed.bulkEraseChosen == 0) std::strcpy(t, "Yes (forced)");
            }
            break;
        case kRowRowErase: l = (s.Preferences & KIV_PREF_ROW_ERASE) ? 1 : 3; break;
        default: break;
    }
    if (level) *level = l;
    return 0;
}

const char* DefaultConclusionText(int level) {
    switch (level) {
        case kConclusionBad: return "Bad";
        case kConclusionGood: return "Good";
        case kConclusionVeryGood: return "Very Good";
        // Any level other than the three named constants reads "OK".
        default: return "OK";
    }
}

void SpeedOptim() {
    const DeviceRecord& d = CurrentDevice();
    KivSettings& s = LiveSettings();
    // Hardware-clocked families get 2.5 MHz and the others Software; limited parts are then
    // lowered to 1.67 MHz.
    s.TargetClockDataSpeed = FamilyOf(d).hardwareClock ? kClock2_5MHz : kClockSoftware;
    if (FamilyOf(d).clockLimited(d)) s.TargetClockDataSpeed = kClock1_67MHz;
    s.VddToVpp = 10.0f;
    // A target-powered supply gets the shorter 20 ms power-off delay.
    s.VddOff = s.PowerFromTarget != 0 ? 20.0f : 40.0f;
    SetPref(KIV_PREF_ENHANCED_ICSP, IsCfgRowAvailable(kRowEnhancedIcsp, d));
    // Gap elimination is preferred; auto-selecting one range is only a fallback when the gap row
    // is unavailable.
    if (IsCfgRowAvailable(kRowPmGap, d)) {
        SetPref(KIV_PREF_PM_GAP, true);
        SetPref(KIV_PREF_AUTO_PM_RANGE, false);
    } else {
        SetPref(KIV_PREF_PM_GAP, false);
        SetPref(KIV_PREF_AUTO_PM_RANGE, IsCfgRowAvailable(kRowAutoPm, d));
    }
    if (IsCfgRowAvailable(kRowDmGap, d)) {
        SetPref(KIV_PREF_DM_GAP, true);
        SetPref(KIV_PREF_AUTO_DM_RANGE, false);
    } else {
        SetPref(KIV_PREF_DM_GAP, false);
        SetPref(KIV_PREF_AUTO_DM_RANGE, IsCfgRowAvailable(kRowAutoDm, d));
    }
    uint16_t& spaces = State().selectedMemorySpaces;
    // The User ID space is selected exactly when the ID image differs from blank.
    spaces = static_cast<uint16_t>(CheckUserIdUsed() ? (spaces | kSpaceId) : (spaces & ~kSpaceId));
    const bool bulk = IsCfgRowAvailable(kRowBulkErase, d);
    SetPref(KIV_PREF_BULK_ERASE, bulk);
    // Records bulk erase as chosen whenever it is offered, so the conclusion does not show it as
    // forced.
    g_speed.bulkEraseChosen = bulk ? 1 : 0;
    SetPref(KIV_PREF_ROW_ERASE, false);
}

void SpeedSummary(char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    SummaryWriter w(out, capacity);
    const DeviceContext& c = Device();
    const DeviceRecord& d = c.record;
    const KivSettings& s = LiveSettings();
    const uint16_t p = s.Preferences;
    const uint16_t spaces = State().selectedMemorySpaces;

    w.Add("%s", ":Lacunex(TM), PM:");
    w.Text("Lacunex(TM) for PM (flash)", (p & KIV_PREF_PM_GAP) ? "Enabled" : "Disabled");
    SummaryRanges(w, "PM", c.pmRange, c.pmSegments, ExcludedPmPercent());

    w.Add("%s", ":Lacunex(TM), DM:");
    w.Text("Lacunex(TM) for DM (EEPROM)", (p & KIV_PREF_DM_GAP) ? "Enabled" : "Disabled");
    // The DM section lists ranges only when data memory is a selected space; otherwise it writes
    // count 0 and "Not available" for each entry.
    if (spaces & kSpaceDm) {
        SummaryRanges(w, "DM", c.dmRange, c.dmSegments, ExcludedDmPercent());
    } else {
        w.Add("%s=0;", "Number of DM (EEPROM) Ranges");
        for (const char* name : {"DM Range 1", "DM Range 2", "DM Range 3", "DM Range 4", "DM Optimization Summary"})
            w.Text(name, "Not available");
    }

    w.Add("%s", ":Summary:");
    w.Text("Clock Speed", ClockSpeedName(s.TargetClockDataSpeed));
    w.Add("%s=%.1f ms;", "Vdd-to-Vpp", static_cast<double>(s.VddToVpp));
    w.Add("%s=%.0f ms;", "VddOff", static_cast<double>(s.VddOff));
    // Families that always use Enhanced ICSP report Yes even though the row is hidden for them.
    if (FamilyOf(d).enhancedIcsp(d) == EnhancedIcsp::Always) w.Text("Enhanced ICSP(TM)", "Yes");
    else if (IsCfgRowAvailable(kRowEnhancedIcsp, d)) w.YesNo("Enhanced ICSP(TM)", p & KIV_PREF_ENHANCED_ICSP);
    else w.Text("Enhanced ICSP(TM)", "Not available");
    if (spaces & kSpacePm) {
        w.YesNo("Auto select one PM (flash) range", p & KIV_PREF_AUTO_PM_RANGE);
        w.YesNo("Lacunex(TM) for PM (flash)", p & KIV_PREF_PM_GAP);
    } else {
        w.Text("Auto select one PM (flash) range", "Not available");
        w.Text("Lacunex(TM) for PM (flash)", "Not available");
    }
    if (spaces & kSpaceDm) {
        w.YesNo("Auto select one DM (EEPROM) range", p & KIV_PREF_AUTO_DM_RANGE);
        w.YesNo("Lacunex(TM) for DM (EEPROM)", p & KIV_PREF_DM_GAP);
    } else {
        w.Text("Auto select one DM (EEPROM) range", "Not available");
        w.Text("Lacunex(TM) for DM (EEPROM)", "Not available");
    }
    w.YesNo("Program ID (User ID)", spaces & kSpaceId);
    w.YesNo("Bulk erase device before programming", p & KIV_PREF_BULK_ERASE);
    if (IsCfgRowAvailable(kRowRowErase, d)) w.YesNo("Row/block erase device before program.", p & KIV_PREF_ROW_ERASE);
    else w.Text("Row/block erase device before program.", "Not available");
}

bool CheckUserIdUsed() {
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& id = Images().id;
    // The blank pattern defaults to FF FF; the family may overwrite it, and a false result from it
    // counts as "not used".
    uint8_t blank[2] = {0xFF, 0xFF};
    if (d.IdSize == 0 || !FamilyOf(d).unusedIdBytes(d, blank)) return false;
    // Only the bytes the image holds are compared: a buffer shorter than the
    // record says cannot be read past.
    const size_t n = std::min<size_t>(d.IdSize, id.size());
    for (size_t i = 0; i < n; ++i)
        if (id[i] != blank[i & 1]) return true;
    return false;
}

float ExcludedPmPercent() {
    const DeviceContext& c = Device();
    // Reads the ranges and segments stored in the context, so they must be recomputed first for
    // the result to be current.
    return ExcludedPercent(LastPmOffset(c.record), c.pmRange, c.pmSegments);
}

float ExcludedDmPercent() {
    const DeviceContext& c = Device();
    return ExcludedPercent(LastDmOffset(c.record), c.dmRange, c.dmSegments);
}

int& BulkEraseChosen() { return g_speed.bulkEraseChosen; }
// Restores the default, in which bulk erase counts as chosen.
void ResetSpeedOptim() { g_speed = SpeedState{}; }

}  // namespace kiv
