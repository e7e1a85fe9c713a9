// The serial memories: I2C serial EEPROMs and AT45 serial flash. One image
// byte an address, no configuration words, no scans: the descriptor's
// defaults; the two differ only in their name and whether range choices are
// offered.
#include "device/families/family_parts.h"

namespace kiv {

extern constinit const FamilyDescriptor kSerialEepromFamily{
    .id = Family::SerialEeprom,
    .name = "serial EEPROM",
    .singleVddRule = "VddMax must be equal to VddMin for I2C devices",
    .modeBytes = ModeBytes::I2cPart,
};
extern constinit const FamilyDescriptor kSerialFlashFamily{
    .id = Family::SerialFlash,
    .name = "serial flash",
    .rangeChoices = true,
};

}  // namespace kiv
