#include "target_memory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace kivemu {

namespace {

const DeviceModel* FindExact(const std::string& name) {
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        if (strcasecmp(kDeviceModels[i].name, name.c_str()) == 0) {
            return &kDeviceModels[i];
        }
    }
    return FindSerialFlashDeviceModel(name.c_str());
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// "24(AA,LC)256" -> "24xx256": the grades in brackets share one size.
std::string GenericSerialEepromName(const std::string& name) {
    const size_t close = name.find(')');
    if (name.rfind("24(", 0) != 0 || close == std::string::npos || close + 1 >= name.size()) return {};
    for (size_t i = 3; i < close; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(name[i])) && name[i] != ',') return {};
    }
    for (size_t i = close + 1; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
    }
    return "24xx" + name.substr(close + 1);
}

}  // namespace

const DeviceModel* FindDeviceModel(const std::string& name) {
    if (const DeviceModel* m = FindExact(name)) return m;
    static const std::string kLvp = "(LVP)";
    if (name.size() > kLvp.size() &&
        strcasecmp(name.c_str() + name.size() - kLvp.size(), kLvp.c_str()) == 0) {
        return FindExact(name.substr(0, name.size() - kLvp.size()));
    }
    const std::string generic = GenericSerialEepromName(name);
    return generic.empty() ? nullptr : FindExact(generic);
}

std::string DeviceRefusal(const std::string& name) {
    if (FindDeviceModel(name) != nullptr) return {};
    if (StartsWithNoCase(name, "PIC17C")) return name + ": the PIC17C core is not emulated";
    if (StartsWithNoCase(name, "MCP250")) return name + ": the MCP250xx configuration memory is not emulated";
    return name + ": not in the device facts";
}

const DeviceModel& DefaultDeviceModel() {
    static const DeviceModel* model = FindDeviceModel("PIC16F877A");
    if (model != nullptr) {
        return *model;
    }
    // The table always has it; this only keeps a truncated table usable.
    static const DeviceModel fallback{"PIC16F877A", 14, 0, 8192, 0x2000, 4, 0x2007, 1, {0x2FCF, 0}, {0xFFFF, 0},
                                      0x2100, 256, 0x2006, 0x0E20, 0, 0x2000, 0x2000, 0, 0x0100, 0x0100, 0,
                                      Family::Word, 0, {Entry::Unknown, false, 0, 0, 0, 0, 0, 0}};
    return fallback;
}

uint16_t EncodeWordParity(uint16_t word) {
    int even = 0;
    int odd = 0;
    for (int bit = 0; bit < 14; ++bit) {
        if ((word >> bit) & 1) {
            (bit % 2 == 0 ? even : odd) += 1;
        }
    }
    uint16_t out = static_cast<uint16_t>((word & 0x3FFF) << 2);
    if (even % 2 == 1) {
        out |= 0x1;
    }
    if (odd % 2 == 0) {
        out |= 0x2;
    }
    return out;
}

const Pic18Model* Pic18Of(const DeviceModel& model) {
    return model.family == Family::Pic18 ? &kPic18Models[model.facts] : nullptr;
}

const I2cModel* I2cOf(const DeviceModel& model) {
    return model.family == Family::I2c ? &kI2cModels[model.facts] : nullptr;
}

const Pic24Model* Pic24Of(const DeviceModel& model) {
    return model.family == Family::Pic24 ? &kPic24Models[model.facts] : nullptr;
}

const Pic32Model* Pic32Of(const DeviceModel& model) {
    return model.family == Family::Pic32 ? &kPic32Models[model.facts] : nullptr;
}

TargetMemory::TargetMemory(const DeviceModel& model) : model_(&model) {
    if (const Pic18Model* p = Pic18Of(model)) p18_.emplace(*p);
    if (const I2cModel* e = I2cOf(model)) i2c_.emplace(*e);
    if (const Pic24Model* w = Pic24Of(model)) p24_.emplace(*w);
    if (const Pic32Model* x = Pic32Of(model)) p32_.emplace(*x);
    if (const SerialFlashModel* f = SerialFlashOf(model)) flash_.emplace(f->bytes, f->pageBytes);
    // The 32-bit part and a serial flash keep their own memories.
    pm_.value.resize(p32_ || flash_ ? 0 : model.pmWords);
    id_.value.resize(model.idWords);
    cfg_.value.resize(model.configWords);
    ee_.value.resize(model.eepromBytes);
    for (Cells* c : {&pm_, &id_, &cfg_, &ee_}) {
        c->parity.resize(c->value.size());
    }
    Reset();
}

