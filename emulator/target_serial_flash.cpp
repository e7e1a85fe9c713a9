/*
 * Describes the serial-flash devices in two parallel tables and emulates one such flash as a byte
 * array that reads 0xFF until it is first written. Each device row points into the model table by
 * its facts index, which SerialFlashOf follows, and the family's make function uses that to build
 * a driver for a matching row. WriteBytes wraps within the pointer's page and then moves the
 * pointer, and ReadBytes rolls over the whole array. Reset frees the array, so the part reads as
 * erased again and is allocated anew on the next write or Poke.
 */
#include "target_serial_flash.h"

#include <strings.h>

namespace kivemu {
namespace {

// Entries here must stay in the order that the rows below name by their facts index.
const SerialFlashModel kSerialFlashModels[] = {
    {"INT_AT45DB081", 0x100000, kAt45PageBytes},
    {"INT_AT45DB081_32K", 0x8000, kAt45PageBytes},
    {"INT_AT45DB081_4M", 0x400000, kAt45PageBytes},
};

// Rows in the device table's form: byte-addressed, one blank byte, nothing
// but program memory; `facts` indexes the table above.
constexpr DeviceModel Row(const char* name, uint32_t bytes, uint16_t facts) {
    return DeviceModel{name, 8, 0, bytes, 0, 0, 0, 0, {0, 0}, {0, 0}, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0, 0,
                       Family::SerialFlash, facts, {Entry::Unknown, false, 0, 0, 0, 0, 0, 0}};
}

const DeviceModel kSerialFlashDevices[] = {
    Row("INT_AT45DB081", 0x100000, 0),
    Row("INT_AT45DB081_32K", 0x8000, 1),
    Row("INT_AT45DB081_4M", 0x400000, 2),
};

}  // namespace

const SerialFlashModel* SerialFlashOf(const DeviceModel& model) {
    // Rows of other families give nullptr; for a flash row, facts is the index and must be below
    // this table's three entries.
    return model.family == Family::SerialFlash ? &kSerialFlashModels[model.facts] : nullptr;
}

const DeviceModel* FindSerialFlashDeviceModel(const char* name) {
    for (const DeviceModel& m : kSerialFlashDevices) {
        // The name match ignores case; no match returns nullptr.
        if (strcasecmp(m.name, name) == 0) return &m;
    }
    return nullptr;
}

size_t SerialFlashDeviceModelCount() { return sizeof kSerialFlashDevices / sizeof kSerialFlashDevices[0]; }

// index must be below SerialFlashDeviceModelCount().
const DeviceModel& SerialFlashDeviceModel(size_t index) { return kSerialFlashDevices[index]; }

// A page size of 0 falls back to 256 bytes, which keeps the division and modulo by page_ in
// WriteBytes away from zero.
SerialFlashTarget::SerialFlashTarget(uint32_t bytes, uint16_t pageBytes)
    : size_(bytes), page_(pageBytes == 0 ? kAt45PageBytes : pageBytes) {}

void SerialFlashTarget::Allocate() {
    if (mem_.size() != size_) mem_.assign(size_, 0xFF);
}

void SerialFlashTarget::Reset() {
    // Clearing rather than filling frees the array; pageWrites is left as it was.
    mem_.clear();
    pointer_ = 0;
}

std::vector<uint8_t> SerialFlashTarget::Bytes(uint32_t address, uint32_t count) const {
    std::vector<uint8_t> out(count, 0xFF);
    for (uint32_t i = 0; i < count; ++i) Peek(address + i, &out[i]);
    return out;
}

void SerialFlashTarget::WriteBytes(const uint8_t* bytes, size_t count) {
    // A zero-sized part returns here, before the modulo by Size() below could divide by zero.
    if (size_ == 0) return;
    Allocate();
    const uint32_t pageStart = pointer_ / page_ * page_;
    uint32_t offset = pointer_ - pageStart;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = pageStart + offset;
        if (at < mem_.size()) mem_[at] = bytes[i];
        offset = (offset + 1) % page_;
    }
    pointer_ = (pageStart + offset) % Size();
    // A block that fills its page to the end leaves the pointer at the next page.
    if (offset == 0 && count > 0) pointer_ = (pageStart + page_) % Size();
    ++pageWrites;
}

std::vector<uint8_t> SerialFlashTarget::ReadBytes(size_t count) {
    std::vector<uint8_t> out;
    if (size_ == 0) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // An unallocated array reads as erased without being allocated.
        out.push_back(mem_.empty() ? uint8_t{0xFF} : mem_[pointer_]);
        pointer_ = (pointer_ + 1) % Size();
    }
    return out;
}

bool SerialFlashTarget::Peek(uint32_t index, uint8_t* value) const {
    if (index >= size_) return false;
    *value = mem_.empty() ? uint8_t{0xFF} : mem_[index];
    return true;
}

bool SerialFlashTarget::Poke(uint32_t index, uint8_t value) {
    if (index >= size_) return false;
    Allocate();
    mem_[index] = value;
    return true;
}

std::map<uint32_t, uint8_t> SerialFlashTarget::Image() const {
    std::map<uint32_t, uint8_t> image;
    for (uint32_t i = 0; i < mem_.size(); ++i) {
        // Only bytes that differ from 0xFF are listed, so an erased part gives an empty map.
        if (mem_[i] != 0xFF) image[i] = mem_[i];
    }
    return image;
}

size_t SerialFlashTarget::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    size_t outside = 0;
    for (const auto& [address, byte] : image) {
        // Going through Poke allocates the array on the first in-range entry, whatever its value;
        // each out-of-range address is counted instead.
        if (!Poke(address, byte)) ++outside;
    }
    return outside;
}

namespace {
bool IsSerialFlashRow(const DeviceModel& model) { return model.family == Family::SerialFlash; }
std::unique_ptr<TargetDriver> MakeSerialFlashDriver(const DeviceModel& model) {
    // SerialFlashOf returns nullptr for other families, so this must only be given a row that
    // IsSerialFlashRow accepts.
    return std::make_unique<SerialFlashDriver>(model, *SerialFlashOf(model));
}
}  // namespace

const TargetFamily kSerialFlashFamily = {
    .name = "serial flash",
    .matches = IsSerialFlashRow,
    .make = MakeSerialFlashDriver,
    .i2cBus = false,
    .serialFlash = true,
};

}  // namespace kivemu
