// The memory steps of the I2C serial EEPROMs, whose whole array is handled
// as program memory in bytes: program (page writes that never cross a page),
// read and compare, and store. Arrays of up to 2 KB select their 256-byte
// block by bits of the control byte, which the programmer takes from the
// mode parameters (command 10): a block in another 256 bytes goes out after
// a command 10 that carries its block bits.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "steps/state/serial_eeprom_state.h"
#include "steps/step_types.h"

namespace kiv {

SerialEepromStepState& SerialEepromSteps();

// Address bits the control byte carries for an array of `bytes`: 1 up to
// 512, 2 up to 1 KB, 3 up to 2 KB, none for one block or a larger array.
unsigned I2cBlockBits(uint32_t bytes);
// The control byte of the block that holds `address` (block bits 1..3).
uint8_t I2cControlByte(const DeviceRecord& d, uint32_t address);
// Bytes a block at `address` may take when it is `size` long at most: it
// ends on a multiple of `size` and never crosses a page of `page` bytes.
uint32_t I2cWriteRoom(uint32_t address, uint32_t size, uint32_t page);

StepResult StepProgramSerialEeprom(uint32_t start, uint32_t end);
StepResult StepReadVerifySerialEeprom(uint32_t start, uint32_t end);
StepResult StepStoreReadSerialEeprom(uint32_t start, uint32_t end);

}  // namespace kiv