uint32_t TargetMemory::Pointer() const {
    if (p18_) return p18_->Pointer();
    if (i2c_) return i2c_->Pointer();
    if (p24_) return p24_->Pointer();
    if (p32_) return p32_->Pointer();
    if (flash_) return flash_->Pointer();
    return pointer_;
}

void TargetMemory::SetPointer(uint32_t wordAddress) {
    if (p18_) p18_->SetPointer(wordAddress);
    if (i2c_) i2c_->SetPointer(wordAddress);
    if (p24_) p24_->SetPointer(wordAddress);
    if (p32_) p32_->SetPointer(wordAddress);
    if (flash_) flash_->SetPointer(wordAddress);
    pointer_ = wordAddress;
}

void TargetMemory::Advance(uint32_t words) { SetPointer(Pointer() + words); }

void TargetMemory::SetByteAddress(uint32_t byteAddress) {
    if (p18_ || i2c_ || p24_ || p32_ || flash_) SetPointer(byteAddress);
    else pointer_ = byteAddress / 2;
}

void TargetMemory::WriteImageBytes(const uint8_t* bytes, size_t count, bool parity) {
    if (p18_) {
        p18_->WriteConfigBytes(bytes, count);
        return;
    }
    if (p24_) {
        p24_->WriteRegisters(bytes, count);
        return;
    }
    if (count >= 2) WriteWord(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), parity);
}

void TargetMemory::SetControlByte(uint8_t control) {
    if (i2c_) i2c_->SetControlByte(control);
}

void TargetMemory::Reset() {
    pointer_ = 0;
    if (p18_) p18_->Reset();
    if (i2c_) i2c_->Reset();
    if (p24_) p24_->Reset();
    if (p32_) p32_->Reset();
    if (flash_) flash_->Reset();
    EraseRange(Memory::Program, 0, static_cast<uint32_t>(pm_.value.size()));
    EraseRange(Memory::Id, 0, static_cast<uint32_t>(id_.value.size()));
    EraseRange(Memory::Config, 0, static_cast<uint32_t>(cfg_.value.size()));
    EraseRange(Memory::Data, 0, static_cast<uint32_t>(ee_.value.size()));
    const int64_t cal = CalibrationWordAddress();
    if (cal >= 0) {
        // MOVLW k on 12-bit cores, RETLW k on 14-bit ones.
        const uint16_t op = model_->coreBits == 12 ? 0x0C00 : 0x3400;
        Poke(Memory::Program, static_cast<uint32_t>(cal), static_cast<uint16_t>(op | kFactoryOscCal));
    }
    if (model_->calibrationBits != 0 && !cfg_.value.empty()) {
        const uint16_t bits = model_->calibrationBits;
        Poke(Memory::Config, 0, static_cast<uint16_t>((cfg_.value[0] & ~bits) | (kFactoryCalibrationBits & bits)));
    }
    parityErrors = 0;
    bulkErases = 0;
    rowErases = 0;
    wordsWritten = 0;
}

TargetMemory::Cells* TargetMemory::Region(Memory memory) {
    return const_cast<Cells*>(static_cast<const TargetMemory*>(this)->Region(memory));
}

const TargetMemory::Cells* TargetMemory::Region(Memory memory) const {
    switch (memory) {
    case Memory::Program: return &pm_;
    case Memory::Id: return &id_;
    case Memory::Config: return &cfg_;
    case Memory::Data: return &ee_;
    }
    return &pm_;
}

uint32_t TargetMemory::BaseAddress(Memory memory) const {
    if (p24_) {
        // Device addresses (two a program word).
        switch (memory) {
        case Memory::Program: return 0;
        case Memory::Id: return p24_->Model().idAddress;
        case Memory::Config: return p24_->Model().configAddress;
        case Memory::Data: return p24_->Model().eepromAddress;
        }
    }
    if (p18_) {
        switch (memory) {
        case Memory::Program: return 0;
        case Memory::Id: return kPic18IdAddress;
        case Memory::Config: return p18_->Model().configAddress;
        case Memory::Data: return kPic18EepromAddress;
        }
    }
    if (i2c_ || flash_) return 0;
    switch (memory) {
    case Memory::Program: return 0;
    case Memory::Id: return model_->idAddress;
    case Memory::Config: return model_->configAddress;
    case Memory::Data: return model_->eepromAddress;
    }
    return 0;
}

