/*
 * Emulates a PIC18 part as four byte arrays addressed in the family's HEX byte layout, plus a byte
 * pointer, and wraps it in Pic18Driver for the generic target interface. Cell gives writable bytes
 * to WriteBytes, WriteConfigBytes and LoadImage. ReadAt builds the read view, applying protection,
 * configuration masks and the device ID. Every streaming read and write, EEPROM included, advances
 * the pointer one step per byte. On parts that keep configuration in flash the configuration array
 * is empty and those bytes live in pm_, which ConfigByte, Size, Peek and Poke allow for.
 */
#include "target_pic18.h"

#include <algorithm>

namespace kivemu {

namespace {

// Index of CONFIG6H among the configuration bytes and its WRTC bit, both tested by
// ConfigWriteProtected.
constexpr int kConfig6H = 11;
constexpr uint8_t kWrtc = 0x20;

// Little-endian readers for the erase parameter block. The top byte is widened on its own so that
// shifting it by 24 stays in unsigned arithmetic.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Keeps only a pointer to the model, so the model must outlive this target and its copies. A
// flash-configuration part gets no configuration cells. Reset must follow the sizing, because
// BulkErase fills whatever was allocated.
Pic18Target::Pic18Target(const Pic18Model& model) : model_(&model) {
    pm_.resize(model.pmBytes);
    id_.resize(model.idBytes);
    cfg_.resize(FlashConfig() ? 0 : model.configBytes);
    ee_.resize(model.eepromBytes);
    Reset();
}

// The counters are cleared after BulkErase because BulkErase counts itself, so a fresh part
// reports zero erases.
void Pic18Target::Reset() {
    pointer_ = 0;
    BulkErase();
    bulkErases = 0;
    rowErases = 0;
}

void Pic18Target::BulkErase() {
    std::fill(pm_.begin(), pm_.end(), 0xFF);
    std::fill(id_.begin(), id_.end(), 0xFF);
    std::fill(ee_.begin(), ee_.end(), 0xFF);
    // Configuration returns to the model's per-byte erased values, not to 0xFF.
    for (size_t i = 0; i < cfg_.size(); ++i) cfg_[i] = model_->configErased[i];
    ++bulkErases;
}

// Reads the program start at 0 with its size as the product at 4*6, and the data start at 8 with
// its size at 12*14; the configuration fields are not used. Each range is clipped to its array,
// and size_t arithmetic keeps start plus i from wrapping. When both sizes are zero nothing is
// erased or counted, and false is returned.
bool Pic18Target::EraseRows(const uint8_t* p) {
    const uint32_t pmRows = U16(p + 4) * U16(p + 6);
    const uint32_t dmRows = U16(p + 12) * U16(p + 14);
    if (pmRows == 0 && dmRows == 0) return false;
    const uint32_t pmStart = U32(p);
    for (uint32_t i = 0; i < pmRows && size_t{pmStart} + i < pm_.size(); ++i) pm_[pmStart + i] = 0xFF;
    const uint32_t dmStart = EepromIndex(U32(p + 8));
    for (uint32_t i = 0; i < dmRows && size_t{dmStart} + i < ee_.size(); ++i) ee_[dmStart + i] = 0xFF;
    ++rowErases;
    return true;
}

// Addresses at or above the EEPROM base are rebased, and lower ones count as offsets already, so
// base+0x10 and 0x10 both give 16.
uint32_t Pic18Target::EepromIndex(uint32_t address) const {
    return address >= kPic18EepromAddress ? address - kPic18EepromAddress : address;
}

// Returns null for the device ID and any unmapped address. config is set only for the separate
// configuration array. On a flash-configuration part those bytes come back through program memory
// with config false.
uint8_t* Pic18Target::Cell(uint32_t address, bool* config) {
    *config = false;
    if (address < pm_.size()) return &pm_[address];
    if (address >= kPic18IdAddress && address - kPic18IdAddress < id_.size()) return &id_[address - kPic18IdAddress];
    if (address >= kPic18ConfigAddress && address - kPic18ConfigAddress < cfg_.size()) {
        *config = true;
        return &cfg_[address - kPic18ConfigAddress];
    }
    if (address >= kPic18EepromAddress && address - kPic18EepromAddress < ee_.size())
        return &ee_[address - kPic18EepromAddress];
    return nullptr;
}

// Program memory reads 0 under code protection and EEPROM reads 0 under data protection.
// Configuration bytes pass through the model's mask, the device ID reads low byte first across its
// two addresses, and anything else reads 0.
uint8_t Pic18Target::ReadAt(uint32_t address) const {
    if (address < pm_.size()) return CodeProtected() ? 0 : pm_[address];
    if (address >= kPic18IdAddress && address - kPic18IdAddress < id_.size()) return id_[address - kPic18IdAddress];
    if (address >= kPic18ConfigAddress && address - kPic18ConfigAddress < cfg_.size()) {
        const uint32_t i = address - kPic18ConfigAddress;
        return static_cast<uint8_t>(cfg_[i] & model_->configMask[i]);
    }
    if (address == kPic18DeviceIdAddress) return static_cast<uint8_t>(model_->deviceId & 0xFF);
    if (address == kPic18DeviceIdAddress + 1) return static_cast<uint8_t>(model_->deviceId >> 8);
    if (address >= kPic18EepromAddress && address - kPic18EepromAddress < ee_.size())
        return DataProtected() ? 0 : ee_[address - kPic18EepromAddress];
    return 0;   // unimplemented
}

void Pic18Target::WriteBytes(const uint8_t* bytes, size_t count) {
    // The pointer advances for every byte, skipped ones included. The test against the EEPROM base
    // is needed because Cell also hands out EEPROM cells.
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        bool config = false;
        uint8_t* cell = Cell(pointer_, &config);
        // Program memory and ID locations only: configuration goes by command 32.
        if (cell != nullptr && !config && pointer_ < kPic18EepromAddress) *cell = bytes[i];
    }
}

std::vector<uint8_t> Pic18Target::ReadBytes(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    // Going through ReadAt means protection and configuration masks apply, unlike Peek.
    for (size_t i = 0; i < count; ++i, ++pointer_) out.push_back(ReadAt(pointer_));
    return out;
}

void Pic18Target::WriteConfigBytes(const uint8_t* bytes, size_t count) {
    // Protection is tested before every byte. A byte written earlier in the same call that clears
    // WRTC at CONFIG6H therefore blocks the rest. On a flash-configuration part any byte that Cell
    // maps takes the write.
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        if (ConfigWriteProtected()) continue;
        bool config = false;
        uint8_t* cell = Cell(pointer_, &config);
        if (cell != nullptr && (config || FlashConfig())) *cell = bytes[i];
    }
}

