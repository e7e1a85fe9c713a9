// The three settings records: the constant factory defaults, the settings in
// force and the copy last read from or written to a configuration file.
#pragma once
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

// The portable programmer has six environments; other programmers only one.
void ResetPortableLastEnv();

}  // namespace kiv
