// The word-addressed PIC10/12/16 cores: 14-bit (12-bit on the baseline)
// words, two image bytes each, one address per word.
#include <algorithm>

#include "device/families/family_parts.h"

namespace kiv {
namespace {

constexpr uint32_t kFirstMcp250xx = 1179;
constexpr uint32_t kLastMcp250xx = 1182;

PmScanRule MidrangeScan(const DeviceRecord& d) {
    return {std::max<uint32_t>(2 * d.PmBufSize, 8), d.Bit12 ? 0x0FFFu : (d.Pic17Ser == 0 ? 0x3FFFu : 0xFFFFu), 2};
}

uint32_t MidrangeConfigBytes(const DeviceRecord&) { return 2; }

HostConfigCopy FourteenWords(const DeviceRecord&) { return {14, 2, true, false}; }

}  // namespace

// Sum of the program words and the masked configuration; the MCP250xx
// parts take the two's complement of their words' low bytes alone.
uint32_t WordAddressedChecksum(const DeviceContext& c) {
    const DeviceRecord& d = c.record;
    const std::vector<uint8_t>& pm = c.images.pm;
    uint32_t sum = 0;
    if (c.number >= kFirstMcp250xx && c.number <= kLastMcp250xx) {
        uint32_t low = 0;
        const size_t words = std::min<size_t>(d.PmSize, pm.size()) / 2;
        for (size_t i = 0; i + 1 < words; ++i) low += pm[2 * i];
        return ((0u - low) & 0xFF) & 0xFFFF;
    }
    for (size_t i = 0; i + 1 < std::min<size_t>(d.PmSize, pm.size()); i += 2)
        sum += static_cast<uint32_t>(pm[i] | (pm[i + 1] << 8));
    sum += (c.configWords[0] & d.CsMaskFu) + d.CsAdd;
    if (d.FuQuan == 2) sum += c.configWords[1] & d.CsMaskFu2;
    return sum & 0xFFFF;
}

HostConfigCopy WordAddressedConfigCopy(const DeviceRecord& d) { return FourteenWords(d); }

extern const FamilyDescriptor kMidrangeFamily = {
    .id = Family::Midrange,
    .name = "midrange",
    .programmerFamilyBit = 0,
    .pm = {2, 1},
    .dmCellBytes = 1,
    .hostPmBytesPerStep = 2,
    .hostPmAddressIncrement = 1,
    .hostIdBytesPerWord = 1,
    .hostDmAtAbsoluteAddress = false,
    .pmEditLayout = {2, 0, 2, 16, 1, 0, 1, 1, 1},
    .dmEditLayout = kByteDmEditLayout,
    .pmMainBytes = WholePmBytes,
    .pmScan = MidrangeScan,
    .dmScanChunk = 8,
    .configInFlash = ConfigNotInFlash,
    .erasedPmWord = RecordPmBlank,
    .erasedDmByte = RecordDmBlank,
    .configKeeping = ConfigWordsKept,
    .configBufferSize = MidrangeConfigBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .hardwareClock = false,
    .clockLimited = NoClockLimit,
    .enhancedIcsp = NoExecutive,
    .hostPmCopy = HostPmCopy::Plain,
    .hostIdCopy = PlainIdCopy,
    .hostConfigCopy = FourteenWords,
    .checksum = WordAddressedChecksum,
};

}  // namespace kiv