void Pic18Target::WriteData(const uint8_t* bytes, size_t count) {
    // The pointer advances per byte, and bytes that map past the EEPROM are dropped.
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        const uint32_t at = EepromIndex(pointer_);
        if (at < ee_.size()) ee_[at] = bytes[i];
    }
}

std::vector<uint8_t> Pic18Target::ReadData(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        const uint32_t at = EepromIndex(pointer_);
        // Offsets beyond the EEPROM, and every byte while data protection is on, read 0.
        out.push_back(at < ee_.size() && !DataProtected() ? ee_[at] : 0);
    }
    return out;
}

namespace {

// The configuration byte i as the part holds it: its own cell, or a byte of
// program memory on a flash-configuration part.
uint8_t ConfigByte(const Pic18Model& m, const std::vector<uint8_t>& pm, const std::vector<uint8_t>& cfg, int i) {
    // A configuration address below the ID base marks a flash-configuration part. A byte past
    // program memory or past the configuration array reads as 0xFF.
    if (m.configAddress < kPic18IdAddress) {
        const size_t at = size_t{m.configAddress} + static_cast<size_t>(i);
        return at < pm.size() ? pm[at] : 0xFF;
    }
    return static_cast<size_t>(i) < cfg.size() ? cfg[static_cast<size_t>(i)] : 0xFF;
}

bool AnyClear(const Pic18Model& m, const std::vector<uint8_t>& pm, const std::vector<uint8_t>& cfg,
              const uint8_t* masks) {
    // Protection is on when any masked bit reads 0 in any configuration byte; for example, mask
    // 0x0F on byte 0xFE gives 0x0E, which differs from 0x0F. The loop is bounded by both
    // configBytes and kPic18MaxConfigBytes, so a mask table needs that many entries.
    for (int i = 0; i < m.configBytes && i < kPic18MaxConfigBytes; ++i) {
        if ((ConfigByte(m, pm, cfg, i) & masks[i]) != masks[i]) return true;
    }
    return false;
}

}  // namespace

