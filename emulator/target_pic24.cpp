/*
 * Emulates the memories of a 24-bit part: program words, an executive area, configuration and ID
 * registers, and data EEPROM. All of them are reached through one pointer in device addresses, and
 * each command's read or write moves that pointer on. Pic24Target holds the cells and follows the
 * model's layout, while Pic24Driver passes the target-interface calls to it and counts the words
 * written. Program words travel three bytes each, with the second word of every pair reordered,
 * and pointer reads of program memory give 0 while the part is code protected. Image and LoadImage
 * map the cells to a byte map of four bytes a word.
 */
#include "target_pic24.h"

#include <algorithm>

#include "raw_reply.h"

namespace kivemu {

namespace {

// An erased program or executive word has all 24 bits set.
constexpr uint32_t kErasedWord = 0xFFFFFF;
// Device address of the executive area, which WordAt, ReadWordAt and Image place after program
// memory has been ruled out.
constexpr uint32_t kExecutiveAddress = 0x800000;
constexpr uint32_t kExecutiveWords = 4096;   // room for the largest executive the library loads

// Little-endian fields of the erase parameter block.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

}  // namespace

Pic24Target::Pic24Target(const Pic24Model& model) : model_(&model) {
    pm_.resize(model.pmWords);
    // The executive area has a fixed size whatever the model, and only Reset clears it.
    exec_.assign(kExecutiveWords, kErasedWord);
    cfg_.resize(model.configRegisters);
    id_.resize(model.idRegisters);
    ee_.resize(model.eepromBytes);
    Reset();
}

void Pic24Target::Reset() {
    pointer_ = 0;
    std::fill(exec_.begin(), exec_.end(), kErasedWord);
    executiveRequests = 0;
    // BulkErase counts itself, so the counters are cleared after it: a freshly reset part shows 0
    // erases.
    BulkErase();
    bulkErases = 0;
    rowErases = 0;
}

uint16_t Pic24Target::RegisterMask(uint32_t index) const {
    // Registers past the model's mask table get mask 0, so they hold and read nothing.
    return index < kPic24MaxConfigRegisters ? model_->configMask[index] : 0;
}

uint16_t Pic24Target::RegisterValue(uint32_t index) const {
    // Unimplemented bits read as 0 in either width: the blank values piklab
    // and the part list give are the implemented bits alone (0x00CF for an FBS).
    return static_cast<uint16_t>(cfg_[index] & RegisterMask(index));
}

uint32_t Pic24Target::FlashWord(uint32_t index) const {
    // A configuration word kept in flash has no bits 23-16: they read as 1.
    const uint32_t first = model_->configAddress / 2;
    // Index `first` is where configAddress lands among program words; the flash configuration
    // words are the flashConfigWords words from there on.
    const bool config = model_->flashConfigWords != 0 && index >= first && index - first < model_->flashConfigWords;
    return config ? pm_[index] | 0xFF0000 : pm_[index];
}

void Pic24Target::BulkErase() {
    std::fill(pm_.begin(), pm_.end(), kErasedWord);
    // An erased register holds its mask, so every implemented bit reads 1.
    for (uint32_t i = 0; i < cfg_.size(); ++i) cfg_[i] = RegisterMask(i);
    std::fill(id_.begin(), id_.end(), 0xFF);
    std::fill(ee_.begin(), ee_.end(), 0xFF);
    ++bulkErases;
}

bool Pic24Target::EraseRows(const uint8_t* p) {
    // Program rows are measured in device addresses (two a word), data rows in bytes.
    const uint32_t pmStart = U32(p) / 2;
    // Example: fields 2 and 128 give 256 device addresses, which is 128 words starting at
    // U32(p)/2.
    const uint32_t pmWords = U16(p + 4) * U16(p + 6) / 2;
    // A data start below the EEPROM's address clamps to its first byte.
    const uint32_t dmStart = U32(p + 8) >= model_->eepromAddress ? U32(p + 8) - model_->eepromAddress : 0;
    const uint32_t dmBytes = U16(p + 12) * U16(p + 14);
    // Nothing to erase: the counter is untouched, and the driver falls back to a bulk erase.
    if (pmWords == 0 && dmBytes == 0) return false;
    // The size_t sum cannot wrap, and cells past the end of memory are skipped.
    for (uint32_t i = 0; i < pmWords && size_t{pmStart} + i < pm_.size(); ++i) pm_[pmStart + i] = kErasedWord;
    for (uint32_t i = 0; i < dmBytes && size_t{dmStart} + i < ee_.size(); ++i) ee_[dmStart + i] = 0xFF;
    ++rowErases;
    return true;
}

bool Pic24Target::ConfigIndex(uint32_t address, uint32_t* index) const {
    // Odd addresses and addresses below the base never map; `*index` is still written when the
    // range check then fails.
    if (address < model_->configAddress || address % 2 != 0) return false;
    *index = (address - model_->configAddress) / 2;
    return *index < cfg_.size();
}

bool Pic24Target::IdIndex(uint32_t address, uint32_t* index) const {
    if (id_.empty() || address < model_->idAddress || address % 2 != 0) return false;
    *index = (address - model_->idAddress) / 2;
    return *index < id_.size();
}

uint32_t* Pic24Target::WordAt(uint32_t address) {
    // Only program memory and the executive area have word cells here; nullptr makes callers drop
    // the write.
    if (address / 2 < pm_.size()) return &pm_[address / 2];
    if (address >= kExecutiveAddress && (address - kExecutiveAddress) / 2 < exec_.size())
        return &exec_[(address - kExecutiveAddress) / 2];
    return nullptr;
}

uint32_t Pic24Target::ReadWordAt(uint32_t address) const {
    // A protected part's program words read 0, but the executive area reads back whatever it
    // holds.
    if (address / 2 < pm_.size()) return CodeProtected() ? 0 : FlashWord(address / 2);
    if (address >= kExecutiveAddress && (address - kExecutiveAddress) / 2 < exec_.size())
        return exec_[(address - kExecutiveAddress) / 2];
    return 0;
}

std::vector<uint8_t> Pic24Target::ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length) {
    ++executiveRequests;
    // Byte 0 is the status code and the rest is the zeroed status block.
    std::vector<uint8_t> out(1 + kRawBlockSize, 0);
    auto param = [&](size_t i) -> uint32_t { return i < length ? params[i] : 0; };
    switch (sub) {
    // These requests answer with status 0 and an empty block.
    case 9:    // set-up before a load
    case 11:   // enhanced-mode entry: block byte 1 bit 0 clear
        break;
    case 10: {
        // The parameters are a little-endian u32 device address and a u16 count of words.
        const uint32_t address = param(0) | (param(1) << 8) | (param(2) << 16) | (param(3) << 24);
        const uint32_t words = param(4) | (param(5) << 8);
        uint16_t crc = 0xFFFF;
        // Steps a pair at a time, feeding bytes in the packed order: words 0x123456 and 0xABCDEF
        // feed 56 34 12 AB EF CD.
        for (uint32_t w = 0; w < words; w += 2) {
            // Reads go through ReadWordAt, so a protected part's words and unmapped addresses
            // contribute zeros.
            const uint32_t a = ReadWordAt(address + 2 * w);
            const uint8_t l0 = static_cast<uint8_t>(a), m0 = static_cast<uint8_t>(a >> 8), h0 = static_cast<uint8_t>(a >> 16);
            crc = Crc16(Crc16(Crc16(crc, l0), m0), h0);
            // With an odd count, the last word is fed alone as L M H.
            if (w + 1 >= words) break;
            const uint32_t b = ReadWordAt(address + 2 * w + 2);
            crc = Crc16(Crc16(Crc16(crc, static_cast<uint8_t>(b >> 16)), static_cast<uint8_t>(b)),
                        static_cast<uint8_t>(b >> 8));
        }
        // Block bytes 1 and 2, which follow the status byte.
        out[2] = static_cast<uint8_t>(crc);
        out[3] = static_cast<uint8_t>(crc >> 8);
        break;
    }
    default:
        out[0] = 0xFF;   // not a request of this executive
        break;
    }
    return out;
}

