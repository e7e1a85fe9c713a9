/*
 * Emulates a word-addressed target as four cell arrays (program memory, ID, configuration, data
 * EEPROM), each word paired with the two parity bits it was stored with. Programmer commands share
 * one word pointer: WriteWords and ReadWords advance it a word at a time, while WriteWord,
 * WriteData and PeekData use it without moving it. Locate turns a HEX-layout word address into a
 * region and index, and StoreCell and ReadCell build on it. ReadCell also zeroes protected program
 * or EEPROM contents. Reset, BulkErase and EraseByParams blank cells through EraseRange, and Peek,
 * Poke, Corrupt, Image and LoadImage reach the cells directly.
 */
#include "target_midrange.h"

namespace kivemu {

// Each parity array gets the same length as its value array, because ReadCell and StoreCell index
// both with the same i. Reset then fills every cell, so the sizing must come first.
MidrangeDriver::MidrangeDriver(const DeviceModel& model) : TargetDriver(model) {
    pm_.value.resize(model.pmWords);
    id_.value.resize(model.idWords);
    cfg_.value.resize(model.configWords);
    ee_.value.resize(model.eepromBytes);
    for (Cells* c : {&pm_, &id_, &cfg_, &ee_}) {
        c->parity.resize(c->value.size());
    }
    Reset();
}

std::unique_ptr<TargetDriver> MidrangeDriver::Clone() const { return std::make_unique<MidrangeDriver>(*this); }

// Moves the pointer to 0 and blanks every cell, then restores the factory calibration that the
// erase just cleared.
void MidrangeDriver::Reset() {
    pointer_ = 0;
    EraseRange(Memory::Program, 0, static_cast<uint32_t>(pm_.value.size()));
    EraseRange(Memory::Id, 0, static_cast<uint32_t>(id_.value.size()));
    EraseRange(Memory::Config, 0, static_cast<uint32_t>(cfg_.value.size()));
    EraseRange(Memory::Data, 0, static_cast<uint32_t>(ee_.value.size()));
    // A negative address means the model has no calibration word, so that step is skipped.
    const int64_t cal = CalibrationWordAddress();
    if (cal >= 0) {
        // MOVLW k on 12-bit cores, RETLW k on 14-bit ones.
        const uint16_t op = Model().coreBits == 12 ? 0x0C00 : 0x3400;
        // Poke trims the instruction to the cell width and stores matching parity, instead of the
        // erased parity 3.
        Poke(Memory::Program, static_cast<uint32_t>(cal), static_cast<uint16_t>(op | kFactoryOscCal));
    }
    const uint16_t bits = Model().calibrationBits;
    // Only the calibration bits of configuration word 0 are replaced. For example, with bits
    // 0x3000 and a blank word 0x3FFF: (0x3FFF & ~0x3000) | (0x2000 & 0x3000) = 0x0FFF | 0x2000 =
    // 0x2FFF.
    if (bits != 0 && !cfg_.value.empty()) {
        Poke(Memory::Config, 0, static_cast<uint16_t>((cfg_.value[0] & ~bits) | (kFactoryCalibrationBits & bits)));
    }
}

MidrangeDriver::Cells* MidrangeDriver::Region(Memory memory) {
    // Reuses the const overload and casts the result back, so the mapping from memory to region is
    // written only once.
    return const_cast<Cells*>(static_cast<const MidrangeDriver*>(this)->Region(memory));
}

const MidrangeDriver::Cells* MidrangeDriver::Region(Memory memory) const {
    switch (memory) {
    case Memory::Program: return &pm_;
    case Memory::Id: return &id_;
    case Memory::Config: return &cfg_;
    case Memory::Data: return &ee_;
    }
    // Reached only by a value outside the four enumerators, which then falls back to program
    // memory.
    return &pm_;
}

uint16_t MidrangeDriver::CellMask(Memory memory) const {
    // EEPROM cells hold one byte. Other regions use the model's blank word both as the erased
    // value and as the width mask for stored values.
    return memory == Memory::Data ? 0xFF : Model().BlankWord();
}

void MidrangeDriver::EraseRange(Memory memory, uint32_t first, uint32_t count) {
    Cells* c = Region(memory);
    const uint16_t blank = CellMask(memory);
    // Stops at the end of the region or after count cells, whichever comes first. An oversized
    // count or a start past the end therefore touches nothing outside the region.
    for (uint32_t i = first; i < c->value.size() && i - first < count; ++i) {
        c->value[i] = blank;
        c->parity[i] = 3;
    }
}

// A negative word index, or one past the configuration words, means the model has no protection
// field. Otherwise any value other than the off pattern counts as protected.
bool MidrangeDriver::CodeProtected() const {
    const DeviceModel& model = Model();
    const int w = model.cpWord;
    return w >= 0 && static_cast<size_t>(w) < cfg_.value.size() &&
           (cfg_.value[static_cast<size_t>(w)] & model.cpMask) != model.cpOff;
}

// Same test, on the data-protection field.
bool MidrangeDriver::DataProtected() const {
    const DeviceModel& model = Model();
    const int w = model.cpdWord;
    return w >= 0 && static_cast<size_t>(w) < cfg_.value.size() &&
           (cfg_.value[static_cast<size_t>(w)] & model.cpdMask) != model.cpdOff;
}

// The result is the model's device ID when the address is its own (address 0 means the model has
// none), the stored cell when Locate maps it, or else a blank word with parity 3. With parity on,
// the value moves up two bits and the parity bits fill the bottom. For example, 0x0123 with bits 2
// gives 0x048C | 2 = 0x048E.
uint16_t MidrangeDriver::ReadCell(uint32_t address, bool parity) const {
    const DeviceModel& model = Model();
    Memory m;
    uint32_t i;
    uint16_t value = model.BlankWord();
    uint8_t bits = 3;
    if (address == model.deviceIdAddress && model.deviceIdAddress != 0) {
        value = model.deviceId;
        // No cell stores the device ID, so its parity is computed from the value.
        bits = static_cast<uint8_t>(EncodeWordParity(value) & 3);
    } else if (Locate(address, &m, &i)) {
        const Cells* c = Region(m);
        value = c->value[i];
        bits = c->parity[i];
        // A protected part reads its program memory (and, with data
        // protection, its EEPROM) as zeros; ID, configuration and device ID
        // stay readable.
        if ((m == Memory::Program && CodeProtected()) || (m == Memory::Data && DataProtected())) {
            value = 0;
            bits = 0;
        }
    }
    return parity ? static_cast<uint16_t>((value << 2) | bits) : value;
}

void MidrangeDriver::StoreCell(uint32_t address, uint16_t wire, bool parity, TargetCounters& counts) {
    uint8_t bits = 0;
    // Decoding happens before the address check, so whatever ReceiveWord records in counts is
    // recorded for lost writes too.
    const uint16_t value = ReceiveWord(wire, parity, &bits, counts);
    Memory m;
    uint32_t i;
    if (!Locate(address, &m, &i)) {
        return;   // nothing there (reserved words, device ID): the write is lost
    }
    Cells* c = Region(m);
    // The value is trimmed to the region width, and the parity bits are kept as received rather
    // than recomputed.
    c->value[i] = static_cast<uint16_t>(value & CellMask(m));
    c->parity[i] = bits;
}

void MidrangeDriver::WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) {
    // Each word is two little-endian bytes, and an odd trailing byte is dropped. The pointer
    // advances for every pair, including pairs that land on no memory.
    for (size_t k = 0; k + 1 < count; k += 2) {
        StoreCell(pointer_, static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8)), parity, counts);
        ++pointer_;
    }
}