// Both tests read configuration bytes as stored, without configMask.
bool Pic18Target::CodeProtected() const { return AnyClear(*model_, pm_, cfg_, model_->cpMask); }
bool Pic18Target::DataProtected() const { return AnyClear(*model_, pm_, cfg_, model_->cpdMask); }

bool Pic18Target::ConfigWriteProtected() const {
    // Only a separate configuration array can be write-protected, and only when the model's mask
    // includes WRTC at CONFIG6H and that bit is 0.
    if (FlashConfig() || cfg_.size() <= kConfig6H) return false;
    return (model_->configMask[kConfig6H] & kWrtc) != 0 && (cfg_[kConfig6H] & kWrtc) == 0;
}

size_t Pic18Target::Size(Memory memory) const {
    switch (memory) {
    case Memory::Program: return pm_.size();
    case Memory::Id: return id_.size();
    // A flash-configuration part reports configBytes here, so Peek and Poke can reach those bytes
    // in program memory.
    case Memory::Config: return FlashConfig() ? model_->configBytes : cfg_.size();
    case Memory::Data: return ee_.size();
    }
    return 0;
}

bool Pic18Target::Peek(Memory memory, uint32_t index, uint8_t* value) const {
    if (index >= Size(memory)) return false;
    switch (memory) {
    case Memory::Program: *value = pm_[index]; break;
    case Memory::Id: *value = id_[index]; break;
    // Goes through ConfigByte so flash-configuration parts read pm_. Neither masks nor protection
    // apply, unlike ReadAt.
    case Memory::Config: *value = ConfigByte(*model_, pm_, cfg_, static_cast<int>(index)); break;
    case Memory::Data: *value = ee_[index]; break;
    }
    return true;
}

bool Pic18Target::Poke(Memory memory, uint32_t index, uint8_t value) {
    // Writes raw bytes after the same Size bound, with no WRTC check.
    if (index >= Size(memory)) return false;
    switch (memory) {
    case Memory::Program: pm_[index] = value; break;
    case Memory::Id: id_[index] = value; break;
    case Memory::Config:
        if (FlashConfig()) pm_[model_->configAddress + index] = value;
        else cfg_[index] = value;
        break;
    case Memory::Data: ee_[index] = value; break;
    }
    return true;
}

std::map<uint32_t, uint8_t> Pic18Target::Image() const {
    std::map<uint32_t, uint8_t> image;
    // Configuration bytes are masked as ReadAt shows them, while program memory and EEPROM go out
    // unprotected. On a flash-configuration part the configuration appears inside program memory.
    for (uint32_t i = 0; i < pm_.size(); ++i) image[i] = pm_[i];
    for (uint32_t i = 0; i < id_.size(); ++i) image[kPic18IdAddress + i] = id_[i];
    for (uint32_t i = 0; i < cfg_.size(); ++i)
        image[kPic18ConfigAddress + i] = static_cast<uint8_t>(cfg_[i] & model_->configMask[i]);
    for (uint32_t i = 0; i < ee_.size(); ++i) image[kPic18EepromAddress + i] = ee_[i];
    return image;
}