void Pic24Target::WriteWords(const uint8_t* bytes, size_t count) {
    // Each 3-byte group is one word and moves the pointer 2; a trailing 1 or 2 bytes are dropped.
    for (size_t i = 0; i + 3 <= count; i += 3, pointer_ += 2) {
        // The second word of a packed pair came as H1 L1 M1.
        const bool second = (i / 3) % 2 == 1 && (i - 3) + 6 <= count;
        const uint32_t word = second ? static_cast<uint32_t>(bytes[i + 1] | (bytes[i + 2] << 8) | (bytes[i] << 16))
                                     : static_cast<uint32_t>(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16));
        // Words outside program memory and the executive area are lost, but the pointer still
        // advances.
        if (uint32_t* cell = WordAt(pointer_)) *cell = word;
    }
}

std::vector<uint8_t> Pic24Target::ReadWords(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    // Mirrors WriteWords: the first word of each pair goes out L M H and the second H L M.
    for (size_t i = 0; i + 3 <= count; i += 3, pointer_ += 2) {
        const uint32_t word = ReadWordAt(pointer_);
        const uint8_t l = static_cast<uint8_t>(word), m = static_cast<uint8_t>(word >> 8),
                      h = static_cast<uint8_t>(word >> 16);
        const bool second = (i / 3) % 2 == 1 && (i - 3) + 6 <= count;
        if (second) {
            out.insert(out.end(), {h, l, m});
        } else {
            out.insert(out.end(), {l, m, h});
        }
    }
    // When count is not a multiple of 3, the tail is filled with zeros.
    out.resize(count, 0);
    return out;
}