uint16_t TargetMemory::CellMask(Memory memory) const {
    return memory == Memory::Data ? 0xFF : model_->BlankWord();
}

size_t TargetMemory::Size(Memory memory) const {
    if (p24_) return p24_->Size(memory);
    if (p32_) return p32_->Size(memory);
    if (p18_) return p18_->Size(memory);
    if (i2c_) return memory == Memory::Program ? i2c_->Size() : 0;
    if (flash_) return memory == Memory::Program ? flash_->Size() : 0;
    return Region(memory)->value.size();
}

bool TargetMemory::Locate(uint32_t address, Memory* memory, uint32_t* index) const {
    for (Memory m : {Memory::Program, Memory::Id, Memory::Config, Memory::Data}) {
        const uint32_t base = BaseAddress(m);
        const size_t size = Size(m);
        if (size != 0 && address >= base && address - base < size) {
            *memory = m;
            *index = address - base;
            return true;
        }
    }
    return false;
}

void TargetMemory::EraseRange(Memory memory, uint32_t first, uint32_t count) {
    Cells* c = Region(memory);
    const uint16_t blank = CellMask(memory);
    for (uint32_t i = first; i < c->value.size() && i - first < count; ++i) {
        c->value[i] = blank;
        c->parity[i] = 3;
    }
}

bool TargetMemory::CodeProtected() const {
    if (p24_) return p24_->CodeProtected();
    if (p32_) return p32_->CodeProtected();
    if (p18_) return p18_->CodeProtected();
    const int w = model_->cpWord;
    return w >= 0 && static_cast<size_t>(w) < cfg_.value.size() &&
           (cfg_.value[static_cast<size_t>(w)] & model_->cpMask) != model_->cpOff;
}

bool TargetMemory::DataProtected() const {
    if (p24_ || p32_) return false;
    if (p18_) return p18_->DataProtected();
    const int w = model_->cpdWord;
    return w >= 0 && static_cast<size_t>(w) < cfg_.value.size() &&
           (cfg_.value[static_cast<size_t>(w)] & model_->cpdMask) != model_->cpdOff;
}

int64_t TargetMemory::CalibrationWordAddress() const {
    return model_->HasOscCal() && model_->pmWords > 0 ? static_cast<int64_t>(model_->pmWords) - 1 : -1;
}

uint16_t TargetMemory::ReadCell(uint32_t address, bool parity) const {
    Memory m;
    uint32_t i;
    uint16_t value = model_->BlankWord();
    uint8_t bits = 3;
    if (address == model_->deviceIdAddress && model_->deviceIdAddress != 0) {
        value = model_->deviceId;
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

void TargetMemory::StoreCell(uint32_t address, uint16_t wire, bool parity) {
    Memory m;
    uint32_t i;
    uint16_t value = wire;
    uint8_t bits;
    if (parity) {
        value = static_cast<uint16_t>((wire >> 2) & 0x3FFF);
        if (EncodeWordParity(value) != wire) {
            ++parityErrors;
        }
        bits = static_cast<uint8_t>(wire & 3);
    } else {
        bits = static_cast<uint8_t>(EncodeWordParity(value) & 3);
    }
    ++wordsWritten;
    if (!Locate(address, &m, &i)) {
        return;   // nothing there (reserved words, device ID): the write is lost
    }
    Cells* c = Region(m);
    c->value[i] = static_cast<uint16_t>(value & CellMask(m));
    c->parity[i] = bits;
}

void TargetMemory::WriteWords(const uint8_t* bytes, size_t count, bool parity) {
    if (p32_) {
        p32_->WriteBytes(bytes, count);
        wordsWritten += static_cast<uint32_t>(count / 4);
        return;
    }
    if (p24_) {
        p24_->WriteWords(bytes, count);
        wordsWritten += static_cast<uint32_t>(count / 3);
        return;
    }
    if (flash_) {
        flash_->WriteBytes(bytes, count);
        wordsWritten += static_cast<uint32_t>(count);
        return;
    }
    if (p18_ || i2c_) {
        if (p18_) p18_->WriteBytes(bytes, count);
        else i2c_->WriteBytes(bytes, count);
        wordsWritten += static_cast<uint32_t>(count);
        return;
    }
    for (size_t k = 0; k + 1 < count; k += 2) {
        StoreCell(pointer_, static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8)), parity);
        ++pointer_;
        // An encoder that has taken its last word goes into verify and sends
        // its words from the first one.
        if (model_->IsEncoder() && pointer_ == model_->pmWords) pointer_ = 0;
    }
}