size_t Pic18Target::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    size_t outside = 0;
    // Writes every byte that has a cell, configuration and EEPROM included, without the WRTC
    // check. Addresses with no cell, such as the device ID, are counted and returned.
    for (const auto& [address, byte] : image) {
        bool config = false;
        uint8_t* cell = Cell(address, &config);
        if (cell == nullptr) {
            ++outside;
            continue;
        }
        *cell = byte;
    }
    return outside;
}


void Pic18Driver::WriteWords(const uint8_t* bytes, size_t count, bool /*parity*/, TargetCounters& counts) {
    target_.WriteBytes(bytes, count);
    // Every byte is counted as one written word.
    counts.wordsWritten += static_cast<uint32_t>(count);
}

std::vector<uint8_t> Pic18Driver::ReadWords(size_t count, bool /*parity*/) { return target_.ReadBytes(count); }

bool Pic18Driver::WriteImageBytes(const uint8_t* bytes, size_t count, bool /*parity*/, TargetCounters& /*counts*/) {
    // Returns true even when WRTC blocks the write.
    target_.WriteConfigBytes(bytes, count);
    return true;
}

void Pic18Driver::WriteData(const uint8_t* bytes, size_t count, TargetCounters& /*counts*/) {
    target_.WriteData(bytes, count);
}

std::vector<uint8_t> Pic18Driver::PeekData(size_t count) const {
    // A read moves the PIC18 pointer on; this copy keeps the target's as it is.
    Pic18Target copy = target_;
    return copy.ReadData(count);
}

bool Pic18Driver::EraseByParams(const uint8_t* params24) {
    // Row erase comes first, and a bulk erase runs only when the parameters name no rows. The
    // return value says which one happened.
    const bool rows = target_.EraseRows(params24);
    if (!rows) target_.BulkErase();
    return rows;
}

bool Pic18Driver::Peek(Memory memory, uint32_t index, uint16_t* value) const {
    uint8_t b = 0;
    const bool ok = target_.Peek(memory, index, &b);
    // The byte is widened to the 16-bit interface only on success, and value is left untouched
    // otherwise.
    if (ok) *value = b;
    return ok;
}

bool Pic18Driver::Poke(Memory memory, uint32_t index, uint16_t value) {
    return target_.Poke(memory, index, static_cast<uint8_t>(value));
}

bool Pic18Driver::Corrupt(Memory memory, uint32_t index, uint16_t xorMask) {
    uint16_t v = 0;
    // Reads through Peek and writes back through Poke, so the result stays one byte. Returns false
    // when the index is out of range.
    return Peek(memory, index, &v) && Poke(memory, index, static_cast<uint16_t>((v ^ xorMask) & 0xFF));
}

uint32_t Pic18Driver::BaseAddress(Memory memory) const {
    switch (memory) {
    case Memory::Program: return 0;
    case Memory::Id: return kPic18IdAddress;
    // The configuration base comes from the model, because flash-configuration parts place it
    // inside program memory.
    case Memory::Config: return target_.Model().configAddress;
    case Memory::Data: return kPic18EepromAddress;
    }
    return 0;
}

namespace {
bool IsPic18Row(const DeviceModel& model) { return model.family == Family::Pic18; }
std::unique_ptr<TargetDriver> MakePic18Driver(const DeviceModel& model) {
    return std::make_unique<Pic18Driver>(model, *Pic18Of(model));
}
}  // namespace

// Family entry: model rows of the Pic18 family are built as Pic18Driver with their PIC18 model.
const TargetFamily kPic18Family = {
    .name = "PIC18",
    .matches = IsPic18Row,
    .make = MakePic18Driver,
    .i2cBus = false,
    .serialFlash = false,
};

}  // namespace kivemu