void Pic24Target::WriteRegisters(const uint8_t* bytes, size_t count) {
    // With 16-bit registers each takes two bytes, low first; otherwise each takes one.
    const bool wide = model_->configBits == 16;
    for (size_t i = 0; i < count;) {
        uint32_t index = 0;
        // Configuration is tried before ID, so an address in both ranges goes to configuration.
        if (ConfigIndex(pointer_, &index)) {
            // If only one byte remains in the wide case, that byte alone becomes the value.
            const uint16_t value = wide && i + 1 < count ? static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)) : bytes[i];
            cfg_[index] = static_cast<uint16_t>(value & RegisterMask(index));
            i += wide ? 2 : 1;
        } else if (IdIndex(pointer_, &index)) {
            // An ID register takes one byte whatever the register width.
            id_[index] = bytes[i];
            i += 1;
        } else {
            // An unmapped address still consumes one register's bytes, so the bytes after it stay
            // aligned.
            i += wide ? 2 : 1;
        }
        // Registers sit two device addresses apart.
        pointer_ += 2;
    }
}

std::vector<uint8_t> Pic24Target::ReadRegisters(size_t count) {
    const bool wide = model_->configBits == 16;
    std::vector<uint8_t> out;
    // A wide register can push one byte past count, which the resize below trims.
    while (out.size() < count) {
        uint32_t index = 0;
        if (ConfigIndex(pointer_, &index)) {
            out.push_back(static_cast<uint8_t>(RegisterValue(index)));
            if (wide) out.push_back(static_cast<uint8_t>(RegisterValue(index) >> 8));
        } else if (IdIndex(pointer_, &index)) {
            out.push_back(id_[index]);
        } else {
            out.push_back(0);
            if (wide) out.push_back(0);
        }
        pointer_ += 2;
    }
    out.resize(count);
    return out;
}

void Pic24Target::WriteData(const uint8_t* bytes, size_t count) {
    // Data EEPROM is byte-addressed, so the pointer moves 1 per byte; bytes outside it are
    // dropped.
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        if (pointer_ >= model_->eepromAddress && pointer_ - model_->eepromAddress < ee_.size())
            ee_[pointer_ - model_->eepromAddress] = bytes[i];
    }
}

std::vector<uint8_t> Pic24Target::ReadData(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i, ++pointer_) {
        // Addresses outside the EEPROM read 0.
        const bool in = pointer_ >= model_->eepromAddress && pointer_ - model_->eepromAddress < ee_.size();
        out.push_back(in ? ee_[pointer_ - model_->eepromAddress] : 0);
    }
    return out;
}

