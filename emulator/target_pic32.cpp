/*
 * Emulates a PIC32's program flash, boot flash and executive RAM as byte arrays behind one pointer
 * that holds a physical address and moves a byte at a time. ExecutiveRequest keeps the executive's
 * state. Request 3 starts a download that clears RAM, and bytes written into RAM then count toward
 * it. Request 4 marks the executive loaded if any bytes arrived, and until then the status
 * requests give 1. Request 7 computes a CRC that request 8 returns. Pic32Driver forwards the
 * target-interface calls and sees program cells as 32-bit words over flash, then boot flash.
 */
#include "target_pic32.h"

#include <algorithm>

#include "raw_reply.h"

namespace kivemu {

namespace {

constexpr uint8_t kErased = 0xFF;
// The RAM sits at address 0, as ByteAt maps it.
constexpr uint32_t kRamBytes = 0x10000;   // room for the largest executive the library loads
// Gives Size eight 16-bit configuration values.
constexpr uint32_t kConfigBytes = 16;     // DEVCFG3 .. DEVCFG0

}  // namespace

Pic32Target::Pic32Target(const Pic32Model& model) : model_(&model) {
    flash_.resize(model.flashBytes);
    boot_.resize(model.bootBytes);
    ram_.resize(kRamBytes);
    Reset();
}

void Pic32Target::Reset() {
    pointer_ = 0;
    busy = false;
    downloading_ = false;
    loaded_ = false;
    executiveRequests = 0;
    executiveBytes = 0;
    std::fill(ram_.begin(), ram_.end(), kErased);
    BulkErase();
    // BulkErase counts itself, so the counter is cleared after it.
    bulkErases = 0;
}

// An erase leaves RAM and the download state as they are.
void Pic32Target::BulkErase() {
    std::fill(flash_.begin(), flash_.end(), kErased);
    std::fill(boot_.begin(), boot_.end(), kErased);
    ++bulkErases;
}

uint8_t* Pic32Target::ByteAt(uint32_t address) {
    if (address >= kPic32FlashAddress && address - kPic32FlashAddress < flash_.size())
        return &flash_[address - kPic32FlashAddress];
    if (address >= kPic32BootAddress && address - kPic32BootAddress < boot_.size())
        return &boot_[address - kPic32BootAddress];
    // Any address below the RAM's size is RAM; the flash areas are checked first.
    if (address < ram_.size()) return &ram_[address];
    return nullptr;
}

uint8_t Pic32Target::ReadByteAt(uint32_t address) const {
    // A protected part's flash does not read out.
    if (address >= kPic32FlashAddress && address - kPic32FlashAddress < flash_.size())
        return CodeProtected() ? 0 : flash_[address - kPic32FlashAddress];
    if (address >= kPic32BootAddress && address - kPic32BootAddress < boot_.size())
        return CodeProtected() ? 0 : boot_[address - kPic32BootAddress];
    if (address < ram_.size()) return ram_[address];
    return 0;
}

void Pic32Target::WriteBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        uint8_t* cell = ByteAt(pointer_);
        // Unmapped addresses are skipped, but the pointer still advances.
        if (cell == nullptr) continue;
        *cell = bytes[i];
        // Only RAM bytes written while a download is open count toward the executive.
        if (pointer_ < ram_.size() && downloading_) ++executiveBytes;
    }
}

std::vector<uint8_t> Pic32Target::ReadBytes(size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i, ++pointer_) out[i] = ReadByteAt(pointer_);
    return out;
}

bool Pic32Target::CodeProtected() const {
    const uint32_t at = model_->cpOffset;
    // No mask, or a word past the end of boot flash, means unprotected.
    if (model_->cpMask == 0 || size_t{at} + 4 > boot_.size()) return false;
    const uint32_t word = static_cast<uint32_t>(boot_[at] | (boot_[at + 1] << 8) | (boot_[at + 2] << 16)) |
                          (static_cast<uint32_t>(boot_[at + 3]) << 24);
    // Protected only when every cpMask bit is 0, so erased flash (0xFF) is never protected.
    return (word & model_->cpMask) == 0;
}

std::vector<uint8_t> Pic32Target::ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length) {
    ++executiveRequests;
    std::vector<uint8_t> out(1 + kRawBlockSize, 0);
    auto param = [&](size_t i) -> uint32_t { return i < length ? params[i] : 0; };
    switch (sub) {
    case 1:
        // Status block byte 0 carries the busy flag.
        out[1] = busy ? 1 : 0;
        break;
    case 2:
        out[1] = CodeProtected() ? 1 : 0;
        break;
    case 3:
        // Starts a download: RAM is cleared and any earlier load is forgotten.
        downloading_ = true;
        loaded_ = false;
        executiveBytes = 0;
        std::fill(ram_.begin(), ram_.end(), kErased);
        break;
    case 4:
        // Loaded only if request 3 came first and at least one RAM byte was written since.
        loaded_ = downloading_ && executiveBytes != 0;
        downloading_ = false;
        break;
    case 5:
        // Answers 0 in the block when the executive is loaded.
        out[1] = loaded_ ? 0 : 1;
        break;
    case 6:
        out[0] = loaded_ ? 0 : 1;
        break;
    case 7: {
        // The executive sums what the flash holds, as it reads it.
        const uint32_t address = param(0) | (param(1) << 8) | (param(2) << 16) | (param(3) << 24);
        const uint32_t bytes = param(4) | (param(5) << 8);
        // Restarts on each request 7 and is kept for request 8; it is computed even when nothing
        // is loaded, and protected flash sums as zeros.
        crc_ = 0xFFFF;
        for (uint32_t i = 0; i < bytes; ++i) crc_ = Crc16(crc_, ReadByteAt(address + i));
        out[0] = loaded_ ? 0 : 1;
        break;
    }
    case 8:
        out[0] = loaded_ ? 0 : 1;
        out[2] = static_cast<uint8_t>(crc_);
        // Block bytes 1 and 2, which follow the status byte.
        out[3] = static_cast<uint8_t>(crc_ >> 8);
        break;
    default:
        out[0] = 0xFF;   // not a request of this executive
        break;
    }
    return out;
}

