// The 32-bit cores: four image bytes a word, byte addresses, a boot region
// sent apart (device/pic32_layout.h), configuration as 32-bit words.
#include "device/families/family_parts.h"
#include "device/pic32_layout.h"

namespace kiv {
namespace {

bool ConfigInBootFlash(const DeviceRecord&) { return true; }
uint32_t Pic32ErasedWord(const DeviceRecord& d) { return Pic32Blank32(d.PmInitW); }
EnhancedIcsp AlwaysExecutive(const DeviceRecord&) { return EnhancedIcsp::Always; }
ConfigKeeping Pic32Keeping(const DeviceRecord&) { return ConfigKeeping::Pic32Words; }
uint32_t Pic32ConfigBufferBytes(const DeviceRecord& d) { return d.FuQuan; }

// The main flash ends where it ends; the boot flash without the
// configuration words at its end.
uint64_t Pic32WrittenEnd(const DeviceRecord& d, uint64_t offset, uint64_t imageBytes) {
    if (offset < Pic32MainBytes(d)) return Pic32MainBytes(d);
    return std::min<uint64_t>(Pic32ProgramBytes(d), imageBytes);
}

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

void Pic32ConfigWindowOnly(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Config, d.FuAbsAddr, d.FuQuan * 2, 0, 2, 2, 2});
}

// A program-memory window of bytes. The configuration words lie in the boot
// region (at its end on every PIC32MX, inside it on PIC32MZ and PIC32MK), so
// the image holds their place in program memory too; a file the library
// writes gives those addresses once, from the configuration window, which
// goes between the window's part below them and its part above them, so that
// the file's addresses ascend. The reader takes them into both.
void AddPmBytesAroundConfig(std::vector<HexWindow>& out, const DeviceRecord& d, HexMapUse use, uint32_t fileStart,
                            uint32_t length, uint32_t imageOffset) {
    const uint64_t end = uint64_t{fileStart} + length;
    const uint64_t configStart = d.FuAbsAddr;
    const uint64_t configEnd = configStart + Pic32ConfigBytes(d);
    if (use != HexMapUse::Write || configEnd == configStart || configEnd <= fileStart || configStart >= end) {
        AddHexWindow(out, {HexArea::Pm, fileStart, length, imageOffset, 1, 1, 1});
        return;
    }
    const uint32_t below = configStart > fileStart ? static_cast<uint32_t>(configStart - fileStart) : 0;
    AddHexWindow(out, {HexArea::Pm, fileStart, below, imageOffset, 1, 1, 1});
    if (configStart >= fileStart && configEnd <= end) Pic32ConfigWindowOnly(d, out);
    if (configEnd < end) {
        const uint32_t above = static_cast<uint32_t>(configEnd - fileStart);
        AddHexWindow(out, {HexArea::Pm, fileStart + above, length - above, imageOffset + above, 1, 1, 1});
    }
}

// Byte addresses: the main part at PmStAddr, the boot region at its own
// address; no device of this family has data EEPROM.
void Pic32PmWindows(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) {
    uint32_t boot = d.tlBootSize > d.PmSize ? d.PmSize : d.tlBootSize;
    AddPmBytesAroundConfig(out, d, use, d.PmStAddr, d.PmSize - boot, 0);
    AddPmBytesAroundConfig(out, d, use, d.tlBootStart, boot, d.PmSize - boot);
}
// A file the library writes has the configuration window already where a
// program-memory window holds the configuration words' place.
bool ConfigInsidePmWindow(const DeviceRecord& d) {
    const uint64_t configEnd = uint64_t{d.FuAbsAddr} + Pic32ConfigBytes(d);
    const uint32_t boot = d.tlBootSize > d.PmSize ? d.PmSize : d.tlBootSize;
    const auto inside = [&](uint64_t start, uint64_t length) {
        return d.FuAbsAddr >= start && configEnd <= start + length;
    };
    return Pic32ConfigBytes(d) != 0 && (inside(d.PmStAddr, d.PmSize - boot) || inside(d.tlBootStart, boot));
}
void Pic32ConfigWindow(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) {
    if (use == HexMapUse::Write && ConfigInsidePmWindow(d)) return;
    Pic32ConfigWindowOnly(d, out);
}

// A serial number lies in the main part or the boot region, its last byte too.
bool Pic32SerialStart(const DeviceRecord& d, uint32_t address) {
    uint32_t offset = 0;
    return Pic32PmOffsetOf(d, address, &offset) != 0;
}
bool Pic32SerialOffset(const DeviceRecord& d, uint32_t address, uint64_t* offset) {
    uint32_t mapped = 0;
    if (Pic32PmOffsetOf(d, address, &mapped) == 0) return false;
    *offset = mapped;
    return true;
}

// The error report names a word where the steps send it: main flash from
// PmStAddr, the boot region from tlBootStart.
uint32_t Pic32DeviceAddress(const DeviceRecord& d, uint32_t offset) {
    return MapPmAddressPic32(d, offset, offset >= GetPic32TailStart(d));
}
// 32-bit words of two halves, under the halves' masks; no fuse names.
ConfigReportForm Pic32ConfigReport(const DeviceRecord&) {
    return {.halves = 2, .addressStep = 4, .addressFormat = "%08X:", .recordMasks = true, .namesFuses = false,
            .columnWidth = 30};
}
bool Pic32StandaloneAddress(const DeviceRecord& d, uint32_t address, uint32_t* out) {
    return Pic32PmOffsetOf(d, address, out) != 0;
}

}  // namespace

extern constinit const FamilyDescriptor kPic32Family{
    .id = Family::Pic32,
    .name = "PIC32",
    .pm = {kPic32WordBytes, kPic32WordBytes},
    .hostPmBytesPerStep = 4,
    .hostPmAddressIncrement = 4,
    .pmEditLayout = {1, 0, 1, 16, 0, 0, 0, 0, 0},
    .pmMainBytes = Pic32MainBytes,
    .pmScan = BufferChunkScan<kPic32WordBytes>,
    .configInFlash = ConfigInBootFlash,
    .erasedPmWord = Pic32ErasedWord,
    .configKeeping = Pic32Keeping,
    .configBufferSize = Pic32ConfigBufferBytes,
    .microcontroller = true,
    .rangeChoices = true,
    .enhancedIcsp = AlwaysExecutive,
    .executives = ExecutiveSet::Pic32,
    .configUnplaced = Pic32ConfigUnplaced,
    .hostPmCopy = HostPmCopy::None,
    .hostConfigCopy = NoConfigCopy,
    .checksum = Pic32Checksum,
    // HEX files, serial numbers, ID locations.
    .hexPmWindows = Pic32PmWindows,
    .hexDmWindows = NoHexWindow,
    .hexIdWindows = ByteAddressedIdWindow,
    .hexConfigWindows = Pic32ConfigWindow,
    .hexCompactForm = false,
    .serialStartAccepted = Pic32SerialStart,
    .serialOffset = Pic32SerialOffset,
    .serialEndMapped = true,
    .writtenMemoryEnd = Pic32WrittenEnd,
    // The ID locations (the defaults) keep their value when the ID is made
    // of a checksum.
    // The error report.
    .pmDeviceAddress = Pic32DeviceAddress,
    .pmAddressDigits = 8,
    .configReport = Pic32ConfigReport,
    .standaloneAddress = Pic32StandaloneAddress,
};

}  // namespace kiv
