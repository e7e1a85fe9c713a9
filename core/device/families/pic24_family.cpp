// The 24-bit cores (PIC24 and dsPIC): three image bytes a word, two address
// units a word, EEPROM in 16-bit cells; the layout type (DspType) tells how
// the part keeps its configuration and ID locations (device/pic24_layout.h).
#include <algorithm>

#include "device/families/family_parts.h"
#include "device/pic24_layout.h"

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

// Type 0 erases by rows through the programmer's own sequence.
bool Pic24RowErase(const DeviceRecord& d) { return d.DspType == 0 || d.tlRowEraseSize != 0; }
bool Pic24RowEraseKeepsDm(const DeviceRecord& d) { return d.DspType == 0; }

HostIdCopy Pic24IdCopy(const DeviceRecord& d) {
    return Pic24IdBytewise(d) ? HostIdCopy::LowBytes : HostIdCopy::None;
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

// Program memory: 3 image bytes in every 4 file bytes (the 4th is the
// phantom byte).
uint32_t PhantomLength(uint32_t imageBytes) {
    return static_cast<uint32_t>(static_cast<uint64_t>(imageBytes) * 4 / 3);
}

// A part that keeps its configuration words in program memory: a file the
// library writes gives those addresses once, from the configuration window,
// so the program-memory window stops below them and goes on above them.
bool AddPmAroundConfig(std::vector<HexWindow>& out, const DeviceRecord& d, uint32_t mainBytes, HexMapUse use) {
    if (use != HexMapUse::Write || !Pic24ConfigInFlash(d) || d.FuQuan == 0) return false;
    const uint32_t first = d.FuAbsAddr / 2 * 3;
    const uint32_t after = first + 3 * d.FuQuan;
    if (first >= mainBytes) return false;
    AddHexWindow(out, {HexArea::Pm, 0, PhantomLength(first), 0, 4, 3, 3});
    if (after < mainBytes)
        AddHexWindow(out, {HexArea::Pm, after / 3 * 4, PhantomLength(mainBytes - after), after, 4, 3, 3});
    return true;
}

// The main part from file address 0, the auxiliary part at its own address.
void Pic24PmWindows(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) {
    uint32_t aux = d.tlAuxSize > d.PmSize ? d.PmSize : d.tlAuxSize;
    if (!AddPmAroundConfig(out, d, d.PmSize - aux, use))
        AddHexWindow(out, {HexArea::Pm, 0, PhantomLength(d.PmSize - aux), 0, 4, 3, 3});
    if (aux != 0)
        AddHexWindow(out, {HexArea::Pm, d.tlAuxStart * 2, PhantomLength(aux), d.PmSize - aux, 4, 3, 3});
}

// EEPROM: a 16-bit cell in every 4 file bytes. ID locations: a byte in every 4.
void Pic24DmWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Dm, d.DmAbsAddr * 2, d.DmSize * 2, 0, 4, 2, 2});
}
void Pic24IdWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Id, d.IdAbsAddr * 2, d.IdSize * 4, 0, 4, 1, 1});
}

// A register in every 4 file bytes: its low byte alone, or both bytes.
// Words kept in flash are written whole, as the part holds them: both bytes
// the steps program, bits 23-16 (which the part reads as 1) and the phantom
// byte 0.
void Pic24ConfigWindow(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) {
    uint32_t length;
    switch (d.DspType) {
        case 1: case 3: case 5: length = 32; break;
        case 2: case 7: case 8: case 9: case 10: length = d.FuQuan * 4; break;
        case 4: length = use == HexMapUse::Read ? d.FuQuan * 4 : 32; break;
        case 6: length = 36; break;
        default: length = 28; break;
    }
    if (use == HexMapUse::Write && Pic24ConfigInFlash(d)) {
        AddHexWindow(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 4, 2, 2, 1});
        return;
    }
    AddHexWindow(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 4,
                       static_cast<uint8_t>(Pic24ConfigBytewise(d) ? 1 : 2), 2});
}

// Layout type 9 writes its configuration a register a record.
uint32_t Pic24ConfigRecordBytes(const DeviceRecord& d) { return d.DspType == 9 ? 4 : 16; }

// A serial number starts on a word (an even address) of program memory;
// with an auxiliary part, anywhere in either part.
bool Pic24SerialStart(const DeviceRecord& d, uint32_t address) {
    if (d.tlAuxSize != 0) {
        uint32_t offset = 0;
        return Pic24PmOffsetOf(d, address, &offset) != 0;
    }
    if (address > d.PmSize / 3 * 2 - 2) return false;
    return (address & 1u) == 0;
}
bool Pic24SerialOffset(const DeviceRecord& d, uint32_t address, uint64_t* offset) {
    *offset = uint64_t{address} * 3 / 2;
    if (d.tlAuxSize != 0) {
        uint32_t mapped = 0;
        if (Pic24PmOffsetOf(d, address, &mapped) == 0) return false;
        *offset = mapped;
    }
    return true;
}
// RETLW #lit10,Wn, opcode bits 4..15 as the database keeps them.
uint32_t Pic24Retlw(const DeviceRecord& d) { return d.Retlw != 0 ? d.Retlw : 0x050; }

