// The table of families, the one reading of a record's family flags and the
// descriptor's defaults.
#include <algorithm>
#include <iterator>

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

const FamilyDescriptor& Descriptor(Family f) {
    static const FamilyDescriptor* const kFamilies[] = {
        &kMidrangeFamily, &kEncoderFamily, &kPic18Family, &kPic24Family,
        &kPic32Family, &kSerialEepromFamily, &kSerialFlashFamily,
    };
    static_assert(std::size(kFamilies) == kFamilyCount, "every family has its descriptor");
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

namespace family_defaults {

uint32_t WholePmBytes(const DeviceRecord& d) { return d.PmSize; }
const char* DrivenBus(const DeviceRecord&) { return nullptr; }
PmScanRule NoScan(const DeviceRecord&) { return {}; }
bool ConfigNotInFlash(const DeviceRecord&) { return false; }
uint32_t RecordPmBlank(const DeviceRecord& d) { return d.PmInitW; }
uint8_t RecordDmBlank(const DeviceRecord& d) { return static_cast<uint8_t>(d.DmInitB); }
uint16_t RecordConfigBlank(const DeviceRecord& d, unsigned) { return static_cast<uint16_t>(d.FuInitW); }
ConfigKeeping NoConfigKeeping(const DeviceRecord&) { return ConfigKeeping::None; }
uint32_t NoConfigBytes(const DeviceRecord&) { return 0; }
bool NoClockLimit(const DeviceRecord&) { return false; }
EnhancedIcsp NoExecutive(const DeviceRecord&) { return EnhancedIcsp::Never; }
bool RecordRowErase(const DeviceRecord& d) { return d.tlRowEraseSize != 0; }
bool DmAlwaysRowErased(const DeviceRecord&) { return false; }
HostIdCopy PlainIdCopy(const DeviceRecord&) { return HostIdCopy::Plain; }
HostConfigCopy FourteenConfigWords(const DeviceRecord&) { return {14, 2, true, false}; }

// The sum of the memory's bytes.
uint32_t ByteSumChecksum(const DeviceContext& c) { return SumImageBytes(c.images.pm, c.record.PmSize) & 0xFFFF; }

// Program memory from file address 0, a byte a byte.
void PlainPmWindow(const DeviceRecord& d, HexMapUse, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Pm, 0, d.PmSize, 0, 1, 1, 1});
}
// A word-addressed file gives two file addresses to each word: one data byte
// in each pair, one ID byte at each address.
void WordAddressedDmWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Dm, d.DmAbsAddr * 2, d.DmSize * 2, 0, 2, 1, 1});
}
void WordAddressedIdWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Id, d.IdAbsAddr * 2, d.IdSize, 0, 1, 1, 1});
}
void NoHexWindowFor(const DeviceRecord&, HexMapUse, std::vector<HexWindow>&) {}
uint32_t SixteenByteRecords(const DeviceRecord&) { return 16; }

// A serial number may start at any byte of the memory, at its own address
// in the image.
bool AnyByteSerialStart(const DeviceRecord& d, uint32_t address) { return address <= d.PmSize - 1; }
bool SameSerialOffset(const DeviceRecord&, uint32_t address, uint64_t* offset) {
    *offset = address;
    return true;
}
uint32_t NoRetlw(const DeviceRecord&) { return 0; }
uint64_t ImageEnd(const DeviceRecord&, uint64_t, uint64_t imageBytes) { return imageBytes; }
bool NoCalibrationKept(const DeviceRecord&) { return false; }
bool IdNotLookedAt(const DeviceRecord&, uint8_t*) { return false; }
bool ConfigPlaced(const DeviceRecord&, char*, size_t) { return false; }
IdLayout IdWords(const DeviceRecord&) { return IdLayout::Words; }
void NoIdFromChecksum(const DeviceRecord&, uint16_t, uint8_t*, size_t) {}

// Program memory in one piece: the address is the image offset in the
// family's geometry.
uint32_t LinearPmAddress(const DeviceRecord& d, uint32_t imageOffset) { return PmAddressOf(FamilyOf(d).pm, imageOffset); }
// ID entries of 16-bit words shown by their mask's digits.
IdReportForm MaskedIdReport(const DeviceRecord& d) { return {1, 2, d.IdMask <= 0xF ? "xxx%01x" : "xx%02x"}; }
ConfigReportForm WordConfigReport(const DeviceRecord&) { return {}; }
bool SameStandaloneAddress(const DeviceRecord&, uint32_t address, uint32_t* out) {
    *out = address;
    return true;
}

}  // namespace family_defaults

}  // namespace kiv
