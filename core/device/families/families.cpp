// The table of families and the one reading of a record's family flags.
#include <algorithm>

#include "device/families/family_parts.h"

namespace kiv {

Family ClassifyFamily(const DeviceRecord& d) {
    if (d.bPosPmCnt) return Family::Pic32;
    if (d.bDsPic) return Family::Pic24;
    if (d.bPic18F) return Family::Pic18;
    if (d.KeeProg >= 128) return Family::Encoder;
    if (d.I2cProg >= 128) return Family::SerialEeprom;
    if (d.bIntAt45) return Family::SerialFlash;
    return Family::Midrange;
}

const char* UndrivenBusReason(const DeviceRecord& d) {
    if (ClassifyFamily(d) != Family::SerialEeprom) return nullptr;
    const uint32_t bus = (d.I2cProg >> 8) & 0xFF;
    if (bus == 0) return nullptr;
    if (bus == 1) return "Microwire serial EEPROM: no programmer has a Microwire bus to drive it";
    if (bus == 2) return "UNI/O serial EEPROM: no programmer has a UNI/O bus to drive it";
    return "Serial EEPROM on a bus no programmer has: it cannot be driven";
}

const FamilyDescriptor& Descriptor(Family f) {
    static const FamilyDescriptor* const kFamilies[kFamilyCount] = {
        &kMidrangeFamily, &kEncoderFamily, &kPic18Family, &kPic24Family,
        &kPic32Family, &kSerialEepromFamily, &kSerialFlashFamily,
    };
    return *kFamilies[static_cast<size_t>(f)];
}

uint32_t SumImageBytes(const std::vector<uint8_t>& image, size_t size) {
    uint32_t sum = 0;
    size = std::min(size, image.size());
    for (size_t i = 0; i < size; ++i) sum += image[i];
    return sum;
}

uint32_t SumConfigWords(const DeviceContext& c, unsigned count, bool bothBytes) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < count && i < kConfigWordTotal; ++i) {
        const uint32_t w = c.configWords[i] & ConfigWordMask(c.record, i);
        sum += bothBytes ? (w & 0xFF) + ((w >> 8) & 0xFF) : (w & 0xFF);
    }
    return sum;
}

}  // namespace kiv
