// What the family files share: the checksum's sums over the images and the
// configuration words, and the descriptor of each family.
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
inline bool ConfigNotInFlash(const DeviceRecord&) { return false; }
inline bool NoClockLimit(const DeviceRecord&) { return false; }
inline EnhancedIcsp NoExecutive(const DeviceRecord&) { return EnhancedIcsp::Never; }
inline PmScanRule NoScan(const DeviceRecord&) { return {}; }

// The hex editor's layout of a byte-wide data memory, shared by every family
// but the 24-bit one.
constexpr HexEditLayout kByteDmEditLayout{1, 255, 1, 8, 0, 0, 0, 0, 0};

// Shared by the families whose words or bytes travel alike.
uint32_t WordAddressedChecksum(const DeviceContext& c);
HostConfigCopy WordAddressedConfigCopy(const DeviceRecord& d);
uint32_t ByteMemoryChecksum(const DeviceContext& c);

extern const FamilyDescriptor kMidrangeFamily;
extern const FamilyDescriptor kEncoderFamily;
extern const FamilyDescriptor kPic18Family;
extern const FamilyDescriptor kPic24Family;
extern const FamilyDescriptor kPic32Family;
extern const FamilyDescriptor kSerialEepromFamily;
extern const FamilyDescriptor kSerialFlashFamily;

}  // namespace kiv
