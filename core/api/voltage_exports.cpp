// Voltages, advanced data and preferences for a host's settings dialog.
#include <cstdint>

#include "api/export_guard.h"
#include "device/current_device.h"
#include "device/family.h"
#include "device/param_rules.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "ui/message_box.h"

namespace kiv {
namespace {

// Treats any nonzero `highCurrent` flag in the live programmer info as true. The result is handed
// to `ValidateVoltData` so the voltage check can depend on the attached programmer.
bool HighCurrentProgrammer() { return LiveProgrammerInfo().highCurrent != 0; }

// Sets or clears only the given bit mask in the live `Preferences` word and leaves every other bit
// as it was. The cast back to 16 bits is needed because `~bit` is computed as an int. Example:
// with `Preferences` 0x0005, clearing bit 0x0004 gives 0x0001.
void SetPreferenceBit(uint16_t bit, bool on) {
    KivSettings& s = LiveSettings();
    s.Preferences = static_cast<uint16_t>(on ? (s.Preferences | bit) : (s.Preferences & ~bit));
}

}  // namespace

// Referenced by the static test program so that this file, not the stand-ins
// for unbuilt exports, is linked from the archive.
extern const int kVoltageExportsLinked = 1;

}  // namespace kiv

using namespace kiv;

extern "C" {

// A null `out` does nothing. `source` is passed through unchanged to `FillVoltData` and chooses
// where the values come from; `kFromSettings` is one such value.
KIV_API void KIV_CALL KivGetVoltData(KivVoltData* out, int source) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        FillVoltData(*out, LiveSettings(), source, CurrentDevice());
    });
}

// Returns 1 and sets the last-error text when `in` is null. Otherwise it returns the validator's
// result. The validator works on the live settings directly, so accepted values take effect at
// once.
KIV_API int KIV_CALL KivSetVoltData(const KivVoltData* in) {
    return GuardedExport<int>(1, [&] {
        if (in == nullptr) return SetLastErrorText("Bad parameter"), 1;
        return ValidateVoltData(*in, CurrentDevice(), HighCurrentProgrammer(), LiveSettings());
    });
}

// Checks a proposal without storing it: 1 means it was rejected, 0 means `inout` now holds the
// values as they would be kept.
KIV_API int KIV_CALL KivValidateVoltData(KivVoltData* inout) {
    return GuardedExport<int>(1, [&] {
        if (inout == nullptr) return SetLastErrorText("Bad parameter"), 1;
        // Validation writes into a copy of the live settings, so this call never changes what is
        // stored.
        KivSettings scratch = LiveSettings();
        // On rejection the caller's struct is not refilled from the scratch settings.
        if (ValidateVoltData(*inout, CurrentDevice(), HighCurrentProgrammer(), scratch) != 0) return 1;
        // Hand back the values as they would be stored (rounded delay).
        FillVoltData(*inout, scratch, kFromSettings, CurrentDevice());
        return 0;
    });
}

// A null `out` does nothing. Otherwise this mirrors `KivGetVoltData` for the advanced page.
KIV_API void KIV_CALL KivGetAdvancedData(KivAdvancedData* out, int source) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        FillAdvancedData(*out, LiveSettings(), source, CurrentDevice());
    });
}

// Like `KivSetVoltData`: it returns 1 on a null pointer and otherwise the validator's result
// against the live settings. No programmer information is involved here.
KIV_API int KIV_CALL KivSetAdvancedData(const KivAdvancedData* in) {
    return GuardedExport<int>(1, [&] {
        if (in == nullptr) return SetLastErrorText("Bad parameter"), 1;
        return ValidateAdvancedData(*in, CurrentDevice(), LiveSettings());
    });
}

KIV_API uint16_t KIV_CALL KivGetPreferences(void) {
    // Returns 0 when the guarded call fails.
    return GuardedExport<uint16_t>(0, [] { return LiveSettings().Preferences; });
}

