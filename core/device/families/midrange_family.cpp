// The word-addressed PIC10/12/16 cores: 14-bit (12-bit on the baseline)
// words, two image bytes each, one address per word.
#include <algorithm>

#include "device/families/family_parts.h"
#include "device/families/midrange_facts.h"
#include "platform/saturating.h"

namespace kiv {
namespace {

constexpr uint32_t kFirstMcp250xx = 1179;
constexpr uint32_t kLastMcp250xx = 1182;

PmScanRule MidrangeScan(const DeviceRecord& d) {
    return {std::max<uint32_t>(2 * d.PmBufSize, 8), d.Bit12 ? 0x0FFFu : (d.Pic17Ser == 0 ? 0x3FFFu : 0xFFFFu), 2};
}

// Every configuration word, two bytes each, so that hosts reach CONFIG2
// onwards too.
uint32_t MidrangeConfigBytes(const DeviceRecord& d) {
    return 2 * std::clamp<uint32_t>(d.FuQuan, 1, kConfigWordTotal);
}

// The configuration words at their word address, two file bytes each: every
// word of a part with more than two (CONFIG3 onwards holds the code
// protection of some); else two when the reader is told of any second word,
// or the writer of exactly two.
void MidrangeConfigWindow(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) {
    const uint32_t words = std::min<uint32_t>(d.FuQuan, kConfigWordTotal);
    uint32_t length = use == HexMapUse::Read ? (d.FuQuan ? 4 : 2) : (d.FuQuan == 2 ? 4 : 2);
    if (words > 2) length = 2 * words;
    AddHexWindow(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 2, 2, 2});
}

// An unused ID word holds the core's erased word: 12 bits on the baseline,
// 14 on the midrange cores, 16 on the PIC17 serial ones.
bool MidrangeUnusedId(const DeviceRecord& d, uint8_t blank[2]) {
    blank[0] = 0xFF;
    blank[1] = d.Bit12 ? 0x0F : (d.Pic17Ser == 0 ? 0x3F : 0xFF);
    return true;
}

bool KeepsCalibrationWords(const DeviceRecord& d) { return (d.SpacePreserve & 0x01) != 0; }

bool MidrangeSerialOffset(const DeviceRecord&, uint32_t address, uint64_t* offset) {
    *offset = 2ull * address;
    return true;
}

}  // namespace

bool WordAddressedSerialStart(const DeviceRecord& d, uint32_t address) { return address <= d.PmSize / 2 - 1; }

// 0x34 midrange, 0x08 baseline.
uint32_t WordAddressedRetlw(const DeviceRecord& d) {
    if (d.Retlw != 0) return d.Retlw;
    return d.Bit12 ? 0x08 : 0x34;
}

void WordAddressedIdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size) {
    const int words = static_cast<int>(d.IdSize / 2);
    for (int k = 0; k < 4 && static_cast<size_t>(2 * k) < size; ++k) id[2 * k] = ChecksumDigit(checksum, words - 1 - k);
}

// Sum of the program words and every configuration word under its mask, as
// the family's tools sum a part; the MCP250xx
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
    // CONFIG2 onwards of the 3- and 5-word parts (LVP, WDT, code
    // protection), each under its implemented bits.
    for (unsigned i = 1; d.FuQuan > 2 && i < std::min<uint32_t>(d.FuQuan, kConfigWordTotal); ++i)
        sum += c.configWords[i] & ConfigWordMask(d, i);
    return sum & 0xFFFF;
}

uint32_t IdOffset16(const DeviceRecord& d) { return SubtractOrZero(d.IdAbsAddr, d.PmStAddr); }
uint32_t DmOffset16(const DeviceRecord& d) { return SubtractOrZero(d.DmAbsAddr, d.PmStAddr); }
uint32_t ConfigAddress16(const DeviceRecord& d) { return d.FuAbsAddr; }
uint32_t ConfigWordsMoved(const DeviceRecord& d) { return std::clamp<uint32_t>(d.FuQuan, 1, kConfigWordTotal); }
bool UsesLongAddress(const DeviceRecord& d) { return d.Mode84 == 2; }
bool ReadsConfigByCommand48(const DeviceRecord&) { return false; }
uint8_t PmModeByte(const DeviceRecord& d) { return static_cast<uint8_t>(d.PmBufSize); }
uint8_t IdModeByte(const DeviceRecord& d) { return static_cast<uint8_t>(d.IdBufSize); }

extern constinit const FamilyDescriptor kMidrangeFamily = [] {
    FamilyDescriptor f = WordAddressedShape();
    f.id = Family::Midrange;
    f.name = "midrange";
    f.pmScan = MidrangeScan;
    f.dmScanChunk = 8;
    f.configKeeping = ConfigWordsKept;
    f.configBufferSize = MidrangeConfigBytes;
    f.microcontroller = true;
    f.rangeChoices = true;
    f.unusedIdBytes = MidrangeUnusedId;
    f.hexConfigWindows = MidrangeConfigWindow;
    f.serialOffset = MidrangeSerialOffset;
    f.serialForm = SerialForm::RetlwWords;
    f.keepsCalibration = KeepsCalibrationWords;
    return f;
}();

}  // namespace kiv
