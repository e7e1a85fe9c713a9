// PIC18: 16-bit words, byte addresses; the J parts (b18Jof18F) keep their
// configuration in the last flash page, as eight words (1) or as sixteen
// bytes paired in words (2).
#include "device/blank_config.h"
#include "device/families/family_parts.h"

namespace kiv {
namespace {

bool ConfigInLastPage(const DeviceRecord& d) { return d.b18Jof18F != 0; }
uint32_t Pic18ConfigBytes(const DeviceRecord& d) { return d.b18Jof18F ? 16 : 28; }

// A part with its configuration in its own area holds, unprogrammed, the
// data sheet's default in each register (a byte in the word's low byte),
// where that is not the record's blank value: XINST off, CONFIG1H 0x05 on a
// PIC18F4550. The J parts keep theirs in flash, which erases to 1s.
uint16_t Pic18ErasedConfigWord(const DeviceRecord& d, unsigned index) {
    const uint16_t blank = static_cast<uint16_t>(d.FuInitW);
    if (d.b18Jof18F != 0 || index >= static_cast<unsigned>(kBlankConfigBytes)) return blank;
    const uint8_t* defaults = BuiltinBlankConfigBytes(d.Name);
    return defaults == nullptr ? blank : static_cast<uint16_t>((blank & 0xFF00) | defaults[index]);
}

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

// A byte-addressed file: data memory and configuration at the record's
// addresses, a byte each (the J parts' configuration as eight bytes, or as
// sixteen in pairs).
void Pic18DmWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Dm, d.DmAbsAddr, d.DmSize, 0, 1, 1, 1});
}
void Pic18ConfigWindow(const DeviceRecord& d, HexMapUse, std::vector<HexWindow>& out) {
    if (d.b18Jof18F == 2) AddHexWindow(out, {HexArea::Config, d.FuAbsAddr, 16, 0, 2, 2, 2});
    else AddHexWindow(out, {HexArea::Config, d.FuAbsAddr, d.b18Jof18F ? 8u : 14u, 0, 1, 1, 2});
}

// A serial number starts on a word: an even byte address.
bool Pic18SerialStart(const DeviceRecord& d, uint32_t address) {
    if (address > d.PmSize - 1) return false;
    return (address & 1u) == 0;
}

IdLayout Pic18IdLayout(const DeviceRecord&) { return IdLayout::NibbleWords; }
// A digit a byte, the highest first, over the first half of the locations;
// the rest 0.
void Pic18IdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size) {
    const int h = static_cast<int>(d.IdSize / 2);
    for (int i = 0; i < 8 && static_cast<size_t>(i) < size; ++i) id[i] = i < h ? ChecksumDigit(checksum, h - 1 - i) : 0;
}

IdReportForm Pic18IdReport(const DeviceRecord&) { return {2, 2, "%04x"}; }
// Bytes a register; the J parts of paired bytes show words at even addresses.
ConfigReportForm Pic18ConfigReport(const DeviceRecord& d) {
    if (d.b18Jof18F == 2) return {.addressStep = 2, .addressFormat = "%04X,%X:", .lowNibble = true, .recordMasks = true};
    return {.valueFormat = "%02x", .valueBits = 0x00FF, .recordMasks = true};
}

}  // namespace

extern constinit const FamilyDescriptor kPic18Family{
    .id = Family::Pic18,
    .name = "PIC18",
    .pm = {2, 2},
    .hostPmAddressIncrement = 2,
    .pmEditLayout = {2, 0, 2, 16, 0, 0, 0, 1, 0},
    .pmScan = BufferChunkScan<2>,
    .dmScanChunk = 8,
    .configInFlash = ConfigInLastPage,
    .erasedConfigWord = Pic18ErasedConfigWord,
    .configKeeping = ConfigWordsKept,
    .configBufferSize = Pic18ConfigBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .hardwareClock = true,
    .rowEraseKeepsDm = family_defaults::RecordRowErase,
    .unusedIdBytes = ErasedIdWords,
    .hostConfigCopy = ByteAWord,
    .checksum = Pic18Checksum,
    // HEX files, serial numbers, ID locations.
    .hexDmWindows = Pic18DmWindow,
    .hexIdWindows = ByteAddressedIdWindow,
    .hexConfigWindows = Pic18ConfigWindow,
    .hexCompactForm = false,
    .serialStartAccepted = Pic18SerialStart,
    .serialForm = SerialForm::RetlwWords,
    .serialRawBytes = true,
    .retlwOpcode = RecordRetlwOr<0x0C>,
    .idLayout = Pic18IdLayout,
    .idFromChecksum = Pic18IdFromChecksum,
    // The error report.
    .pmAddressDigits = 6,
    .idReport = Pic18IdReport,
    .configReport = Pic18ConfigReport,
};

}  // namespace kiv
