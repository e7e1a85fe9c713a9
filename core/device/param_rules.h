// Programming-parameter rules: the host-facing voltage and advanced records,
// filled from the settings or the device's defaults, and validated against the
// device and the programmer model before they go into the settings. Also the
// preference items a settings dialog lists and the per-channel environment
// status text.
//
// Every routine takes the device record explicitly, so the rules can be
// checked without a selected device.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "kiv_api.h"

namespace kiv {

// Where FillVoltData / FillAdvancedData take their values from.
enum ParamSource : int {
    kFromSettings = 0,
    kFromDeviceDefaults = 1,
    kAllOff = 2,  // advanced data only; voltages treat it as kFromDeviceDefaults
};

// The item lists of the voltage and advanced pages (null-ended).
const KivPageItem* VoltPageItems();
const KivPageItem* AdvancedPageItems();

// Clock-speed code (position in the "Clock Speed" choices) <-> the settings'
// TargetClockDataSpeed. Unknown values walk to the end row and give 10.
uint32_t ClockCodeFromSetting(uint32_t setting);
uint32_t ClockSettingFromCode(uint32_t code);

void FillVoltData(KivVoltData& out, const KivSettings& settings, int source,
                  const DeviceRecord& device);
// The settings a broken voltage rule is about, so that a caller can point at
// where they came from.
enum VoltRuleKey : uint32_t {
    kVoltKeyVddMin = 0x01,
    kVoltKeyVddMax = 0x02,
    kVoltKeyVpp = 0x04,
    kVoltKeyDelay = 0x08,
    kVoltKeyVddSource = 0x10,
    kVoltKeyLvp = 0x20,
};

// Validates `in` against the device and the programmer; on success `settings`
// takes the new values and the result is 0. On failure `settings` is left as
// it was, the reason is the last-error text, *brokenKeys (when given) the
// VoltRuleKey bits of the broken rule, and the result is 1.
int ValidateVoltData(const KivVoltData& in, const DeviceRecord& device, bool highCurrentProgrammer,
                     KivSettings& settings, uint32_t* brokenKeys = nullptr);

// The part's ceilings alone (VddAbs for a supply the programmer gives, VppAbs)
// against the voltages of `settings`: 0 when they hold, else 1 with the
// voltage page's text ("Vpp can't be higher than 9.00V for PIC16F1827") as
// the last-error text.
int CheckVoltageCeilings(const KivSettings& settings, const DeviceRecord& device);

void FillAdvancedData(KivAdvancedData& out, const KivSettings& settings, int source,
                      const DeviceRecord& device);
int ValidateAdvancedData(const KivAdvancedData& in, const DeviceRecord& device,
                         KivSettings& settings);

constexpr int kPreferenceItemCount = 15;
constexpr uint16_t kAutomaticPreferenceBits = 0x3A00;  // auto PM/DM range, PM/DM gap elimination

// One row of the preference table: its text and bit, and whether the selected
// device supports it. Index outside 0..14 -> false, nothing written.
bool GetPreferenceItem(int index, const char** text, uint32_t* bit, uint32_t* available);

// The advice texts a proposed preference word calls for on the selected
// device, in the order they are shown; `warning` marks the one shown as a
// warning box.
struct PreferenceAdvice {
    char text[256];
    bool warning;
};
constexpr int kMaxPreferenceAdvice = 9;
int CollectPreferenceAdvice(uint32_t prefs, PreferenceAdvice (&advice)[kMaxPreferenceAdvice]);

// The environment status text of a channel. `environmentState` is the first
// byte of the channel's status record (the caller owns those records).
// Returns 1 when the text is final, 0 when the caller shows the loaded
// environment instead.
int GetEnvironmentStatusText(int channel, uint8_t environmentState, const KivSettings& settings,
                             char* text, size_t capacity);

}  // namespace kiv
