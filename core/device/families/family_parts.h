// What the family files share: the checksum's sums over the images and the
// configuration words, the HEX windows, serial-number and ID rules more than
// one family follows, and the descriptor of each family.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/current_device.h"
#include "device/family.h"

namespace kiv {

// Sum of the first size bytes of an image (never beyond it).
uint32_t SumImageBytes(const std::vector<uint8_t>& image, size_t size);
// Configuration words 0..count-1 (at most the 14 words), each masked with
// its record mask: both bytes or the low byte of each.
uint32_t SumConfigWords(const DeviceContext& c, unsigned count, bool bothBytes);

// Descriptors with nothing to say about a memory.
inline HostIdCopy PlainIdCopy(const DeviceRecord&) { return HostIdCopy::Plain; }
inline HostIdCopy NoIdCopy(const DeviceRecord&) { return HostIdCopy::None; }
inline HostConfigCopy NoConfigCopy(const DeviceRecord&) { return {}; }
inline uint32_t NoConfigBytes(const DeviceRecord&) { return 0; }
inline ConfigKeeping NoConfigKeeping(const DeviceRecord&) { return ConfigKeeping::None; }
inline ConfigKeeping ConfigWordsKept(const DeviceRecord&) { return ConfigKeeping::Words; }
inline uint32_t WholePmBytes(const DeviceRecord& d) { return d.PmSize; }
inline uint32_t RecordPmBlank(const DeviceRecord& d) { return d.PmInitW; }
inline uint8_t RecordDmBlank(const DeviceRecord& d) { return static_cast<uint8_t>(d.DmInitB); }
inline uint16_t RecordConfigBlank(const DeviceRecord& d, unsigned) { return static_cast<uint16_t>(d.FuInitW); }
inline bool ConfigNotInFlash(const DeviceRecord&) { return false; }
inline bool NoClockLimit(const DeviceRecord&) { return false; }
inline EnhancedIcsp NoExecutive(const DeviceRecord&) { return EnhancedIcsp::Never; }
inline bool RecordRowErase(const DeviceRecord& d) { return d.tlRowEraseSize != 0; }
inline bool DmAlwaysRowErased(const DeviceRecord&) { return false; }
inline PmScanRule NoScan(const DeviceRecord&) { return {}; }

// The hex editor's layout of a byte-wide data memory, shared by every family
// but the 24-bit one.
constexpr HexEditLayout kByteDmEditLayout{1, 255, 1, 8, 0, 0, 0, 0, 0};

// The error report of the families whose program memory is one piece: the
// address is the image offset in the family's geometry.
inline uint32_t LinearPmAddress(const DeviceRecord& d, uint32_t imageOffset) {
    return PmAddressOf(FamilyOf(d).pm, imageOffset);
}
// ID entries of 16-bit words shown by their mask's digits.
inline IdReportForm MaskedIdReport(const DeviceRecord& d) { return {1, 2, d.IdMask <= 0xF ? "xxx%01x" : "xx%02x"}; }
inline ConfigReportForm WordConfigReport(const DeviceRecord&) { return {}; }
inline bool SameStandaloneAddress(const DeviceRecord&, uint32_t address, uint32_t* out) {
    *out = address;
    return true;
}

// Shared by the families whose words or bytes travel alike.
uint32_t WordAddressedChecksum(const DeviceContext& c);
HostConfigCopy WordAddressedConfigCopy(const DeviceRecord& d);

// HEX windows: program memory from file address 0, a byte a byte; data
// memory and ID locations at the record's addresses, in the units of a
// byte-addressed or of a word-addressed file; no window.
inline void PlainPmWindow(const DeviceRecord& d, HexMapUse, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Pm, 0, d.PmSize, 0, 1, 1, 1});
}
inline void ByteAddressedIdWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Id, d.IdAbsAddr, d.IdSize, 0, 1, 1, 1});
}
void WordAddressedDmWindow(const DeviceRecord& d, std::vector<HexWindow>& out);
void WordAddressedIdWindow(const DeviceRecord& d, std::vector<HexWindow>& out);
inline void NoHexWindow(const DeviceRecord&, std::vector<HexWindow>&) {}
inline void NoHexWindowFor(const DeviceRecord&, HexMapUse, std::vector<HexWindow>&) {}
inline uint32_t SixteenByteRecords(const DeviceRecord&) { return 16; }

// Serial numbers of the word-addressed cores (encoders' included): one
// address a word, up to the last.
bool WordAddressedSerialStart(const DeviceRecord& d, uint32_t address);
// The word-addressed cores' RETLW opcode byte: the record's, else the core's.
uint32_t WordAddressedRetlw(const DeviceRecord& d);
// Families whose serial numbers are never RETLW words.
inline uint32_t NoRetlw(const DeviceRecord&) { return 0; }

// ID locations.
inline IdLayout IdWords(const DeviceRecord&) { return IdLayout::Words; }
inline IdLayout IdMaskedWords(const DeviceRecord&) { return IdLayout::MaskedWords; }  // the word-addressed cores
inline void NoIdFromChecksum(const DeviceRecord&, uint16_t, uint8_t*, size_t) {}
// Digit n of a checksum, digit 0 the lowest; 0 beyond its four digits.
inline uint8_t ChecksumDigit(uint16_t value, int n) {
    return (n >= 0 && n < 4) ? static_cast<uint8_t>((value >> (4 * n)) & 0xF) : uint8_t{0};
}
// The word-addressed cores' ID of a checksum: one digit in each word's low
// byte, the last word the lowest digit.
void WordAddressedIdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size);

extern const FamilyDescriptor kMidrangeFamily;
extern const FamilyDescriptor kEncoderFamily;
extern const FamilyDescriptor kPic18Family;
extern const FamilyDescriptor kPic24Family;
extern const FamilyDescriptor kPic32Family;
extern const FamilyDescriptor kSerialEepromFamily;
extern const FamilyDescriptor kSerialFlashFamily;

}  // namespace kiv
