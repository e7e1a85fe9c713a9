// Memory spaces of the next operation.
#include "device/memory_space.h"

#include "device/current_device.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kiv {

// Program memory and configuration are always included; ID and data memory need both a nonzero
// size on the device and a nonzero setting.
uint16_t DefaultMemorySpace() {
    const DeviceRecord& d = CurrentDevice();
    uint16_t mask = kSpacePm | kSpaceConfig;
    if (d.IdSize != 0 && LiveSettings().IDSpace != 0) mask |= kSpaceId;
    if (d.DmSize != 0 && LiveSettings().DataSpace != 0) mask |= kSpaceDm;
    return mask;
}

void ClampMemorySpace(uint16_t* mask) {
    if (mask == nullptr) return;
    const DeviceRecord& d = CurrentDevice();
    uint16_t m = *mask;
    if (d.IdSize == 0) m &= static_cast<uint16_t>(~kSpaceId);
    if (d.DmSize == 0) m &= static_cast<uint16_t>(~kSpaceDm);
    // The calibration area bit is cleared on every device.
    m &= static_cast<uint16_t>(~kSpaceCm);
    *mask = m;
}

void StoreMemorySelection() {
    const uint16_t spaces = State().selectedMemorySpaces;
    LiveSettings().IDSpace = (spaces & kSpaceId) ? 1 : 0;
    // DataSpace is left as it was on a device with no data memory, so an earlier choice survives;
    // IDSpace is always rewritten.
    if (CurrentDevice().DmSize != 0) LiveSettings().DataSpace = (spaces & kSpaceDm) ? 1 : 0;
}

}  // namespace kiv
