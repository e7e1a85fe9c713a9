// Program-memory address to image offset for the memories in two parts:
// the 32-bit cores' main flash and boot region, and the 24-bit cores' main
// and auxiliary flash. 1 main part, 2 boot/auxiliary part, 0 neither (the
// offset all ones).
#pragma once
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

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

}  // namespace kiv