std::vector<uint8_t> TargetMemory::ReadWords(size_t count, bool parity) {
    if (p18_) return p18_->ReadBytes(count);
    if (i2c_) return i2c_->ReadBytes(count);
    if (p24_) return p24_->ReadWords(count);
    if (p32_) return p32_->ReadBytes(count);
    if (flash_) return flash_->ReadBytes(count);
    std::vector<uint8_t> out;
    out.reserve(count);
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

void TargetMemory::WriteWord(uint16_t word, bool parity) { StoreCell(pointer_, word, parity); }

namespace {
// Data commands address the EEPROM either in the HEX layout or from 0
// within the data-memory window.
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

void TargetMemory::WriteDataBytes(const uint8_t* bytes, size_t count) {
    if (p24_) {
        p24_->WriteData(bytes, count);
        return;
    }
    if (p18_) {
        p18_->WriteData(bytes, count);
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        uint32_t i;
        if (DataIndex(*model_, pointer_ + static_cast<uint32_t>(k), &i)) {
            ee_.value[i] = bytes[k];
            ee_.parity[i] = static_cast<uint8_t>(EncodeWordParity(bytes[k]) & 3);
            ++wordsWritten;
        }
    }
}

std::vector<uint8_t> TargetMemory::ReadDataBytes(size_t count) const {
    if (p24_) return p24_->ReadData(count);
    if (p18_) {
        // A read moves the PIC18 pointer on; this copy keeps the target's as it is.
        Pic18Target copy = *p18_;
        return copy.ReadData(count);
    }
    std::vector<uint8_t> out;
    for (size_t k = 0; k < count; ++k) {
        uint32_t i;
        uint8_t b = 0xFF;
        if (DataIndex(*model_, pointer_ + static_cast<uint32_t>(k), &i)) {
            b = DataProtected() ? 0 : static_cast<uint8_t>(ee_.value[i]);
        }
        out.push_back(b);
    }
    return out;
}

std::vector<uint8_t> TargetMemory::ReadDataMoving(size_t count) {
    if (p18_) return p18_->ReadData(count);
    return ReadDataBytes(count);
}

std::vector<uint8_t> TargetMemory::ReadDataWord(bool parity) const {
    const uint16_t b = ReadDataBytes(1)[0];
    const uint16_t w = parity ? EncodeWordParity(b) : b;
    return {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
}

std::vector<uint8_t> TargetMemory::ReadConfig(size_t count, bool parity) const {
    if (p24_) return p24_->ReadRegisters(count);
    std::vector<uint8_t> out;
    for (uint32_t k = 0; out.size() < count; ++k) {
        const uint16_t w = ReadCell(model_->configAddress + k, parity);
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        if (out.size() < count) {
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    return out;
}

void TargetMemory::BulkErase() {
    if (p32_ || p24_) {
        p32_ ? p32_->BulkErase() : p24_->BulkErase();
        ++bulkErases;
        return;
    }
    if (flash_) {
        flash_->Reset();
        ++bulkErases;
        return;
    }
    if (p18_ || i2c_) {
        if (p18_) p18_->BulkErase();
        else i2c_->Reset();
        ++bulkErases;
        return;
    }
    // The calibration word and bits go with everything else: restoring them
    // is the library's job, and a target that kept them would hide a missed
    // restore.
    EraseRange(Memory::Program, 0, static_cast<uint32_t>(pm_.value.size()));
    EraseRange(Memory::Id, 0, static_cast<uint32_t>(id_.value.size()));
    EraseRange(Memory::Config, 0, static_cast<uint32_t>(cfg_.value.size()));
    EraseRange(Memory::Data, 0, static_cast<uint32_t>(ee_.value.size()));
    ++bulkErases;
}

std::vector<uint8_t> TargetMemory::ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length) {
    if (p32_) return p32_->ExecutiveRequest(sub, params, length);
    if (!p24_) return {};
    return p24_->ExecutiveRequest(sub, params, length);
}

bool TargetMemory::EraseByParams(const uint8_t* p) {
    if (p32_) {
        // The executive erases the whole part whatever the parameters say.
        BulkErase();
        return false;
    }
    // The rows the parameters name, or the whole part when they name none.
    auto rowsOrPart = [&](auto& target) {
        const bool rows = target.EraseRows(p);
        if (!rows) target.BulkErase();
        ++(rows ? rowErases : bulkErases);
        return rows;
    };
    if (p24_) return rowsOrPart(*p24_);
    if (p18_) return rowsOrPart(*p18_);
    if (i2c_ || flash_) {
        BulkErase();
        return false;
    }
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
    EraseRange(Memory::Program, u32(0), pmRows);
    uint32_t dmStart = u32(8);
    if (dmRows != 0 && dmStart >= model_->eepromAddress && model_->eepromAddress != 0) {
        dmStart -= model_->eepromAddress;
    }
    EraseRange(Memory::Data, dmStart, dmRows);
    uint32_t cfgStart = u32(16);
    if (cfgRows != 0 && cfgStart >= model_->configAddress) {
        cfgStart -= model_->configAddress;
    }
    EraseRange(Memory::Config, cfgStart, cfgRows);
    ++rowErases;
    return true;
}

bool TargetMemory::Peek(Memory memory, uint32_t index, uint16_t* value) const {
    // A 24- or 32-bit word gives its low 16 bits.
    auto wide = [&](const auto& target) {
        uint32_t v = 0;
        const bool ok = target.Peek(memory, index, &v);
        if (ok) *value = static_cast<uint16_t>(v);
        return ok;
    };
    if (p32_) return wide(*p32_);
    if (p24_) return wide(*p24_);
    if (flash_) {
        uint8_t b = 0;
        const bool ok = memory == Memory::Program && flash_->Peek(index, &b);
        if (ok) *value = b;
        return ok;
    }
    if (p18_ || i2c_) {
        uint8_t b = 0;
        const bool ok = p18_ ? p18_->Peek(memory, index, &b) : memory == Memory::Program && i2c_->Peek(index, &b);
        if (ok) *value = b;
        return ok;
    }
    const Cells* c = Region(memory);
    if (index >= c->value.size()) {
        return false;
    }
    *value = c->value[index];
    return true;
}

bool TargetMemory::Poke(Memory memory, uint32_t index, uint16_t value) {
    // The bits of a program word above the low 16 (the high half of a 32-bit
    // word, the high byte of a 24-bit one) stay as they are.
    auto wide = [&](auto& target, uint32_t high) {
        uint32_t old = 0;
        if (!target.Peek(memory, index, &old)) return false;
        return target.Poke(memory, index, memory == Memory::Program ? (old & high) | value : value);
    };
    if (p32_) return wide(*p32_, 0xFFFF0000u);
    if (p24_) return wide(*p24_, 0xFF0000u);
    if (p18_) return p18_->Poke(memory, index, static_cast<uint8_t>(value));
    if (i2c_) return memory == Memory::Program && i2c_->Poke(index, static_cast<uint8_t>(value));
    if (flash_) return memory == Memory::Program && flash_->Poke(index, static_cast<uint8_t>(value));
    Cells* c = Region(memory);
    if (index >= c->value.size()) {
        return false;
    }
    c->value[index] = static_cast<uint16_t>(value & CellMask(memory));
    c->parity[index] = static_cast<uint8_t>(EncodeWordParity(c->value[index]) & 3);
    return true;
}

bool TargetMemory::Corrupt(Memory memory, uint32_t index, uint16_t xorMask) {
    auto wide = [&](auto& target) {
        uint32_t v = 0;
        return target.Peek(memory, index, &v) && target.Poke(memory, index, v ^ xorMask);
    };
    if (p32_) return wide(*p32_);
    if (p24_) return wide(*p24_);
    if (p18_ || i2c_ || flash_) {
        uint16_t v = 0;
        return Peek(memory, index, &v) && Poke(memory, index, static_cast<uint16_t>((v ^ xorMask) & 0xFF));
    }
    Cells* c = Region(memory);
    if (index >= c->value.size()) {
        return false;
    }
    c->value[index] = static_cast<uint16_t>((c->value[index] ^ xorMask) & CellMask(memory));
    return true;
}

std::map<uint32_t, uint8_t> TargetMemory::Image() const {
    if (p18_) return p18_->Image();
    if (i2c_) return i2c_->Image();
    if (p24_) return p24_->Image();
    if (p32_) return p32_->Image();
    if (flash_) return flash_->Image();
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

size_t TargetMemory::LoadImage(const std::map<uint32_t, uint8_t>& image) {
    if (p18_) return p18_->LoadImage(image);
    if (i2c_) return i2c_->LoadImage(image);
    if (p24_) return p24_->LoadImage(image);
    if (p32_) return p32_->LoadImage(image);
    if (flash_) return flash_->LoadImage(image);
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

bool ParseIntelHex(const std::string& text, std::map<uint32_t, uint8_t>* image, std::string* error) {
    std::map<uint32_t, uint8_t> out;
    uint32_t base = 0;
    size_t lineNumber = 0;
    size_t pos = 0;
    auto fail = [&](const char* why) {
        if (error != nullptr) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
        }
        return false;
    };
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0) {
            return fail("not a record");
        }
        std::vector<uint8_t> bytes;
        for (size_t k = 1; k + 1 < line.size(); k += 2) {
            const int hi = hexValue(line[k]);
            const int lo = hexValue(line[k + 1]);
            if (hi < 0 || lo < 0) {
                return fail("not hexadecimal");
            }
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (bytes.size() != static_cast<size_t>(bytes[0]) + 5) {
            return fail("wrong length");
        }
        uint8_t sum = 0;
        for (uint8_t b : bytes) {
            sum = static_cast<uint8_t>(sum + b);
        }
        if (sum != 0) {
            return fail("bad checksum");
        }
        const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        const uint8_t type = bytes[3];
        const uint8_t* data = bytes.data() + 4;
        switch (type) {
        case 0x00:
            for (size_t k = 0; k < bytes[0]; ++k) {
                out[base + ((offset + k) & 0xFFFF)] = data[k];
            }
            break;
        case 0x01:
            *image = std::move(out);
            return true;
        case 0x02:
        case 0x04:
            if (bytes[0] != 2) {
                return fail("address record of a wrong length");
            }
            base = static_cast<uint32_t>(data[0] << 8 | data[1]);
            base = type == 0x02 ? base * 16 : base << 16;
            break;
        default:
            break;   // start addresses (03, 05) carry nothing for the image
        }
    }
    ++lineNumber;
    return fail("no end record");
}

std::string FormatIntelHex(const std::map<uint32_t, uint8_t>& image) {
    std::string out;
    char buf[80];
    auto record = [&](uint32_t address, uint8_t type, const std::vector<uint8_t>& data) {
        uint32_t sum = static_cast<uint32_t>(data.size()) + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
        std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF,
                      static_cast<unsigned>(type));
        out += buf;
        for (uint8_t b : data) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
            sum += b;
        }
        std::snprintf(buf, sizeof buf, "%02X\n", static_cast<unsigned>((0x100 - (sum & 0xFF)) & 0xFF));
        out += buf;
    };
    uint32_t upper = 0;
    auto it = image.begin();
    while (it != image.end()) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        uint32_t next = start;
        // A record holds up to 16 contiguous bytes and never crosses a 64 KB boundary.
        while (it != image.end() && it->first == next && data.size() < 16 &&
               (next >> 16) == (start >> 16)) {
            data.push_back(it->second);
            ++next;
            ++it;
        }
        if ((start >> 16) != upper) {
            upper = start >> 16;
            record(0, 0x04, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)});
        }
        record(start & 0xFFFF, 0x00, data);
    }
    record(0, 0x01, {});
    return out;
}

std::string TargetMemory::HexText() const { return FormatIntelHex(Image()); }

}  // namespace kivemu
