// What the family files share: the checksum's sums over the images and the
// configuration words, the HEX windows, serial-number and ID rules more than
// one family follows, the word-addressed cores' shape, and the descriptor of
// each family. What a family that says nothing does is the descriptor's
// defaults (device/family.h).
#pragma once
#include <algorithm>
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

// Program memory scanned in chunks of the programmer's buffer, at least one
// word of wordBytes image bytes, blank where every byte reads 0xFF.
template <uint32_t wordBytes>
PmScanRule BufferChunkScan(const DeviceRecord& d) {
    return {std::max<uint32_t>(d.BufferSize, wordBytes), 0xFF, 1};
}
// The record's RETLW opcode, else the core's.
template <uint32_t coreOpcode>
uint32_t RecordRetlwOr(const DeviceRecord& d) {
    return d.Retlw != 0 ? d.Retlw : coreOpcode;
}

inline HostConfigCopy NoConfigCopy(const DeviceRecord&) { return {}; }
// An unused ID location holds erased 16-bit words.
inline bool ErasedIdWords(const DeviceRecord&, uint8_t blank[2]) {
    blank[0] = blank[1] = 0xFF;
    return true;
}
inline ConfigKeeping ConfigWordsKept(const DeviceRecord&) { return ConfigKeeping::Words; }

// HEX windows: ID locations at the record's address in a byte-addressed
// file; no data-memory window.
inline void ByteAddressedIdWindow(const DeviceRecord& d, std::vector<HexWindow>& out) {
    AddHexWindow(out, {HexArea::Id, d.IdAbsAddr, d.IdSize, 0, 1, 1, 1});
}
inline void NoHexWindow(const DeviceRecord&, std::vector<HexWindow>&) {}

// Digit n of a checksum, digit 0 the lowest; 0 beyond its four digits.
inline uint8_t ChecksumDigit(uint16_t value, int n) {
    return (n >= 0 && n < 4) ? static_cast<uint8_t>((value >> (4 * n)) & 0xF) : uint8_t{0};
}

// The word-addressed cores (encoders' included): the checksum of their
// words; serial numbers of one address a word, up to the last; the RETLW
// opcode byte (the record's, else the core's); ID locations of 16-bit words
// shown by their mask's digits, one checksum digit in each word's low byte,
// the last word the lowest digit.
uint32_t WordAddressedChecksum(const DeviceContext& c);
bool WordAddressedSerialStart(const DeviceRecord& d, uint32_t address);
uint32_t WordAddressedRetlw(const DeviceRecord& d);
inline IdLayout IdMaskedWords(const DeviceRecord&) { return IdLayout::MaskedWords; }
void WordAddressedIdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size);

// The word-addressed cores' descriptor shape, which the encoders share: two
// image bytes a word, one address a word, the programmer's pointer counting
// words, and the rules above. Each family adds its name and what it adds.
constexpr FamilyDescriptor WordAddressedShape() {
    FamilyDescriptor f;
    f.pm = {2, 1};
    f.wordPointer = true;
    f.hostPmBytesPerStep = 2;
    f.pmEditLayout = {2, 0, 2, 16, 1, 0, 1, 1, 1};
    f.checksum = WordAddressedChecksum;
    f.serialStartAccepted = WordAddressedSerialStart;
    f.retlwOpcode = WordAddressedRetlw;
    f.idLayout = IdMaskedWords;
    f.idFromChecksum = WordAddressedIdFromChecksum;
    return f;
}

extern const FamilyDescriptor kMidrangeFamily;
extern const FamilyDescriptor kEncoderFamily;
extern const FamilyDescriptor kPic18Family;
extern const FamilyDescriptor kPic24Family;
extern const FamilyDescriptor kPic32Family;
extern const FamilyDescriptor kSerialEepromFamily;
extern const FamilyDescriptor kSerialFlashFamily;

}  // namespace kiv
