// The 24-bit cores (PIC24 and dsPIC): three image bytes a word, two address
// units a word, EEPROM in 16-bit cells; the layout type (DspType) tells how
// the part keeps its configuration and ID locations (device/pic24_layout.h).
#include "device/families/family_parts.h"
#include "device/pic24_layout.h"

namespace kiv {
namespace {

// The records give 16-bit blank values: a 24-bit cell erases its high byte
// as it does the others (0xFFFF: 0xFFFFFF).
uint32_t Pic24ErasedWord(const DeviceRecord& d) {
    return d.PmInitW > 0xFFFF ? d.PmInitW : d.PmInitW | ((d.PmInitW >> 8) & 0xFFu) << 16;
}
// Their records leave DmInitB unset; the EEPROM words erase to 0xFFFF.
uint8_t Pic24ErasedDmByte(const DeviceRecord&) { return 0xFF; }

// A descriptor answers for any record it is given: it resolves the record's
// layout type itself.
bool Pic24ConfigInFlash(const DeviceRecord& d) { return ResolvePic24Layout(d).configInFlash; }

ConfigKeeping Pic24Keeping(const DeviceRecord& d) {
    const Pic24Layout layout = ResolvePic24Layout(d);
    if (layout.configInFlash) return ConfigKeeping::InFlash;
    return layout.configPairs ? ConfigKeeping::Words : ConfigKeeping::BytePerRegister;
}

uint32_t Pic24ConfigBytes(const DeviceRecord& d) { return ResolvePic24Layout(d).configBufferBytes; }

// Data written into the main part ends where the auxiliary flash starts.
uint64_t Pic24WrittenEnd(const DeviceRecord& d, uint64_t offset, uint64_t imageBytes) {
    if (Pic24HasTail(d) && offset < Pic24MainBytes(d)) return Pic24MainBytes(d);
    return imageBytes;
}

bool Pic24ClockLimited(const DeviceRecord& d) { return ResolvePic24Layout(d).clockLimited; }
EnhancedIcsp Pic24Executive(const DeviceRecord& d) {
    return (d.bNoEepgdCfgs & 0x10) != 0 ? EnhancedIcsp::Optional : EnhancedIcsp::Never;
}

// The types erased by rows through the programmer's own sequence.
bool Pic24RowErase(const DeviceRecord& d) { return ResolvePic24Layout(d).programmerRowErase || d.tlRowEraseSize != 0; }
bool Pic24RowEraseKeepsDm(const DeviceRecord& d) { return ResolvePic24Layout(d).programmerRowErase; }

HostIdCopy Pic24IdCopy(const DeviceRecord& d) {
    return ResolvePic24Layout(d).idBytewise ? HostIdCopy::LowBytes : HostIdCopy::None;
}

HostConfigCopy Pic24ConfigCopy(const DeviceRecord& d) { return ResolvePic24Layout(d).hostConfigCopy; }

uint32_t Pic24Checksum(const DeviceContext& c) {
    const Pic24Layout layout = ResolvePic24Layout(c.record);
    const uint32_t sum = SumImageBytes(c.images.pm, c.record.PmSize) +
                         SumConfigWords(c, layout.checksumConfigWords, layout.checksumConfigBothBytes);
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
    if (use != HexMapUse::Write || !ResolvePic24Layout(d).configInFlash || d.FuQuan == 0) return false;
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
    const Pic24Layout layout = ResolvePic24Layout(d);
    const uint32_t length = use == HexMapUse::Read ? layout.hexConfigReadBytes : layout.hexConfigWriteBytes;
    if (use == HexMapUse::Write && layout.configInFlash) {
        AddHexWindow(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 4, 2, 2, 1});
        return;
    }
    AddHexWindow(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 4,
                       static_cast<uint8_t>(layout.configBytewise ? 1 : 2), 2});
}

uint32_t Pic24ConfigRecordBytes(const DeviceRecord& d) { return ResolvePic24Layout(d).hexConfigRecordBytes; }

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

IdLayout Pic24IdLayout(const DeviceRecord& d) {
    return ResolvePic24Layout(d).idBytewise ? IdLayout::Bytes : IdLayout::Kept;
}
// The checksum's high byte, then its low byte (and up to two bytes 0).
void Pic24IdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum), 0, 0};
    const size_t n = ResolvePic24Layout(d).checksumIdBytes;
    for (size_t i = 0; i < size && i < n; ++i) id[i] = bytes[i];
}

// The error report names a word where the steps send it: main flash from 0,
// the auxiliary flash from tlAuxStart.
uint32_t Pic24DeviceAddress(const DeviceRecord& d, uint32_t offset) {
    const uint32_t address = Pic24AddressSpan(offset);
    return MapTailAddressPic24(d, address, Pic24HasTail(d) && address >= GetPic24TailStart(d));
}
// A unit ID register a word address; the byte-wise types keep a byte each.
IdReportForm Pic24IdReport(const DeviceRecord& d) {
    const Pic24Layout layout = ResolvePic24Layout(d);
    const char* format = layout.idReportBytes ? "%02x" : family_defaults::MaskedIdReport(d).format;
    return {2, layout.idBytewise ? 1u : 2u, format};
}
ConfigReportForm Pic24ConfigReport(const DeviceRecord& d) {
    const bool bytes = ResolvePic24Layout(d).configReportBytes;
    const char* value = bytes ? "%02x" : "%04x";
    const uint16_t bits = bytes ? 0x00FF : 0xFFFF;
    return {.addressStep = 2, .addressFormat = "%06X:", .valueFormat = value, .valueBits = bits, .recordMasks = true};
}
bool Pic24StandaloneAddress(const DeviceRecord& d, uint32_t address, uint32_t* out) {
    if (d.tlAuxSize == 0) return family_defaults::SameStandaloneAddress(d, address, out);
    uint32_t offset = 0;
    const bool mapped = Pic24PmOffsetOf(d, address, &offset) != 0;
    *out = offset / 3 * 2;
    return mapped;
}

}  // namespace

extern constinit const FamilyDescriptor kPic24Family{
    .id = Family::Pic24,
    .name = "PIC24/dsPIC",
    .pm = {kPic24WordBytes, kPic24WordStep},
    .dmCellBytes = 2,
    .hostPmBytesPerStep = 3,
    .hostPmAddressIncrement = 2,
    .hostIdBytesPerWord = 2,
    .hostDmAtAbsoluteAddress = true,
    .pmEditLayout = {3, 0, 3, 12, 2, 0, 0, 0, 0},
    .dmEditLayout = {2, 65535, 2, 16, 0, 0, 0, 1, 0},
    .pmMainBytes = Pic24MainBytes,
    .pmScan = BufferChunkScan<kPic24WordBytes>,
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
    .rowErase = Pic24RowErase,
    .rowEraseKeepsDm = Pic24RowEraseKeepsDm,
    .typedLayout = true,
    .unusedIdBytes = ErasedIdWords,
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
    .retlwOpcode = RecordRetlwOr<0x050>,  // RETLW #lit10,Wn: opcode bits 4..15 as the database keeps them
    .writtenMemoryEnd = Pic24WrittenEnd,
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
