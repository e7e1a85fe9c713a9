// The device context and the family geometry that the image exports, the
// ranges and the checksum share.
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

uint32_t ConfigBufferSize(const DeviceRecord& d) {
    // Serial memories and encoders keep no configuration words in the buffer.
    if (d.I2cProg >= 128 || IsKeeLoqEncoder(d) || d.bIntAt45) return 0;
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return d.FuQuan;
        case DeviceFamily::Pic24:
            switch (d.DspType) {
                case 1: case 5: return 16;
                case 2: case 7: return d.FuQuan;
                case 4: case 8: case 9: return 2 * d.FuQuan;
                case 6: return 18;
                case 10: return d.FuQuan == 2 ? d.FuQuan : 2 * d.FuQuan;
                default: return 14;
            }
        case DeviceFamily::Pic18: return d.b18Jof18F ? 16 : 28;
        case DeviceFamily::ByteAddressed: return 0;
        case DeviceFamily::WordAddressed: return 2;
    }
    return 0;
}

PmGeometry PmGeometryOf(const DeviceRecord& d) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return {4, 4};
        case DeviceFamily::Pic24: return {3, 2};
        case DeviceFamily::Pic18: return {2, 2};
        case DeviceFamily::ByteAddressed: return {1, 1};
        case DeviceFamily::WordAddressed: return {2, 1};
    }
    return {2, 1};
}

void ResetDeviceContext() {
    DeviceContext& c = Device();
    FreeFuseSet(c.record.FuseSet);
    c = DeviceContext{};
}

}  // namespace kiv