bool Pic24Target::CodeProtected() const {
    const uint8_t r = model_->cpRegister;
    // A model with no protect mask is never protected.
    if (model_->cpMask == 0) return false;
    if (model_->flashConfigWords != 0) {
        // The protecting word is a program word of the last page: GCP 0 protects.
        const uint32_t at = model_->configAddress / 2 + r;
        // Protected when any cpMask bit is 0, so an erased word (0xFFFFFF) never protects.
        return r < model_->flashConfigWords && at < pm_.size() && (pm_[at] & model_->cpMask) != model_->cpMask;
    }
    if (r >= cfg_.size()) return false;
    // An erased register equals its mask, so it is unprotected whenever cpMask lies within that
    // mask.
    return (cfg_[r] & model_->cpMask) != model_->cpMask;
}

size_t Pic24Target::Size(Memory memory) const {
    switch (memory) {
    case Memory::Program: return pm_.size();
    case Memory::Id: return id_.size();
    case Memory::Config: return cfg_.size();
    case Memory::Data: return ee_.size();
    }
    return 0;
}

bool Pic24Target::Peek(Memory memory, uint32_t index, uint32_t* value) const {
    if (index >= Size(memory)) return false;
    switch (memory) {
    // Raw cells: no forced high bits and no protection.
    case Memory::Program: *value = pm_[index]; break;
    case Memory::Id: *value = id_[index]; break;
    case Memory::Config: *value = RegisterValue(index); break;
    case Memory::Data: *value = ee_[index]; break;
    }
    return true;
}

bool Pic24Target::Poke(Memory memory, uint32_t index, uint32_t value) {
    if (index >= Size(memory)) return false;
    switch (memory) {
    // Program values are cut to 24 bits and configuration values to their implemented bits.
    case Memory::Program: pm_[index] = value & 0xFFFFFF; break;
    case Memory::Id: id_[index] = static_cast<uint8_t>(value); break;
    case Memory::Config: cfg_[index] = static_cast<uint16_t>(value & RegisterMask(index)); break;
    case Memory::Data: ee_[index] = static_cast<uint8_t>(value); break;
    }
    return true;
}

namespace {

void PutWord(std::map<uint32_t, uint8_t>& image, uint32_t deviceAddress, uint32_t word) {
    // Example: device address 0x100 fills bytes 0x200 to 0x203.
    const uint32_t at = deviceAddress * 2;
    image[at] = static_cast<uint8_t>(word);
    image[at + 1] = static_cast<uint8_t>(word >> 8);
    image[at + 2] = static_cast<uint8_t>(word >> 16);
    image[at + 3] = 0;
}

}  // namespace

std::map<uint32_t, uint8_t> Pic24Target::Image() const {
    std::map<uint32_t, uint8_t> image;
    // FlashWord is used so flash-kept configuration words show their high byte set; protection
    // does not apply.
    for (uint32_t i = 0; i < pm_.size(); ++i) PutWord(image, 2 * i, FlashWord(i));
    for (uint32_t i = 0; i < cfg_.size(); ++i) PutWord(image, model_->configAddress + 2 * i, RegisterValue(i));
    for (uint32_t i = 0; i < exec_.size(); ++i) PutWord(image, kExecutiveAddress + 2 * i, exec_[i]);
    for (uint32_t i = 0; i < id_.size(); ++i) PutWord(image, model_->idAddress + 2 * i, id_[i]);
    // Data EEPROM: a 16-bit word every two addresses.
    for (uint32_t i = 0; i + 1 < ee_.size(); i += 2)
        PutWord(image, model_->eepromAddress + i, static_cast<uint32_t>(ee_[i] | (ee_[i + 1] << 8)));
    return image;
}

