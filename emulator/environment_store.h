// The programmer's own flash, where it keeps the environments it runs
// standalone: one per channel of a gang, written and read by the PC in bytes
// (commands 1, 2, 3 while the target options name a serial-flash device),
// and the checks the programmer makes of an environment before it uses one.
#pragma once

#include <cstdint>
#include <vector>

#include "target_serial_flash.h"

namespace kivemu {

// Environment n starts at n x this in the flash; a larger one runs on into
// the slots after it.
constexpr uint32_t kEnvironmentSlotBytes = 0x80000;
constexpr int kEnvironmentSlots = 6;

// What the programmer finds at an environment's place.
struct EnvironmentCheck {
    uint8_t state = 0;    // 0 none, 2 invalid, 3 valid (the status record's byte 0)
    uint16_t result = 0;  // 0, or why it cannot run: 33 no environment, 35 not of the
                          // programmer's database, 37 checksum error
    uint32_t size = 0;    // the image size its header gives
};

class EnvironmentStore {
public:
    EnvironmentStore() : flash_(kProgrammerFlashBytes, kAt45PageBytes) {}

    SerialFlashTarget& Flash() { return flash_; }
    const SerialFlashTarget& Flash() const { return flash_; }

    // The environment's bytes as stored (its header's size, up to the flash's end).
    std::vector<uint8_t> Environment(int slot) const;
    EnvironmentCheck Check(int slot) const;

private:
    SerialFlashTarget flash_;
};

}  // namespace kivemu
