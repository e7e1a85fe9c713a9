// The address map of a HEX file: each memory's windows as the device's
// family places them.
#include "device/family.h"
#include "files/hex_file.h"

namespace kiv {

std::vector<HexWindow> HexWindowsOf(const DeviceRecord& d, HexMapUse use) {
    std::vector<HexWindow> out;
    const FamilyDescriptor& family = FamilyOf(d);
    family.hexPmWindows(d, use, out);
    if (d.DmSize != 0) family.hexDmWindows(d, out);
    if (d.IdSize != 0) family.hexIdWindows(d, out);
    family.hexConfigWindows(d, use, out);
    return out;
}

}  // namespace kiv
