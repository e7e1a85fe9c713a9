// The device context.
#include "device/current_device.h"
#include "device/device_state.h"
#include "device/fuse_set.h"

namespace kiv {

DeviceContext& Device() {
    // Never destroyed: the library's detach may still release the device
    // after the process has begun to run its static destructors.
    static DeviceContext& context = *new DeviceContext;
    return context;
}

uint16_t* ConfigWords() { return Device().configWords; }

void ResetDeviceContext() {
    DeviceContext& c = Device();
    FreeFuseSet(c.record.FuseSet);
    c = DeviceContext{};
}

}  // namespace kiv