IdLayout Pic24IdLayout(const DeviceRecord& d) { return Pic24IdBytewise(d) ? IdLayout::Bytes : IdLayout::Kept; }
// The checksum's high byte, then its low byte (and up to two bytes 0).
void Pic24IdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size) {
    const uint8_t high = static_cast<uint8_t>(checksum >> 8), low = static_cast<uint8_t>(checksum);
    if ((d.DspType == 1 || d.DspType == 8) && d.IdSize <= 4) {
        const uint8_t bytes[4] = {high, low, 0, 0};
        for (size_t i = 0; i < size; ++i) id[i] = bytes[i];
    } else if (d.DspType == 5) {
        const uint8_t bytes[2] = {high, low};
        for (size_t i = 0; i < size && i < 2; ++i) id[i] = bytes[i];
    }
}

// The error report names a word where the steps send it: main flash from 0,
// the auxiliary flash from tlAuxStart.
uint32_t Pic24DeviceAddress(const DeviceRecord& d, uint32_t offset) {
    const uint32_t address = Pic24AddressSpan(offset);
    return MapTailAddressPic24(d, address, Pic24HasTail(d) && address >= GetPic24TailStart(d));
}
// A unit ID register a word address; the byte-wise types keep a byte each.
IdReportForm Pic24IdReport(const DeviceRecord& d) {
    const bool byteWords = Pic24IdBytewise(d);
    const char* format = byteWords || d.DspType == 9 ? "%02x" : MaskedIdReport(d).format;
    return {2, byteWords ? 1u : 2u, format};
}
ConfigReportForm Pic24ConfigReport(const DeviceRecord& d) {
    // Type 10 keeps its registers a byte each unless it has two.
    const bool bytes = Pic24ConfigBytewise(d) || (d.DspType == 10 && d.FuQuan != 2);
    const char* value = bytes ? "%02x" : "%04x";
    const uint16_t bits = bytes ? 0x00FF : 0xFFFF;
    return {.addressStep = 2, .addressFormat = "%06X:", .valueFormat = value, .valueBits = bits, .recordMasks = true};
}
bool Pic24StandaloneAddress(const DeviceRecord& d, uint32_t address, uint32_t* out) {
    if (d.tlAuxSize == 0) return SameStandaloneAddress(d, address, out);
    uint32_t offset = 0;
    const bool mapped = Pic24PmOffsetOf(d, address, &offset) != 0;
    *out = offset / 3 * 2;
    return mapped;
}

}  // namespace

extern const FamilyDescriptor kPic24Family = {
    .id = Family::Pic24,
    .name = "PIC24/dsPIC",
    .pm = {kPic24WordBytes, kPic24WordStep},
    .wordPointer = false,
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
    .erasedConfigWord = RecordConfigBlank,
    .configKeeping = Pic24Keeping,
    .configBufferSize = Pic24ConfigBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .hardwareClock = true,
    .clockLimited = Pic24ClockLimited,
    .enhancedIcsp = Pic24Executive,
    .rowErase = Pic24RowErase,
    .rowEraseKeepsDm = Pic24RowEraseKeepsDm,
    .hostPmCopy = HostPmCopy::WordsIn4,
    .hostIdCopy = Pic24IdCopy,
    .hostConfigCopy = Pic24ConfigCopy,
    .checksum = Pic24Checksum,
    // HEX files, serial numbers, ID locations.
    .hexPmWindows = Pic24PmWindows,
    .hexDmWindows = Pic24DmWindow,
    .hexIdWindows = Pic24IdWindow,
    .hexConfigWindows = Pic24ConfigWindow,
    .hexConfigRecordBytes = Pic24ConfigRecordBytes,
    .hexCompactForm = false,
    .serialStartAccepted = Pic24SerialStart,
    .serialOffset = Pic24SerialOffset,
    .serialForm = SerialForm::Retlw24Words,
    .serialRawBytes = true,
    .retlwOpcode = Pic24Retlw,
    .serialEndMapped = false,
    .idLayout = Pic24IdLayout,
    .idFromChecksum = Pic24IdFromChecksum,
    // The error report.
    .pmDeviceAddress = Pic24DeviceAddress,
    .pmAddressDigits = 6,
    .idReport = Pic24IdReport,
    .configReport = Pic24ConfigReport,
    .standaloneAddress = Pic24StandaloneAddress,
};

}  // namespace kiv
