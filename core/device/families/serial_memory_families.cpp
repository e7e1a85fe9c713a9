// The serial memories: I2C serial EEPROMs and AT45 serial flash. One image
// byte an address, no configuration words, no scans: the descriptor's
// defaults; the two differ only in their name and whether range choices are
// offered.
#include "device/families/family_parts.h"

namespace kiv {
namespace {

// The low byte of `I2cProg` is what the programmer is told of the I2C part;
// bits 8-15 name a bus the programmers do not have (1 Microwire, 2 UNI/O),
// which the part would otherwise be driven as I2C on.
const char* NonI2cBus(const DeviceRecord& d) {
    const uint32_t bus = (d.I2cProg >> 8) & 0xFF;
    if (bus == 0) return nullptr;
    if (bus == 1) return "Microwire serial EEPROM: no programmer has a Microwire bus to drive it";
    if (bus == 2) return "UNI/O serial EEPROM: no programmer has a UNI/O bus to drive it";
    return "Serial EEPROM on a bus no programmer has: it cannot be driven";
}

}  // namespace

extern constinit const FamilyDescriptor kSerialEepromFamily{
    .id = Family::SerialEeprom,
    .name = "serial EEPROM",
    .singleVddRule = "VddMax must be equal to VddMin for I2C devices",
    .modeBytes = ModeBytes::I2cPart,
    .undrivenBus = NonI2cBus,
};
extern constinit const FamilyDescriptor kSerialFlashFamily{
    .id = Family::SerialFlash,
    .name = "serial flash",
    .rangeChoices = true,
};

}  // namespace kiv
