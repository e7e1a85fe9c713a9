// The image layout of the 32-bit family (PIC32), in one place for the steps,
// the checksum and the ranges: four image bytes per program word, byte
// offsets as addresses, program memory in a main part (sent at PmStAddr and
// up) and a tail part (the boot region, sent at tlBootStart and up), and the
// `FuQuan` 16-bit configuration values right behind the tail.
//
// The HEX map puts the whole boot region (tlBootSize bytes) into the image's
// program memory. Where the record's configuration words lie at the end of
// that region (FuAbsAddr = tlBootStart + tlBootSize - 2 x FuQuan, as on every
// PIC32MX), the image's last 2 x FuQuan program-memory bytes are their place:
// the tail then stops before them, so that "behind the tail" is FuAbsAddr
// and the configuration page ends where the boot region does. A file the
// library writes gives their addresses once, from the configuration window.
#pragma once
#include <algorithm>
#include <cstdint>

#include "device/device_record.h"
#include "platform/saturating.h"

namespace kiv {

constexpr uint32_t kPic32WordBytes = 4;
// Program blocks and the blocks of the configuration page.
constexpr uint16_t kPic32ProgramBlock = 128;
// The blocks one CRC request of the executive covers.
constexpr uint16_t kPic32CrcBlock = 2048;
// The executive whose CRC check needs no preparing request ('B').
constexpr uint32_t kPic32ExecutiveWithoutCrcPrepare = 66;

// The boot region as the HEX map sees it (never more than program memory).
inline uint32_t Pic32BootBytes(const DeviceRecord& d) { return std::min(d.tlBootSize, d.PmSize); }
// The image's program memory, the configuration words' place included.
inline uint32_t Pic32ImageBytes(const DeviceRecord& d) { return d.PmSize; }
inline uint32_t Pic32ConfigBytes(const DeviceRecord& d) { return 2 * d.FuQuan; }
// The configuration words sit at the boot region's end, inside the image's program memory.
inline bool Pic32ConfigInBoot(const DeviceRecord& d) {
    const uint32_t n = Pic32ConfigBytes(d);
    return n != 0 && n <= Pic32BootBytes(d) && d.FuAbsAddr == d.tlBootStart + Pic32BootBytes(d) - n;
}
// Program memory and tail without the configuration words.
inline uint32_t Pic32ProgramBytes(const DeviceRecord& d) {
    return Pic32ConfigInBoot(d) ? d.PmSize - Pic32ConfigBytes(d) : d.PmSize;
}
inline uint32_t Pic32TailBytes(const DeviceRecord& d) {
    return Pic32ConfigInBoot(d) ? Pic32BootBytes(d) - Pic32ConfigBytes(d) : Pic32BootBytes(d);
}
inline uint32_t Pic32MainBytes(const DeviceRecord& d) { return SubtractOrZero(d.PmSize, Pic32BootBytes(d)); }

// Ranges of the steps, in image byte offsets.
inline uint32_t GetPic32TailStart(const DeviceRecord& d) { return Pic32MainBytes(d); }
inline uint32_t GetPic32TailEnd(const DeviceRecord& d) { return SubtractOrZero(Pic32ProgramBytes(d), 4); }
inline bool Pic32HasTail(const DeviceRecord& d) { return Pic32TailBytes(d) >= kPic32WordBytes; }
inline uint32_t ClampPmEndPic32Main(const DeviceRecord& d, uint32_t end) {
    return std::min(end, SubtractOrZero(Pic32MainBytes(d), 4));
}

// Device addresses of image offsets.
inline uint32_t MapMainAddressPic32(const DeviceRecord& d, uint32_t a) { return a + d.PmStAddr; }
inline uint32_t MapTailAddressPic32(const DeviceRecord& d, uint32_t a) {
    return a - GetPic32TailStart(d) + d.tlBootStart;
}
inline uint32_t MapPmAddressPic32(const DeviceRecord& d, uint32_t a, bool inTail) {
    return inTail ? MapTailAddressPic32(d, a) : MapMainAddressPic32(d, a);
}
// Where the configuration values live in the device: right behind the tail.
inline uint32_t Pic32ConfigDeviceAddress(const DeviceRecord& d) { return d.tlBootStart + Pic32TailBytes(d); }

// The page that carries the configuration values (its last block), in image
// offsets: it ends with them.
inline uint32_t Pic32PageBytes(const DeviceRecord& d) { return d.BufferSize >= kPic32ProgramBlock ? d.BufferSize : kPic32ProgramBlock; }
inline uint32_t Pic32ConfigPageStart(const DeviceRecord& d) {
    return SubtractOrZero(Pic32ConfigBytes(d) + Pic32ProgramBytes(d), Pic32PageBytes(d));
}
inline uint32_t Pic32ConfigPageEnd(const DeviceRecord& d) { return SubtractOrZero(Pic32ConfigBytes(d) + Pic32ProgramBytes(d), 4); }
// The tail's program walk stops before that page.
inline uint32_t ClampPmEndPic32Tail(const DeviceRecord& d, uint32_t end) {
    return std::min(end, SubtractOrZero(Pic32ConfigPageStart(d), 4));
}

// A blank word: 16-bit blank values of the record fill both halves.
inline uint32_t Pic32Blank32(uint32_t initW) { return initW <= 0xFFFF ? initW | (initW << 16) : initW; }
// The 32-bit mask of configuration word k (values 2k low, 2k + 1 high).
inline uint32_t Pic32ConfigMask(const DeviceRecord& d, unsigned k) {
    return (ConfigWordMask(d, 2 * k) & 0xFFFF) | ((ConfigWordMask(d, 2 * k + 1) & 0xFFFF) << 16);
}


// A program-memory address as the image offset it names: 1 in the main
// part, 2 in the boot region, 0 in neither (the offset then all ones).
inline int Pic32PmOffsetOf(const DeviceRecord& d, uint32_t address, uint32_t* offset) {
    const uint64_t mainEnd = uint64_t{d.PmStAddr} + d.PmSize - d.tlBootSize;
    if (address >= d.PmStAddr && address < mainEnd) {
        *offset = address - d.PmStAddr;
        return 1;
    }
    if (address >= d.tlBootStart && uint64_t{address} < uint64_t{d.tlBootStart} + d.tlBootSize) {
        *offset = d.PmSize - d.tlBootSize + (address - d.tlBootStart);
        return 2;
    }
    *offset = 0xFFFFFFFFu;
    return 0;
}
}  // namespace kiv
