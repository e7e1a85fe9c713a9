// The three settings records: the constant factory defaults, the settings in
// force and the copy last read from or written to a configuration file.
#pragma once
#include <cstdint>

#include "kiv_api.h"

namespace kiv {

const KivSettings& DefaultSettings();
KivSettings& LiveSettings();
KivSettings& SavedSettings();

// liveSettings := defaultSettings.
void ResetLiveSettings();

// State kept beside the record: set by the configuration reader when the
// "Device" value was out of range, consumed by device selection.
bool& InvalidDeviceNumberFlag();

// Non-zero when bit (channel mod 4) of the box mask of box channel/4 is set.
int IsGangBoxPresent(unsigned channel);

constexpr uint32_t kMaxGangBoxes = 16;
// The gang boxes a settings record uses: its box count, at most 16.
uint32_t GangBoxCount(const KivSettings& s);
// Whether the record lists a channel (0..63): its box below the box count
// and its bit in the box's mask.
bool IsGangChannelPresent(const KivSettings& s, int channel);

// The portable programmer has six environments; other programmers only one.
void ResetPortableLastEnv();

}  // namespace kiv
