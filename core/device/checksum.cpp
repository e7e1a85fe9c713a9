// The device checksum: each family sums its own way (its descriptor).
#include "device/checksum.h"

#include "device/current_device.h"
#include "device/family.h"
#include "platform/host_events.h"

namespace kiv {

uint16_t CalcDeviceChecksum() {
    DeviceContext& c = Device();
    const uint32_t told = FamilyOf(c.record).checksum(c);
    c.checksum = static_cast<uint16_t>(told);
    NotifyChecksumChange(told);
    return c.checksum;
}

}  // namespace kiv
