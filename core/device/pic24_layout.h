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
#include "device/family.h"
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

// What a part's layout type (the record's DspType) says of it, resolved
// from the record once, when the device is selected: the device context
// holds it, and a run's snapshot takes a copy beside the record (the run
// context's `layout`). The family's descriptor, which answers for any record,
// resolves the record it is given. Nothing else interprets the type; the
// target-options frame carries it to the programmer as it stands.
struct Pic24Layout {
    // Configuration.
    bool configInFlash = false;        // in the last program-memory page (2, 7, 8, 10)
    bool configPairs = false;          // registers a word per byte pair, 16-bit words in the image (0, 3)
    bool configBytewise = false;       // registers a byte each in the file and on the wire (the low byte)
    bool configReadLowBytes = false;   // a register read back in triples keeps its low byte (8)
    uint32_t configRegisterBytes = 0;  // what commands 32 and 48 move (0: none, the words are in flash)
    uint32_t configRegisterWords = 0;  // the same in the image's configuration words
    uint32_t configBufferBytes = 14;   // the configuration buffer as hosts see it
    HostConfigCopy hostConfigCopy{14, 2, true, false};
    unsigned checksumConfigWords = 7;  // configuration words the checksum adds, both bytes or the low byte
    bool checksumConfigBothBytes = true;
    uint32_t hexConfigReadBytes = 28;   // the configuration window of a HEX file read, and of one written
    uint32_t hexConfigWriteBytes = 28;
    uint32_t hexConfigRecordBytes = 16;  // a register a record (4) or 16 bytes a record
    bool configReportBytes = false;      // the error report shows a byte a register
    // The word and bits whose read-back, against the record's blank value,
    // says the part is code-protected (a word of -1: no verdict).
    int codeProtectWord = -1;
    uint16_t codeProtectBits = 0;
    // ID locations.
    bool idBytewise = false;      // a byte each, the only ones the ID steps move (1, 5, 8)
    unsigned checksumIdBytes = 0;  // an ID made of a checksum: its high byte, its low byte, then 0s
    bool idReportBytes = false;   // the error report shows two digits an ID location
    // Programming.
    bool clockLimited = false;          // no faster than 1.67 MHz (8, 9)
    bool executiveProgramsOnly = false;  // enhanced programming for programming alone (8, 9)
    bool programmerRowErase = false;     // erased by rows through the programmer's own sequence (0)
};

// The one reading of the layout type.
Pic24Layout ResolvePic24Layout(const DeviceRecord& d);

// The span of the configuration step of the types that keep their
// configuration in flash (configInFlash): the last programmer page
// (BufferSize image bytes) of program memory, ending with the last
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
inline bool LimitBelowPic24ConfigPage(const DeviceRecord& d, const Pic24Layout& layout, uint32_t start,
                                      uint32_t* end) {
    if (!layout.configInFlash) return *end >= start;
    const uint32_t top = Pic24FlashConfigStart(d);
    if (top <= start) return false;
    *end = std::min(*end, top - 2);
    return *end >= start;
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
