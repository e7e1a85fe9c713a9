// The reply to a raw command, which the programmer frames and the 24- and
// 32-bit targets' executives fill: a status byte and a block of this size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivemu {

constexpr size_t kRawBlockSize = 32;

// The executives' running checksum of what they read: CRC-16, polynomial
// 0x1021, most significant bit first. The emulator does not link the
// library, so it keeps its own.
inline uint16_t Crc16(uint16_t crc, uint8_t byte) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

}  // namespace kivemu