std::vector<uint8_t> MidrangeDriver::ReadWords(size_t count, bool parity) {
    std::vector<uint8_t> out;
    out.reserve(count);
    // Each word goes out low byte first, and the output stops mid-word on an odd count. The
    // pointer still passes that word, so count 3 from p returns both bytes of p and the low byte
    // of p+1, leaving the pointer at p+2.
    while (out.size() < count) {
        const uint16_t w = ReadCell(pointer_, parity);
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        if (out.size() < count) {
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
        ++pointer_;
    }
    return out;
}

void MidrangeDriver::WriteWord(uint16_t word, bool parity, TargetCounters& counts) {
    // Unlike WriteWords, the pointer stays where it is.
    StoreCell(pointer_, word, parity, counts);
}

namespace {
// Accepts either a HEX-layout address from eepromAddress onward or a plain offset below
// eepromBytes. For example, with eepromAddress 0x4000 and 128 bytes, both 0x4005 and 5 give index
// 5. A model without EEPROM matches nothing.
bool DataIndex(const DeviceModel& model, uint32_t address, uint32_t* index) {
    if (model.eepromBytes == 0) {
        return false;
    }
    if (address >= model.eepromAddress && address - model.eepromAddress < model.eepromBytes) {
        *index = address - model.eepromAddress;
        return true;
    }
    if (address < model.eepromBytes) {
        *index = address;
        return true;
    }
    return false;
}
}  // namespace

// Byte k goes to pointer_ + k, and the pointer does not move. Bytes that map to no EEPROM cell are
// skipped and not counted. Parity comes from the byte itself.
void MidrangeDriver::WriteData(const uint8_t* bytes, size_t count, TargetCounters& counts) {
    for (size_t k = 0; k < count; ++k) {
        uint32_t i;
        if (DataIndex(Model(), pointer_ + static_cast<uint32_t>(k), &i)) {
            ee_.value[i] = bytes[k];
            ee_.parity[i] = static_cast<uint8_t>(EncodeWordParity(bytes[k]) & 3);
            ++counts.wordsWritten;
        }
    }
}

// Unmapped offsets read 0xFF, and mapped ones read 0 while data protection is on.
std::vector<uint8_t> MidrangeDriver::PeekData(size_t count) const {
    std::vector<uint8_t> out;
    for (size_t k = 0; k < count; ++k) {
        uint32_t i;
        uint8_t b = 0xFF;
        if (DataIndex(Model(), pointer_ + static_cast<uint32_t>(k), &i)) {
            b = DataProtected() ? 0 : static_cast<uint8_t>(ee_.value[i]);
        }
        out.push_back(b);
    }
    return out;
}

// Starts at the configuration base rather than the pointer. Reading through ReadCell brings in its
// parity form and device-ID case, and an odd count stops mid-word as in ReadWords.
std::vector<uint8_t> MidrangeDriver::ReadConfig(size_t count, bool parity) const {
    std::vector<uint8_t> out;
    for (uint32_t k = 0; out.size() < count; ++k) {
        const uint16_t w = ReadCell(Model().configAddress + k, parity);
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        if (out.size() < count) {
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    return out;
}

// Blanks the same regions as Reset but neither moves the pointer nor restores the calibration.
void MidrangeDriver::BulkErase() {
    EraseRange(Memory::Program, 0, static_cast<uint32_t>(pm_.value.size()));
    EraseRange(Memory::Id, 0, static_cast<uint32_t>(id_.value.size()));
    EraseRange(Memory::Config, 0, static_cast<uint32_t>(cfg_.value.size()));
    EraseRange(Memory::Data, 0, static_cast<uint32_t>(ee_.value.size()));
}

// The 24-byte block holds three little-endian regions. Each start is a 32-bit value at offset 0, 8
// or 16, followed by a size that is the product of two 16-bit fields (4*6, 12*14, 20*22). When all
// three products are 0 the whole part is erased and false is returned.
bool MidrangeDriver::EraseByParams(const uint8_t* p) {
    auto u32 = [&](int i) {
        return static_cast<uint32_t>(p[i] | (p[i + 1] << 8) | (p[i + 2] << 16)) | (static_cast<uint32_t>(p[i + 3]) << 24);
    };
    auto u16 = [&](int i) { return static_cast<uint32_t>(p[i] | (p[i + 1] << 8)); };
    const uint32_t pmRows = u16(4) * u16(6);
    const uint32_t dmRows = u16(12) * u16(14);
    const uint32_t cfgRows = u16(20) * u16(22);
    if (pmRows == 0 && dmRows == 0 && cfgRows == 0) {
        BulkErase();
        return false;
    }
    const DeviceModel& model = Model();
    // The program start is used directly as a cell index. A zero-size region erases nothing.
    EraseRange(Memory::Program, u32(0), pmRows);
    uint32_t dmStart = u32(8);
    // A data or configuration start given in the HEX layout is rebased to an index; a start below
    // the base is taken as an index already. For example, configAddress+1 becomes 1.
    if (dmRows != 0 && dmStart >= model.eepromAddress && model.eepromAddress != 0) {
        dmStart -= model.eepromAddress;
    }
    EraseRange(Memory::Data, dmStart, dmRows);
    uint32_t cfgStart = u32(16);
    if (cfgRows != 0 && cfgStart >= model.configAddress) {
        cfgStart -= model.configAddress;
    }
    EraseRange(Memory::Config, cfgStart, cfgRows);
    return true;
}

bool MidrangeDriver::Peek(Memory memory, uint32_t index, uint16_t* value) const {
    const Cells* c = Region(memory);
    if (index >= c->value.size()) {
        return false;
    }
    *value = c->value[index];
    return true;
}

bool MidrangeDriver::Poke(Memory memory, uint32_t index, uint16_t value) {
    Cells* c = Region(memory);
    if (index >= c->value.size()) {
        return false;
    }
    // Poke recomputes the parity from the trimmed value, so the cell reads back as cleanly stored.
    c->value[index] = static_cast<uint16_t>(value & CellMask(memory));
    c->parity[index] = static_cast<uint8_t>(EncodeWordParity(c->value[index]) & 3);
    return true;
}

bool MidrangeDriver::Corrupt(Memory memory, uint32_t index, uint16_t xorMask) {
    Cells* c = Region(memory);
    if (index >= c->value.size()) {
        return false;
    }
    // The stored parity is left as it was, so it can stop describing the new value.
    c->value[index] = static_cast<uint16_t>((c->value[index] ^ xorMask) & CellMask(memory));
    return true;
}

// Word i of a region lands at bytes 2*(base+i) and 2*(base+i)+1, low byte first. For example, base
// 0x2000 and index 1 give 0x4002 and 0x4003. Parity bits are not included.
std::map<uint32_t, uint8_t> MidrangeDriver::Image() const {
    std::map<uint32_t, uint8_t> image;
    for (Memory m : {Memory::Program, Memory::Id, Memory::Config, Memory::Data}) {
        const Cells* c = Region(m);
        const uint32_t base = BaseAddress(m);
        for (uint32_t i = 0; i < c->value.size(); ++i) {
            const uint32_t byteAddress = (base + i) * 2;
            image[byteAddress] = static_cast<uint8_t>(c->value[i] & 0xFF);
            image[byteAddress + 1] = static_cast<uint8_t>(c->value[i] >> 8);
        }
    }
    return image;
}

// Each byte replaces one half of the word at byteAddress/2 and keeps the other half, so a byte
// pair builds a word over two iterations. Poke then trims that word and recomputes its parity. The
// return value counts bytes whose word maps to no region.
size_t MidrangeDriver::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    size_t outside = 0;
    for (const auto& [byteAddress, byte] : image) {
        Memory m;
        uint32_t i;
        if (!Locate(byteAddress / 2, &m, &i)) {
            ++outside;
            continue;
        }
        Cells* c = Region(m);
        uint16_t v = c->value[i];
        v = (byteAddress & 1) ? static_cast<uint16_t>((v & 0x00FF) | (byte << 8))
                              : static_cast<uint16_t>((v & 0xFF00) | byte);
        Poke(m, i, v);
    }
    return outside;
}

namespace {
bool IsMidrangeRow(const DeviceModel& model) { return model.family == Family::Midrange; }
std::unique_ptr<TargetDriver> MakeMidrangeDriver(const DeviceModel& model) { return std::make_unique<MidrangeDriver>(model); }
}  // namespace

// Family entry: model rows of the Midrange family are built as MidrangeDriver.
const TargetFamily kMidrangeFamily = {
    .name = "midrange/baseline",
    .matches = IsMidrangeRow,
    .make = MakeMidrangeDriver,
    .i2cBus = false,
    .serialFlash = false,
};

}  // namespace kivemu
