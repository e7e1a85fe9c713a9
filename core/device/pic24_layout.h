// The image layout of the 24-bit family (dsPIC and PIC24), in one place for
// the steps, the checksum and the ranges: three image bytes (low, middle,
// high) per program word, two address units per word, program memory in a
// main part and a tail part whose device start the record gives, and the
// packed order in which the programmer moves pairs of words.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "platform/saturating.h"

namespace kiv {

constexpr uint32_t kPic24WordBytes = 3;
constexpr uint32_t kPic24WordStep = 2;

// Image offset of a device address, and the addresses n image bytes cover.
inline uint32_t Pic24ImageOffset(uint32_t address) { return address / kPic24WordStep * kPic24WordBytes; }
inline uint32_t Pic24AddressSpan(uint32_t imageBytes) { return imageBytes / kPic24WordBytes * kPic24WordStep; }

inline uint32_t Pic24MainBytes(const DeviceRecord& d) { return SubtractOrZero(d.PmSize, d.tlAuxSize); }
inline bool Pic24HasTail(const DeviceRecord& d) { return d.tlAuxSize != 0 && d.tlAuxSize < d.PmSize; }
inline uint32_t GetPic24TailStart(const DeviceRecord& d) { return Pic24AddressSpan(Pic24MainBytes(d)); }
inline uint32_t GetPic24TailEnd(const DeviceRecord& d) { return SubtractOrZero(Pic24AddressSpan(d.PmSize), 2); }
inline uint32_t ClampPmEndPic24Tail(const DeviceRecord& d, uint32_t end) {
    return std::min(end, SubtractOrZero(GetPic24TailStart(d), 2));
}
// The device address of an image address: the tail's addresses are sent
// relative to the tail's own device start.
inline uint32_t MapTailAddressPic24(const DeviceRecord& d, uint32_t address, bool inTail) {
    return inTail ? address - GetPic24TailStart(d) + d.tlAuxStart : address;
}

// Configuration kept in the last program-memory page (DspType 2, 7, 8, 10).
inline bool Pic24ConfigInFlash(const DeviceRecord& d) {
    return d.DspType == 2 || d.DspType == 7 || d.DspType == 8 || d.DspType == 10;
}
// The span of the configuration step of those types: the last programmer
// page (BufferSize image bytes) of program memory, ending with the last
// configuration word. The words sit where the part keeps them (the record's
// configuration address, the last words of implemented memory), whether or
// not the record's program-memory size counts them; the program-memory steps
// stop below the span.
inline uint32_t Pic24FlashConfigEnd(const DeviceRecord& d) {
    return d.FuAbsAddr + 2 * std::max<uint32_t>(d.FuQuan, 1) - 2;
}
inline uint32_t Pic24FlashConfigStart(const DeviceRecord& d) {
    const uint32_t page = std::max<uint32_t>(Pic24AddressSpan(d.BufferSize), 2 * std::max<uint32_t>(d.FuQuan, 1));
    return SubtractOrZero(Pic24FlashConfigEnd(d) + 2, page);
}
// Program memory below that span when the part keeps its configuration
// there: the end cut below it; false when nothing of start..end is left.
inline bool LimitBelowPic24ConfigPage(const DeviceRecord& d, uint32_t start, uint32_t* end) {
    if (!Pic24ConfigInFlash(d)) return *end >= start;
    const uint32_t top = Pic24FlashConfigStart(d);
    if (top <= start) return false;
    *end = std::min(*end, top - 2);
    return *end >= start;
}
// Configuration bytes the register types move with commands 32 and 48.
inline uint32_t Pic24ConfigRegisterBytes(const DeviceRecord& d) {
    switch (d.DspType) {
    case 0: return 14;
    case 1: case 5: return 8;
    case 3: return 16;
    case 4: case 9: return std::min<uint32_t>(d.FuQuan, 16);
    case 6: return 9;
    default: return 0;
    }
}
// Register types 0 and 3 carry a word per byte pair, the others a byte each.
inline bool Pic24ConfigPairs(const DeviceRecord& d) { return d.DspType == 0 || d.DspType == 3; }
// The types whose ID locations are a byte each (the only ones the ID steps
// move); the others keep none the image holds.
inline bool Pic24IdBytewise(const DeviceRecord& d) { return d.DspType == 1 || d.DspType == 5 || d.DspType == 8; }
inline bool Pic24HasIdSteps(const DeviceRecord& d) { return Pic24IdBytewise(d) && d.IdSize != 0; }
// The types whose configuration registers are a byte each in the file and
// on the wire (the low byte of each register's word).
inline bool Pic24ConfigBytewise(const DeviceRecord& d) {
    switch (d.DspType) {
    case 1: case 4: case 5: case 6: case 8: case 9: return true;
    default: return false;
    }
}

// A program-memory address as the image offset it names: 1 in the main
// part, 2 in the auxiliary flash, 0 in neither (the offset then all ones).
inline int Pic24PmOffsetOf(const DeviceRecord& d, uint32_t address, uint32_t* offset) {
    if (address < (d.PmSize - d.tlAuxSize) / 3 * 2) {
        *offset = address / 2 * 3;
        return 1;
    }
    if (address >= d.tlAuxStart && address < d.tlAuxStart + d.tlAuxSize / 3 * 2) {
        *offset = (address - d.tlAuxStart) / 2 * 3 + d.PmSize - d.tlAuxSize;
        return 2;
    }
    *offset = 0xFFFFFFFFu;
    return 0;
}

// Packed order: two words [L0 M0 H0 L1 M1 H1] travel as [L0 M0 H0 H1 L1 M1].
// Bytes after the last whole 6-byte group are left alone.
inline void PackWordsSwapA(uint8_t* b, size_t length) {
    for (size_t i = 0; i + 6 <= length; i += 6) {
        const uint8_t l1 = b[i + 3], m1 = b[i + 4], h1 = b[i + 5];
        b[i + 3] = h1;
        b[i + 4] = l1;
        b[i + 5] = m1;
    }
}
inline void PackWordsSwapB(uint8_t* b, size_t length) {
    for (size_t i = 0; i + 6 <= length; i += 6) {
        const uint8_t h1 = b[i + 3], l1 = b[i + 4], m1 = b[i + 5];
        b[i + 3] = l1;
        b[i + 4] = m1;
        b[i + 5] = h1;
    }
}

}  // namespace kiv