uint8_t* Pic32Target::WordByte(uint32_t index, uint32_t k) {
    const size_t at = size_t{index} * 4 + k;
    if (at < flash_.size()) return &flash_[at];
    // Boot flash continues the numbering: with 0x1000 flash bytes, index 0x400 is boot byte k.
    if (at - flash_.size() < boot_.size()) return &boot_[at - flash_.size()];
    return nullptr;
}

size_t Pic32Target::Size(Memory memory) const {
    switch (memory) {
    case Memory::Program: return (flash_.size() + boot_.size()) / 4;
    // Eight values exist only when the 16-byte area fits inside boot flash.
    case Memory::Config: return size_t{model_->configOffset} + kConfigBytes <= boot_.size() ? kConfigBytes / 2 : 0;
    default: return 0;
    }
}

bool Pic32Target::Peek(Memory memory, uint32_t index, uint32_t* value) const {
    if (index >= Size(memory)) return false;
    // const_cast reuses WordByte; Peek only reads through it, and protection is not applied.
    auto* self = const_cast<Pic32Target*>(this);
    if (memory == Memory::Program) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(*self->WordByte(index, k)) << (8 * k);
        *value = v;
        return true;
    }
    const size_t at = size_t{model_->configOffset} + 2 * index;
    *value = static_cast<uint32_t>(boot_[at] | (boot_[at + 1] << 8));
    return true;
}

bool Pic32Target::Poke(Memory memory, uint32_t index, uint32_t value) {
    if (index >= Size(memory)) return false;
    if (memory == Memory::Program) {
        for (uint32_t k = 0; k < 4; ++k) *WordByte(index, k) = static_cast<uint8_t>(value >> (8 * k));
        return true;
    }
    const size_t at = size_t{model_->configOffset} + 2 * index;
    boot_[at] = static_cast<uint8_t>(value);
    boot_[at + 1] = static_cast<uint8_t>(value >> 8);
    return true;
}

std::map<uint32_t, uint8_t> Pic32Target::Image() const {
    std::map<uint32_t, uint8_t> image;
    // RAM is not part of the image.
    for (size_t i = 0; i < flash_.size(); ++i) image[kPic32FlashAddress + static_cast<uint32_t>(i)] = flash_[i];
    for (size_t i = 0; i < boot_.size(); ++i) image[kPic32BootAddress + static_cast<uint32_t>(i)] = boot_[i];
    return image;
}

size_t Pic32Target::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    size_t outside = 0;
    for (const auto& [address, byte] : image) {
        const bool flash = address >= kPic32FlashAddress && address - kPic32FlashAddress < flash_.size();
        const bool boot = address >= kPic32BootAddress && address - kPic32BootAddress < boot_.size();
        if (flash) flash_[address - kPic32FlashAddress] = byte;
        else if (boot) boot_[address - kPic32BootAddress] = byte;
        else ++outside;
    }
    return outside;
}


void Pic32Driver::WriteWords(const uint8_t* bytes, size_t count, bool /*parity*/, TargetCounters& counts) {
    target_.WriteBytes(bytes, count);
    // Counts whole 4-byte words.
    counts.wordsWritten += static_cast<uint32_t>(count / 4);
}

bool Pic32Driver::Peek(Memory memory, uint32_t index, uint16_t* value) const {
    uint32_t v = 0;
    const bool ok = target_.Peek(memory, index, &v);
    // Only the low 16 bits come back.
    if (ok) *value = static_cast<uint16_t>(v);
    return ok;
}

bool Pic32Driver::Poke(Memory memory, uint32_t index, uint16_t value) {
    // The high half of a program word stays as it is.
    uint32_t old = 0;
    if (!target_.Peek(memory, index, &old)) return false;
    // The old word's high half is kept.
    return target_.Poke(memory, index, memory == Memory::Program ? (old & 0xFFFF0000u) | value : value);
}

bool Pic32Driver::Corrupt(Memory memory, uint32_t index, uint16_t xorMask) {
    uint32_t v = 0;
    return target_.Peek(memory, index, &v) && target_.Poke(memory, index, v ^ xorMask);
}

namespace {
bool IsPic32Row(const DeviceModel& model) { return model.family == Family::Pic32; }
std::unique_ptr<TargetDriver> MakePic32Driver(const DeviceModel& model) {
    return std::make_unique<Pic32Driver>(model, *Pic32Of(model));
}
}  // namespace

const TargetFamily kPic32Family = {
    .name = "PIC32",
    .matches = IsPic32Row,
    .make = MakePic32Driver,
    .i2cBus = false,
    .serialFlash = false,
};

}  // namespace kivemu
