/*
 * Emulates an I2C serial EEPROM as a byte array that starts blank at 0xFF. Effective combines the
 * byte pointer set by the PC with the block bits from the control byte to give the array offset
 * where WriteBytes and ReadBytes start. Writes wrap inside one page, while reads roll across the
 * whole array. Peek, Poke, Image and LoadImage reach the array directly by index and ignore both
 * the pointer and the block.
 */
#include "target_serial_eeprom.h"

#include <algorithm>

namespace kivemu {

// model_ keeps only the address, so the model must outlive the target.
SerialEepromTarget::SerialEepromTarget(const SerialEepromModel& model) : model_(&model) {
    // The array is sized once from the model, and every later index is either checked against this
    // size or reduced modulo it.
    mem_.resize(model.bytes);
    Reset();
}

void SerialEepromTarget::Reset() {
    pointer_ = 0;
    block_ = 0;
    std::fill(mem_.begin(), mem_.end(), 0xFF);
    pageWrites = 0;
}

uint32_t SerialEepromTarget::Effective(uint32_t pointer) const {
    if (mem_.empty()) return 0;
    uint32_t at = pointer;
    if (model_->bytes <= 2048) {
        // One address byte: the block comes from the control byte.
        const uint32_t blocks = model_->blocks == 0 ? 1 : model_->blocks;
        // Example: control byte 0x06 gives block 3, so on a 1 KB part with 4 blocks, pointer 0x12
        // maps to offset 0x312.
        at = ((block_ % blocks) << 8) | (pointer & 0xFF);
    }
    return at % static_cast<uint32_t>(mem_.size());
}

void SerialEepromTarget::WriteBytes(const uint8_t* bytes, size_t count) {
    if (mem_.empty() || count == 0) return;
    const uint32_t first = Effective(pointer_);
    const uint32_t page = model_->pageSize == 0 ? 1 : model_->pageSize;
    // Example with 16-byte pages: if first is 30, four bytes go to 30, 31, 16 and 17, never into
    // the next page.
    const uint32_t pageStart = first - first % page;
    // The part's address counter wraps within the page.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = pageStart + static_cast<uint32_t>((first % page + i) % page);
        if (at < mem_.size()) mem_[at] = bytes[i];
    }
    // The pointer advances by the full count; it is not wrapped to the page.
    pointer_ += static_cast<uint32_t>(count);
    ++pageWrites;
}

std::vector<uint8_t> SerialEepromTarget::ReadBytes(size_t count) {
    std::vector<uint8_t> out;
    // With no array, a read still returns count bytes, all 0xFF.
    if (mem_.empty()) return std::vector<uint8_t>(count, 0xFF);
    const uint32_t first = Effective(pointer_);
    for (size_t i = 0; i < count; ++i) out.push_back(mem_[(first + i) % mem_.size()]);
    pointer_ += static_cast<uint32_t>(count);
    return out;
}

bool SerialEepromTarget::Peek(uint32_t index, uint8_t* value) const {
    if (index >= mem_.size()) return false;
    *value = mem_[index];
    return true;
}

bool SerialEepromTarget::Poke(uint32_t index, uint8_t value) {
    if (index >= mem_.size()) return false;
    mem_[index] = value;
    return true;
}

std::map<uint32_t, uint8_t> SerialEepromTarget::Image() const {
    std::map<uint32_t, uint8_t> image;
    for (uint32_t i = 0; i < mem_.size(); ++i) image[i] = mem_[i];
    return image;
}

size_t SerialEepromTarget::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    size_t outside = 0;
    for (const auto& [address, byte] : image) {
        if (address < mem_.size()) mem_[address] = byte;
        else ++outside;
    }
    return outside;
}

namespace {
bool IsSerialEepromRow(const DeviceModel& model) { return model.family == Family::SerialEeprom; }
std::unique_ptr<TargetDriver> MakeSerialEepromDriver(const DeviceModel& model) {
    return std::make_unique<SerialEepromDriver>(model, *SerialEepromOf(model));
}
}  // namespace

const TargetFamily kSerialEepromFamily = {
    .name = "serial EEPROM",
    .matches = IsSerialEepromRow,
    .make = MakeSerialEepromDriver,
    .i2cBus = true,
    .serialFlash = false,
};

}  // namespace kivemu