size_t Pic24Target::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    size_t outside = 0;
    for (const auto& [at, byte] : image) {
        // Example: byte 0x206 is device address 0x102, k 2, the word's high byte.
        const uint32_t address = at / 4 * 2;
        const uint32_t k = at % 4;
        if (k == 3) continue;   // the phantom byte
        uint32_t index = 0;
        // WordAt is tried first, so configuration words kept in flash load as program words.
        if (uint32_t* word = WordAt(address)) {
            const uint32_t shift = 8 * k;
            *word = (*word & ~(0xFFu << shift)) | (uint32_t{byte} << shift);
        } else if (ConfigIndex(address, &index)) {
            // Only a register's low two bytes are taken; its third byte is ignored and not
            // counted.
            if (k < 2) {
                const uint32_t shift = 8 * k;
                cfg_[index] = static_cast<uint16_t>(((cfg_[index] & ~(0xFFu << shift)) | (uint32_t{byte} << shift)) &
                                                    RegisterMask(index));
            }
        } else if (IdIndex(address, &index)) {
            // An ID register takes byte 0 only.
            if (k == 0) id_[index] = byte;
        } else if (address >= model_->eepromAddress && address - model_->eepromAddress + 1 < ee_.size() + 1 &&
                   address - model_->eepromAddress < ee_.size()) {
            // Bytes 0 and 1 of an EEPROM word go to the EEPROM byte at the offset plus k.
            if (k < 2 && address - model_->eepromAddress + k < ee_.size()) ee_[address - model_->eepromAddress + k] = byte;
        } else {
            // The returned count is the bytes that landed in no cell.
            ++outside;
        }
    }
    return outside;
}

std::unique_ptr<TargetDriver> Pic24Driver::Clone() const { return std::make_unique<Pic24Driver>(*this); }

void Pic24Driver::WriteWords(const uint8_t* bytes, size_t count, bool /*parity*/, TargetCounters& counts) {
    target_.WriteWords(bytes, count);
    // Counts every whole 3-byte group, including words that WordAt dropped.
    counts.wordsWritten += static_cast<uint32_t>(count / 3);
}

bool Pic24Driver::WriteImageBytes(const uint8_t* bytes, size_t count, bool /*parity*/, TargetCounters& /*counts*/) {
    target_.WriteRegisters(bytes, count);
    return true;
}

bool Pic24Driver::EraseByParams(const uint8_t* params24) {
    const bool rows = target_.EraseRows(params24);
    // With no row to erase, the whole part is erased and false is returned.
    if (!rows) target_.BulkErase();
    return rows;
}

bool Pic24Driver::Peek(Memory memory, uint32_t index, uint16_t* value) const {
    uint32_t v = 0;
    const bool ok = target_.Peek(memory, index, &v);
    // Only the low 16 bits come back, so a program word's bits 23-16 are lost.
    if (ok) *value = static_cast<uint16_t>(v);
    return ok;
}

bool Pic24Driver::Poke(Memory memory, uint32_t index, uint16_t value) {
    // The high byte of a program word stays as it is.
    uint32_t old = 0;
    if (!target_.Peek(memory, index, &old)) return false;
    // Bits 23-16 of the old program word are kept.
    return target_.Poke(memory, index, memory == Memory::Program ? (old & 0xFF0000u) | value : value);
}

bool Pic24Driver::Corrupt(Memory memory, uint32_t index, uint16_t xorMask) {
    uint32_t v = 0;
    // The mask reaches the low 16 bits only, and Poke still masks configuration values.
    return target_.Peek(memory, index, &v) && target_.Poke(memory, index, v ^ xorMask);
}

uint32_t Pic24Driver::BaseAddress(Memory memory) const {
    switch (memory) {
    case Memory::Program: return 0;
    case Memory::Id: return target_.Model().idAddress;
    case Memory::Config: return target_.Model().configAddress;
    case Memory::Data: return target_.Model().eepromAddress;
    }
    return 0;
}

namespace {
bool IsPic24Row(const DeviceModel& model) { return model.family == Family::Pic24; }
std::unique_ptr<TargetDriver> MakePic24Driver(const DeviceModel& model) {
    return std::make_unique<Pic24Driver>(model, *Pic24Of(model));
}
}  // namespace

// Rows of the Pic24 family get a Pic24Driver built from the row and its 24-bit model.
const TargetFamily kPic24Family = {
    .name = "24-bit",
    .matches = IsPic24Row,
    .make = MakePic24Driver,
    .i2cBus = false,
    .serialFlash = false,
};

}  // namespace kivemu
