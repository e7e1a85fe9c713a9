// What the selected device is and supports, for every layer that asks.
#include "device/capabilities.h"

#include "device/current_device.h"
#include "device/family.h"

namespace kiv {

// A selected record alone is not enough: the PM image buffer must also exist. This keeps the
// answer false between a selection and the buffer allocation.
bool IsDeviceSelected() { return Device().selected && !Device().images.pm.empty(); }

const char* SelectedDeviceName() { return Device().selected ? Device().record.Name : ""; }

bool OffersRangeChoices(const DeviceRecord& d) { return d.Mode84 != 0 && FamilyOf(d).rangeChoices; }

int CanBulkErase() { return OffersRangeChoices(CurrentDevice()) ? 1 : 0; }
int CanAutoSelectPmRange() { return CanBulkErase(); }
int CanSkipPmGaps() { return CanBulkErase(); }
// Data-memory automatic ranges also need a nonzero `DmSize`. DM gap skipping follows the same
// answer.
int CanAutoSelectDmRange() { return CanBulkErase() && CurrentDevice().DmSize != 0 ? 1 : 0; }
int CanSkipDmGaps() { return CanAutoSelectDmRange(); }
int CanRowErase() {
    const DeviceRecord& d = CurrentDevice();
    return FamilyOf(d).rowErase(d) ? 1 : 0;
}
int CanExcludeDmFromRowErase() {
    const DeviceRecord& d = CurrentDevice();
    return FamilyOf(d).rowEraseKeepsDm(d) ? 1 : 0;
}
int CanCheckCalibrationWord() {
    const DeviceRecord& d = CurrentDevice();
    // Needs both bit 0 of `SpacePreserve` and a nonzero `PmPreserveAddr1`.
    return (d.SpacePreserve & 1) && d.PmPreserveAddr1 != 0 ? 1 : 0;
}
int CanEnhancedIcsp() {
    const DeviceRecord& d = CurrentDevice();
    return FamilyOf(d).enhancedIcsp(d) == EnhancedIcsp::Optional ? 1 : 0;
}

DeviceVddDefaults VddDefaultsOf(const DeviceRecord& d) {
    DeviceVddDefaults v{FamilyOf(d).microcontroller && d.Mode84 != 0, d.VddMin, d.VddMax};
    // Example: a low-voltage part with `VddMin` 2.0 and `VddMax` 5.0 starts with both set to 5.0.
    if (v.lowVoltage) v.vddMin = v.vddMax;
    return v;
}

}  // namespace kiv
