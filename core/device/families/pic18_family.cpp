// PIC18: 16-bit words, byte addresses; the J parts (b18Jof18F) keep their
// configuration in the last flash page, as eight words (1) or as sixteen
// bytes paired in words (2).
#include <algorithm>

#include "device/families/family_parts.h"

namespace kiv {
namespace {

PmScanRule Pic18Scan(const DeviceRecord& d) { return {std::max<uint32_t>(d.BufferSize, 2), 0xFF, 1}; }
bool ConfigInLastPage(const DeviceRecord& d) { return d.b18Jof18F != 0; }
uint32_t Pic18ConfigBytes(const DeviceRecord& d) { return d.b18Jof18F ? 16 : 28; }
HostConfigCopy ByteAWord(const DeviceRecord&) { return {14, 1, false, false}; }

uint32_t Pic18Checksum(const DeviceContext& c) {
    const DeviceRecord& d = c.record;
    uint32_t sum = SumImageBytes(c.images.pm, d.PmSize);
    if (d.b18Jof18F == 2) {
        sum += SumConfigWords(c, 8, true);
    } else {
        const unsigned words = d.b18Jof18F == 1 ? 8 : 14;
        for (unsigned i = 0; i < words; ++i) sum += c.configWords[i] & (ConfigWordMask(d, i) & 0xFFFF);
    }
    return sum & 0xFFFF;
}

}  // namespace

extern const FamilyDescriptor kPic18Family = {
    .id = Family::Pic18,
    .name = "PIC18",
    .programmerFamilyBit = 0x10,
    .pm = {2, 2},
    .dmCellBytes = 1,
    .hostPmBytesPerStep = 1,
    .hostPmAddressIncrement = 2,
    .hostIdBytesPerWord = 1,
    .hostDmAtAbsoluteAddress = false,
    .pmEditLayout = {2, 0, 2, 16, 0, 0, 0, 1, 0},
    .dmEditLayout = kByteDmEditLayout,
    .pmMainBytes = WholePmBytes,
    .pmScan = Pic18Scan,
    .dmScanChunk = 8,
    .configInFlash = ConfigInLastPage,
    .erasedPmWord = RecordPmBlank,
    .erasedDmByte = RecordDmBlank,
    .configKeeping = ConfigWordsKept,
    .configBufferSize = Pic18ConfigBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .hardwareClock = true,
    .clockLimited = NoClockLimit,
    .enhancedIcsp = NoExecutive,
    .hostPmCopy = HostPmCopy::Plain,
    .hostIdCopy = PlainIdCopy,
    .hostConfigCopy = ByteAWord,
    .checksum = Pic18Checksum,
};

}  // namespace kiv
