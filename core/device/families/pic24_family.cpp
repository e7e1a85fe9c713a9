// The 24-bit cores (PIC24 and dsPIC): three image bytes a word, two address
// units a word, EEPROM in 16-bit cells; the layout type (DspType) tells how
// the part keeps its configuration and ID locations (device/wide_layout.h).
#include <algorithm>

#include "device/families/family_parts.h"
#include "device/wide_layout.h"

namespace kiv {
namespace {

PmScanRule Pic24Scan(const DeviceRecord& d) { return {std::max<uint32_t>(d.BufferSize, 3), 0xFF, 1}; }

// The records give 16-bit blank values: a 24-bit cell erases its high byte
// as it does the others (0xFFFF: 0xFFFFFF).
uint32_t Pic24ErasedWord(const DeviceRecord& d) {
    return d.PmInitW > 0xFFFF ? d.PmInitW : d.PmInitW | ((d.PmInitW >> 8) & 0xFFu) << 16;
}
// Their records leave DmInitB unset; the EEPROM words erase to 0xFFFF.
uint8_t Pic24ErasedDmByte(const DeviceRecord&) { return 0xFF; }

ConfigKeeping Pic24Keeping(const DeviceRecord& d) {
    if (Pic24ConfigInFlash(d)) return ConfigKeeping::InFlash;
    return Pic24ConfigPairs(d) ? ConfigKeeping::Words : ConfigKeeping::BytePerRegister;
}

uint32_t Pic24ConfigBytes(const DeviceRecord& d) {
    switch (d.DspType) {
        case 1: case 5: return 16;
        case 2: case 7: return d.FuQuan;
        case 4: case 8: case 9: return 2 * d.FuQuan;
        case 6: return 18;
        case 10: return d.FuQuan == 2 ? d.FuQuan : 2 * d.FuQuan;
        default: return 14;
    }
}

// The parts whose clock must stay at or below 1.67 MHz.
bool Pic24ClockLimited(const DeviceRecord& d) { return d.DspType == 8 || d.DspType == 9; }
EnhancedIcsp Pic24Executive(const DeviceRecord& d) {
    return (d.bNoEepgdCfgs & 0x10) != 0 ? EnhancedIcsp::Optional : EnhancedIcsp::Never;
}

HostIdCopy Pic24IdCopy(const DeviceRecord& d) {
    return d.DspType == 1 || d.DspType == 5 || d.DspType == 8 ? HostIdCopy::LowBytes : HostIdCopy::None;
}

HostConfigCopy Pic24ConfigCopy(const DeviceRecord& d) {
    const unsigned fuQuan = std::min<unsigned>(d.FuQuan, kConfigWordTotal);
    switch (d.DspType) {
        case 1: case 5: return {8, 2, false, true};
        case 2: case 7: case 8: case 9: case 10: return {fuQuan, 2, true, false};
        case 4: return {fuQuan, 2, false, true};
        case 6: return {9, 2, false, true};
        default: return {14, 2, true, false};
    }
}

uint32_t Pic24Checksum(const DeviceContext& c) {
    const DeviceRecord& d = c.record;
    uint32_t sum = SumImageBytes(c.images.pm, d.PmSize);
    switch (d.DspType) {
        case 1: case 5: sum += SumConfigWords(c, 8, false); break;
        case 2: case 7: case 10: sum += SumConfigWords(c, d.FuQuan, true); break;
        case 3: sum += SumConfigWords(c, 8, true); break;
        case 4: case 8: case 9: sum += SumConfigWords(c, d.FuQuan, false); break;
        case 6: sum += SumConfigWords(c, 9, false); break;
        default: sum += SumConfigWords(c, 7, true); break;  // 0 and above 10
    }
    return sum & 0xFFFF;
}

}  // namespace

extern const FamilyDescriptor kPic24Family = {
    .id = Family::Pic24,
    .name = "PIC24/dsPIC",
    .programmerFamilyBit = 0x20,
    .pm = {kPic24WordBytes, kPic24WordStep},
    .dmCellBytes = 2,
    .hostPmBytesPerStep = 3,
    .hostPmAddressIncrement = 2,
    .hostIdBytesPerWord = 2,
    .hostDmAtAbsoluteAddress = true,
    .pmEditLayout = {3, 0, 3, 12, 2, 0, 0, 0, 0},
    .dmEditLayout = {2, 65535, 2, 16, 0, 0, 0, 1, 0},
    .pmMainBytes = Pic24MainBytes,
    .pmScan = Pic24Scan,
    .dmScanChunk = 32,
    .configInFlash = Pic24ConfigInFlash,
    .erasedPmWord = Pic24ErasedWord,
    .erasedDmByte = Pic24ErasedDmByte,
    .configKeeping = Pic24Keeping,
    .configBufferSize = Pic24ConfigBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .hardwareClock = true,
    .clockLimited = Pic24ClockLimited,
    .enhancedIcsp = Pic24Executive,
    .hostPmCopy = HostPmCopy::WordsIn4,
    .hostIdCopy = Pic24IdCopy,
    .hostConfigCopy = Pic24ConfigCopy,
    .checksum = Pic24Checksum,
};

}  // namespace kiv
