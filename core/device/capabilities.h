// What the selected device is and supports: the questions every layer may
// ask of the current device without selecting one.
#pragma once
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

// True while a device record is selected and its image buffers exist.
bool IsDeviceSelected();

// Name of the selected device, "" when none.
const char* SelectedDeviceName();

// Automatic ranges, gap elimination and bulk erase may be chosen for the
// device (a flash part of a family that offers them).
bool OffersRangeChoices(const DeviceRecord& d);

// Preference-support predicates of the selected device: 0 or 1.
int CanBulkErase();
int CanAutoSelectPmRange();
int CanSkipPmGaps();
int CanAutoSelectDmRange();
int CanSkipDmGaps();
int CanRowErase();
int CanExcludeDmFromRowErase();
int CanCheckCalibrationWord();
int CanEnhancedIcsp();

// What a newly selected device starts with: low-voltage programming for the
// flash cores, and the Vdd range. In low-voltage mode the part is programmed
// at VddMax and the voltage page takes only VddMin = VddMax, so the range
// closes up to VddMax: the voltage the part is programmed at stays the
// device's, and the defaults pass the page's own check.
struct DeviceVddDefaults {
    bool lowVoltage;
    float vddMin, vddMax;
};
DeviceVddDefaults VddDefaultsOf(const DeviceRecord& d);

}  // namespace kiv
