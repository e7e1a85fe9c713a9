// The image layout of the 32-bit family (PIC32), in one place for the steps,
// the checksum and the ranges: four image bytes per program word, byte
// offsets as addresses, program memory in a main part (sent at PmStAddr and
// up) and a tail part (the boot region, sent at tlBootStart and up), and the
// `FuQuan` 16-bit configuration values at FuAbsAddr inside the boot region.
//
// The HEX map puts the whole boot region (tlBootSize bytes) into the image's
// program memory, so the configuration words have a place there too. Where
// they lie at the end of that region (FuAbsAddr = tlBootStart + tlBootSize -
// 2 x FuQuan, as on every PIC32MX) the tail stops before them; where they lie
// inside it (PIC32MZ at 0x1FC0FFC0 of 80 KB, PIC32MK at 0x1FC03FC0 of 16 KB)
// the tail runs on past them and its walks step over their place. Either way
// the configuration page is the page of the boot region that holds them. A
// file the library writes gives their addresses once, from the configuration
// window.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>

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
inline bool Pic32ConfigAtBootEnd(const DeviceRecord& d) {
    const uint32_t n = Pic32ConfigBytes(d);
    return n != 0 && n <= Pic32BootBytes(d) && d.FuAbsAddr == d.tlBootStart + Pic32BootBytes(d) - n;
}
// The configuration words lie wholly inside the boot region (at its end or before it).
inline bool Pic32ConfigInBoot(const DeviceRecord& d) {
    const uint32_t n = Pic32ConfigBytes(d);
    return n != 0 && d.FuAbsAddr >= d.tlBootStart &&
           uint64_t{d.FuAbsAddr} + n <= uint64_t{d.tlBootStart} + Pic32BootBytes(d);
}
// Program memory and tail without the configuration words, where these end the boot region.
inline uint32_t Pic32ProgramBytes(const DeviceRecord& d) {
    return Pic32ConfigAtBootEnd(d) ? d.PmSize - Pic32ConfigBytes(d) : d.PmSize;
}
inline uint32_t Pic32TailBytes(const DeviceRecord& d) {
    return Pic32ConfigAtBootEnd(d) ? Pic32BootBytes(d) - Pic32ConfigBytes(d) : Pic32BootBytes(d);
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
// Where the configuration values live in the device.
inline uint32_t Pic32ConfigDeviceAddress(const DeviceRecord& d) { return d.FuAbsAddr; }
// Their place in the image's program memory (inside the boot region's part).
inline uint32_t Pic32ConfigOffset(const DeviceRecord& d) { return Pic32MainBytes(d) + (d.FuAbsAddr - d.tlBootStart); }
// Whether image bytes [start, start + length) touch the configuration words' place.
inline bool Pic32TouchesConfig(const DeviceRecord& d, uint32_t start, uint32_t length) {
    if (!Pic32ConfigInBoot(d)) return false;
    const uint64_t config = Pic32ConfigOffset(d);
    return uint64_t{start} < config + Pic32ConfigBytes(d) && config < uint64_t{start} + length;
}

// The page that carries the configuration values, in image offsets: the
// page of the boot region they lie in (the region's last page where they end
// it), never past the region's end.
inline uint32_t Pic32PageBytes(const DeviceRecord& d) { return d.BufferSize >= kPic32ProgramBlock ? d.BufferSize : kPic32ProgramBlock; }
inline uint32_t Pic32ConfigPageStart(const DeviceRecord& d) {
    if (!Pic32ConfigInBoot(d)) return SubtractOrZero(Pic32ConfigBytes(d) + Pic32ProgramBytes(d), Pic32PageBytes(d));
    const uint32_t inBoot = d.FuAbsAddr - d.tlBootStart;
    return Pic32MainBytes(d) + inBoot / Pic32PageBytes(d) * Pic32PageBytes(d);
}
inline uint32_t Pic32ConfigPageEnd(const DeviceRecord& d) {
    if (!Pic32ConfigInBoot(d)) return SubtractOrZero(Pic32ConfigBytes(d) + Pic32ProgramBytes(d), 4);
    const uint64_t pageEnd = uint64_t{Pic32ConfigPageStart(d)} + Pic32PageBytes(d);
    const uint64_t bootEnd = uint64_t{Pic32MainBytes(d)} + Pic32BootBytes(d);
    const uint64_t configEnd = uint64_t{Pic32ConfigOffset(d)} + Pic32ConfigBytes(d);
    return static_cast<uint32_t>(std::max(std::min(pageEnd, bootEnd), configEnd) - 4);
}
// The tail's program walk stops before that page where it ends the tail;
// a page inside the tail is stepped over instead (Pic32TouchesConfigPage).
inline uint32_t ClampPmEndPic32Tail(const DeviceRecord& d, uint32_t end) {
    if (Pic32ConfigInBoot(d) && !Pic32ConfigAtBootEnd(d)) return end;
    return std::min(end, SubtractOrZero(Pic32ConfigPageStart(d), 4));
}
inline bool Pic32TouchesConfigPage(const DeviceRecord& d, uint32_t start, uint32_t length) {
    if (!Pic32ConfigInBoot(d)) return false;
    return uint64_t{start} <= Pic32ConfigPageEnd(d) && Pic32ConfigPageStart(d) < uint64_t{start} + length;
}

// Why the library cannot place the record's configuration words, or false:
// the steps write and read them inside the boot region, as the executive
// reaches it; a record that puts them elsewhere contradicts its own boot
// region, and the part would be written where it holds nothing.
inline bool Pic32ConfigUnplaced(const DeviceRecord& d, char* why, size_t size) {
    if (Pic32ConfigBytes(d) == 0 || Pic32ConfigInBoot(d)) return false;
    std::snprintf(why, size,
                  "The device data place the configuration words at %08X, outside the boot flash (%08X-%08X): "
                  "where the part keeps them is not known",
                  static_cast<unsigned>(d.FuAbsAddr), static_cast<unsigned>(d.tlBootStart),
                  static_cast<unsigned>(d.tlBootStart + Pic32BootBytes(d) - 1));
    return true;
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
