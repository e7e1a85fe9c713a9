// What an erased cell of each memory reads, and how a device keeps its
// configuration, by family: the one place that the image's fill, the words
// written where the HEX file names nothing, the blank check, verify and the
// read-back's store take them from. Values are in the image's units: a
// program word of PmGeometryOf(d).unit bytes, low byte first.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "device/pic32_layout.h"
#include "device/wide_layout.h"

namespace kiv {

// How the configuration travels and sits in the image's configuration words.
enum class ConfigKeeping {
    Words,            // one 16-bit word per register (midrange, PIC18, dsPIC30F)
    BytePerRegister,  // one byte per register, kept in the word's low byte (dsPIC33F, PIC24H, PIC24F K)
    InFlash,          // words in the last program words of flash (PIC24FJ, dsPIC33E, PIC24E)
    Pic32Words,       // 32-bit words held as pairs of 16-bit halves
    None,             // serial memories and encoders
};

inline ConfigKeeping ConfigKeepingOf(const DeviceRecord& d) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return ConfigKeeping::Pic32Words;
        case DeviceFamily::Pic24:
            if (Pic24ConfigInFlash(d)) return ConfigKeeping::InFlash;
            return Pic24ConfigPairs(d) ? ConfigKeeping::Words : ConfigKeeping::BytePerRegister;
        case DeviceFamily::ByteAddressed: return ConfigKeeping::None;
        case DeviceFamily::Pic18:
        case DeviceFamily::WordAddressed: return IsKeeLoqEncoder(d) ? ConfigKeeping::None : ConfigKeeping::Words;
    }
    return ConfigKeeping::Words;
}

// An erased program word. The records give 16-bit blank values: a 24-bit
// cell erases its high byte as it does the others (0xFFFF: 0xFFFFFF), a
// 32-bit word both halves.
inline uint32_t ErasedPmWord(const DeviceRecord& d) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return Pic32Blank32(d.PmInitW);
        case DeviceFamily::Pic24:
            return d.PmInitW > 0xFFFF ? d.PmInitW : d.PmInitW | ((d.PmInitW >> 8) & 0xFFu) << 16;
        default: return d.PmInitW;
    }
}
inline uint8_t ErasedPmByte(const DeviceRecord& d, unsigned k) {
    return static_cast<uint8_t>(ErasedPmWord(d) >> (8 * k));
}

// An erased data-EEPROM byte. The 24-bit parts' records leave DmInitB unset;
// their EEPROM words erase to 0xFFFF.
inline uint8_t ErasedDmByte(const DeviceRecord& d) {
    return FamilyOf(d) == DeviceFamily::Pic24 ? uint8_t{0xFF} : static_cast<uint8_t>(d.DmInitB);
}

// Configuration registers the 24-bit parts move as registers (commands 32
// and 48), counted in the image's configuration words.
inline uint32_t Pic24ConfigRegisterWords(const DeviceRecord& d) {
    const uint32_t bytes = Pic24ConfigRegisterBytes(d);
    return Pic24ConfigPairs(d) ? bytes / 2 : bytes;
}

}  // namespace kiv
