// One emulated serial flash of the AT45 class: a byte array in pages of 256
// bytes (the power-of-two page mode), written a page at a time through the
// part's buffer, so that bytes sent past the end of a page wrap to the
// page's start as the real part does, and read continuously across pages.
// The programmer keeps its environments in such a flash; with a serial-flash
// device selected that flash is the device the PC programs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "device_models.h"
#include "target_driver.h"

namespace kivemu {

struct SerialFlashModel {
    const char* name;
    uint32_t bytes;
    uint16_t pageBytes;
};

constexpr uint16_t kAt45PageBytes = 256;
// The programmer's own flash: 4 MB, room for six environments.
constexpr uint32_t kProgrammerFlashBytes = 0x400000;

// The serial-flash devices: INT_AT45DB081 (8 Mbit) and its two size variants.
const SerialFlashModel* SerialFlashOf(const DeviceModel& model);
const DeviceModel* FindSerialFlashDeviceModel(const char* name);
size_t SerialFlashDeviceModelCount();
const DeviceModel& SerialFlashDeviceModel(size_t index);

class SerialFlashTarget {
public:
    SerialFlashTarget(uint32_t bytes, uint16_t pageBytes);

    void Reset();   // erased: every byte 0xFF

    uint32_t Pointer() const { return pointer_; }
    void SetPointer(uint32_t address) { pointer_ = Size() == 0 ? 0 : address % Size(); }
    // Command 2: the bytes go through the page buffer into the pointer's page;
    // the pointer moves on within the page.
    void WriteBytes(const uint8_t* bytes, size_t count);
    // Command 3: a continuous read, rolling over at the array's end.
    std::vector<uint8_t> ReadBytes(size_t count);

    uint32_t Size() const { return size_; }
    uint16_t PageBytes() const { return page_; }
    // The bytes from `address` on (erased bytes read as 0xFF).
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t count) const;
    bool Peek(uint32_t index, uint8_t* value) const;
    bool Poke(uint32_t index, uint8_t value);
    // Every byte that is not erased (a 4 MB dump of 0xFF says nothing).
    std::map<uint32_t, uint8_t> Image() const;
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image);

    uint32_t pageWrites = 0;

private:
    // The array is allocated when first written: a gang holds many of them,
    // and most stay erased.
    void Allocate();

    uint32_t size_;
    uint16_t page_;
    uint32_t pointer_ = 0;
    std::vector<uint8_t> mem_;
};

// A serial flash device behind the target interface: one byte array in
// pages, the pointer a byte address.
class SerialFlashDriver final : public ByteArrayDriver<SerialFlashDriver, SerialFlashTarget> {
public:
    SerialFlashDriver(const DeviceModel& row, const SerialFlashModel& model)
        : ByteArrayDriver(row, model.bytes, model.pageBytes) {}
};

extern const TargetFamily kSerialFlashFamily;

}  // namespace kivemu