KIV_API void KIV_CALL KivSetPreferences(uint16_t prefs) {
    GuardedVoidExport([&] {
        KivSettings& s = LiveSettings();
        // Only the automatic-range bits are compared before and after, so storing the same
        // automatic choice again triggers no range selection.
        const uint16_t oldAutomatic = s.Preferences & kAutomaticPreferenceBits;
        const uint16_t newAutomatic = prefs & kAutomaticPreferenceBits;
        s.Preferences = prefs;
        // Runs on any change within the automatic bits, not only between none and some. The first
        // argument is 1 when any automatic bit remains set.
        if (newAutomatic != oldAutomatic) SelectBestOrFullRange(newAutomatic != 0 ? 1 : 0, 1);
        if (newAutomatic != 0) {
            // Automatic ranges need a bulk erase; gap elimination wins over
            // the single automatic range of the same memory.
            uint16_t p = LiveSettings().Preferences;
            // `Preferences` is read again after the range selection call rather than reusing
            // `prefs`. Example: `prefs` with both `KIV_PREF_AUTO_PM_RANGE` and `KIV_PREF_PM_GAP`
            // set is stored with `KIV_PREF_BULK_ERASE` added and `KIV_PREF_AUTO_PM_RANGE` removed.
            p |= KIV_PREF_BULK_ERASE;
            if ((p & KIV_PREF_AUTO_PM_RANGE) && (p & KIV_PREF_PM_GAP)) p &= ~KIV_PREF_AUTO_PM_RANGE;
            if ((p & KIV_PREF_AUTO_DM_RANGE) && (p & KIV_PREF_DM_GAP)) p &= ~KIV_PREF_AUTO_DM_RANGE;
            LiveSettings().Preferences = p;
        }
    });
}

KIV_API void KIV_CALL KivInfoPreferences(uint32_t prefs) {
    GuardedVoidExport([&] {
        // Quiet mode suppresses every box.
        if (State().quietMode) return;
        PreferenceAdvice advice[kMaxPreferenceAdvice];
        // `advice` has room for `kMaxPreferenceAdvice` entries, and `n` says how many were filled.
        // Each entry picks a warning box or an info box.
        const int n = CollectPreferenceAdvice(prefs, advice);
        for (int i = 0; i < n; ++i) {
            if (advice[i].warning)
                ShowWarningBox(advice[i].text);
            else
                ShowInfoBox(advice[i].text);
        }
    });
}

KIV_API uint32_t KIV_CALL KivGetPreferenceItem(int index, const char** text, uint32_t* available) {
    return GuardedExport<uint32_t>(0, [&]() -> uint32_t {
        uint32_t bit = 0;
        // Returns 0 when `index` names no item. Otherwise `text` and `available` are filled by
        // `GetPreferenceItem` and the item's preference bit is returned.
        if (!GetPreferenceItem(index, text, &bit, available)) return 0;
        return bit;
    });
}

KIV_API void KIV_CALL KivSetSound(uint32_t on) {
    GuardedVoidExport([&] { SetPreferenceBit(KIV_PREF_SOUND, on != 0); });
}

KIV_API int KIV_CALL KivGetSound(void) {
    return GuardedExport<int>(0, [] { return (LiveSettings().Preferences & KIV_PREF_SOUND) ? 1 : 0; });
}

KIV_API void KIV_CALL KivSetChipEraseBeforeProg(uint32_t on) {
    GuardedVoidExport([&] { SetPreferenceBit(KIV_PREF_BULK_ERASE, on != 0); });
}

KIV_API int KIV_CALL KivGetChipEraseBeforeProg(void) {
    return GuardedExport<int>(0, [] {
        return (LiveSettings().Preferences & KIV_PREF_BULK_ERASE) ? 1 : 0;
    });
}

KIV_API void KIV_CALL KivSetRowEraseBeforeProg(uint32_t on) {
    GuardedVoidExport([&] { SetPreferenceBit(KIV_PREF_ROW_ERASE, on != 0); });
}

// Returns 0 on success. It returns -1 when enabling is asked and the device's `bNoEepgdCfgs` lacks
// the 0x10 bit, and -2 when disabling is asked for a family that always uses enhanced ICSP. The
// guard's fallback is also -1.
KIV_API int KIV_CALL KivSetEnhancedProg(uint32_t on) {
    return GuardedExport<int>(-1, [&] {
        const DeviceRecord& d = CurrentDevice();
        if (on) {
            if (!(d.bNoEepgdCfgs & 0x10)) return -1;
            SetPreferenceBit(KIV_PREF_ENHANCED_ICSP, true);
            return 0;
        }
        // A family always programmed this way keeps it.
        if (FamilyOf(d).enhancedIcsp(d) == EnhancedIcsp::Always) return -2;
        SetPreferenceBit(KIV_PREF_ENHANCED_ICSP, false);
        return 0;
    });
}

}  // extern "C"
