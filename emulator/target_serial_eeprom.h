// One emulated I2C serial EEPROM: a byte array written by pages. A write
// that runs past the end of its page wraps to the page's start, as the real
// part does, so a block the PC sends across a page boundary lands where a
// real part would put it. Arrays of up to 2 KB take the 256-byte block from
// the control byte's block bits (bits 1..3, from the mode parameters of
// command 10) and the byte within it from the address; larger arrays take
// the whole address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "device_models.h"
#include "target_driver.h"

namespace kivemu {

class SerialEepromTarget {
public:
    explicit SerialEepromTarget(const SerialEepromModel& model);

    const SerialEepromModel& Model() const { return *model_; }
    void Reset();   // blank: every byte 0xFF

    uint32_t Pointer() const { return pointer_; }
    void SetPointer(uint32_t address) { pointer_ = address; }
    // The control byte of command 10 (mode parameters byte 7).
    void SetControlByte(uint8_t control) { block_ = static_cast<uint8_t>((control >> 1) & 0x07); }
    // Command 2: one page write from the pointer; the pointer moves on.
    void WriteBytes(const uint8_t* bytes, size_t count);
    // Command 3: a sequential read, rolling over at the array's end.
    std::vector<uint8_t> ReadBytes(size_t count);

    size_t Size() const { return mem_.size(); }
    bool Peek(uint32_t index, uint8_t* value) const;
    bool Poke(uint32_t index, uint8_t value);
    std::map<uint32_t, uint8_t> Image() const;
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image);

    uint32_t pageWrites = 0;

private:
    // The array offset the part addresses for the pointer and the block bits.
    uint32_t Effective(uint32_t pointer) const;

    const SerialEepromModel* model_;
    uint32_t pointer_ = 0;
    uint8_t block_ = 0;
    std::vector<uint8_t> mem_;
};

// The serial EEPROMs behind the target interface: one byte array, the
// pointer a byte address, the block chosen by the mode parameters' control
// byte.
class SerialEepromDriver final : public ByteArrayDriver<SerialEepromDriver, SerialEepromTarget> {
public:
    SerialEepromDriver(const DeviceModel& row, const SerialEepromModel& model) : ByteArrayDriver(row, model) {}
    void SetControlByte(uint8_t control) override { target_.SetControlByte(control); }
};

extern const TargetFamily kSerialEepromFamily;

}  // namespace kivemu
