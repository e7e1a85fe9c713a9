// What an erased cell of each memory reads, and how a device keeps its
// configuration, by family: the one place that the image's fill, the words
// written where the HEX file names nothing, the blank check, verify and the
// read-back's store take them from. Values are in the image's units: a
// program word of PmGeometryOf(d).unit bytes, low byte first.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "device/family.h"
#include "device/pic32_layout.h"

namespace kiv {

inline ConfigKeeping ConfigKeepingOf(const DeviceRecord& d) { return FamilyOf(d).configKeeping(d); }

// An erased program word. The records give 16-bit blank values: a 24-bit
// cell erases its high byte as it does the others (0xFFFF: 0xFFFFFF), a
// 32-bit word both halves.
inline uint32_t ErasedPmWord(const DeviceRecord& d) { return FamilyOf(d).erasedPmWord(d); }
inline uint8_t ErasedPmByte(const DeviceRecord& d, unsigned k) {
    return static_cast<uint8_t>(ErasedPmWord(d) >> (8 * k));
}

// An erased data-EEPROM byte.
inline uint8_t ErasedDmByte(const DeviceRecord& d) { return FamilyOf(d).erasedDmByte(d); }

// Configuration word i as an unprogrammed part holds it: what the image
// holds where a HEX file names no configuration, what a blank check expects.
inline uint16_t ErasedConfigWord(const DeviceRecord& d, unsigned i) { return FamilyOf(d).erasedConfigWord(d, i); }
inline uint8_t ErasedConfigByte(const DeviceRecord& d, unsigned i, unsigned part) {
    return static_cast<uint8_t>(ErasedConfigWord(d, i) >> (8 * part));
}
inline void FillErasedConfigWords(const DeviceRecord& d, uint16_t* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i) words[i] = ErasedConfigWord(d, i);
}

// A 32-bit configuration word of a PIC32 as an unprogrammed part holds it:
// a 16-bit blank value of the record fills both halves, a wider one is the
// whole word.
inline uint32_t ErasedConfigWord32(const DeviceRecord& d) { return Pic32Blank32(d.FuInitW); }

}  // namespace kiv
