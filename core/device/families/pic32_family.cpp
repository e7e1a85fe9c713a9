// The 32-bit cores: four image bytes a word, byte addresses, a boot region
// sent apart (device/pic32_layout.h), configuration as 32-bit words.
#include <algorithm>

#include "device/families/family_parts.h"
#include "device/pic32_layout.h"

namespace kiv {
namespace {

PmScanRule Pic32Scan(const DeviceRecord& d) { return {std::max<uint32_t>(d.BufferSize, 4), 0xFF, 1}; }
bool ConfigInBootFlash(const DeviceRecord&) { return true; }
uint32_t Pic32ErasedWord(const DeviceRecord& d) { return Pic32Blank32(d.PmInitW); }
EnhancedIcsp AlwaysExecutive(const DeviceRecord&) { return EnhancedIcsp::Always; }
ConfigKeeping Pic32Keeping(const DeviceRecord&) { return ConfigKeeping::Pic32Words; }
uint32_t Pic32ConfigBufferBytes(const DeviceRecord& d) { return d.FuQuan; }

// The two's complement of the image's bytes, the configuration words' bytes
// and the device ID's bytes, whole 32 bits.
uint32_t Pic32Checksum(const DeviceContext& c) {
    const DeviceRecord& d = c.record;
    uint32_t sum = SumImageBytes(c.images.pm, Pic32ImageBytes(d)) + SumConfigWords(c, Pic32ConfigBytes(d) / 2, true);
    const uint32_t id = d.DevId32CsMask == 0
                            ? ((d.DevId2 << 20) | (d.DevId1 << 12)) & ((d.DevIdMask2 << 20) | (d.DevIdMask1 << 12))
                            : (d.DevId32CsVal & d.DevId32CsMask);
    sum += (id & 0xFF) + ((id >> 8) & 0xFF) + ((id >> 16) & 0xFF) + (id >> 24);
    return 0u - sum;
}

}  // namespace

extern const FamilyDescriptor kPic32Family = {
    .id = Family::Pic32,
    .name = "PIC32",
    .programmerFamilyBit = 0x80,
    .pm = {kPic32WordBytes, kPic32WordBytes},
    .dmCellBytes = 1,
    .hostPmBytesPerStep = 4,
    .hostPmAddressIncrement = 4,
    .hostIdBytesPerWord = 1,
    .hostDmAtAbsoluteAddress = false,
    .pmEditLayout = {1, 0, 1, 16, 0, 0, 0, 0, 0},
    .dmEditLayout = kByteDmEditLayout,
    .pmMainBytes = Pic32MainBytes,
    .pmScan = Pic32Scan,
    .dmScanChunk = 0,
    .configInFlash = ConfigInBootFlash,
    .erasedPmWord = Pic32ErasedWord,
    .erasedDmByte = RecordDmBlank,
    .configKeeping = Pic32Keeping,
    .configBufferSize = Pic32ConfigBufferBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .hardwareClock = false,
    .clockLimited = NoClockLimit,
    .enhancedIcsp = AlwaysExecutive,
    .hostPmCopy = HostPmCopy::None,
    .hostIdCopy = PlainIdCopy,
    .hostConfigCopy = NoConfigCopy,
    .checksum = Pic32Checksum,
};

}  // namespace kiv
