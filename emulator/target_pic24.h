// The memories of one emulated 24-bit target (dsPIC30, dsPIC33, PIC24) and
// the pointer the programmer walks them with. The pointer counts device
// addresses, two a program word. Program words travel in the packed order
// [L0 M0 H0 H1 L1 M1] a pair of words at a time; configuration registers
// are 16 bits wide (dsPIC30) or 8 bits (dsPIC33F, PIC24H, PIC24F K-series),
// two addresses apart, their unimplemented bits reading 0; or words kept in
// the last words of program memory (PIC24FJ, dsPIC33E: erased and written as
// program words; a PIC24FJ's bits 23-16 read 1); data EEPROM is bytes at its
// device addresses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "device_models.h"
#include "target_driver.h"

namespace kivemu {

class Pic24Target {
public:
    explicit Pic24Target(const Pic24Model& model);

    const Pic24Model& Model() const { return *model_; }
    void Reset();

    uint32_t Pointer() const { return pointer_; }
    void SetPointer(uint32_t address) { pointer_ = address; }
    // Command 2 / 3: packed program words from the pointer on.
    void WriteWords(const uint8_t* bytes, size_t count);
    std::vector<uint8_t> ReadWords(size_t count);
    // Command 32 / 48: configuration or ID registers from the pointer on.
    void WriteRegisters(const uint8_t* bytes, size_t count);
    std::vector<uint8_t> ReadRegisters(size_t count);
    // Commands 37 / 38: data EEPROM from the pointer on.
    void WriteData(const uint8_t* bytes, size_t count);
    std::vector<uint8_t> ReadData(size_t count);
    void BulkErase();
    bool EraseRows(const uint8_t* params24);

    bool CodeProtected() const;

    // The programming executive's area at 0x800000 (commands 2 and 3 reach
    // it through the pointer; an erase leaves it), and the executive's
    // answers to command 26's requests: 9 set-up, 10 CRC of program words
    // in the packed order, 11 enhanced-mode entry. Status code first, then
    // the 32-byte status block (the CRC in its bytes 1 and 2).
    std::vector<uint8_t> ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length);
    uint32_t executiveRequests = 0;

    // Cells by memory: program words (24 bits), ID registers, configuration
    // registers, data bytes.
    size_t Size(Memory memory) const;
    bool Peek(Memory memory, uint32_t index, uint32_t* value) const;
    bool Poke(Memory memory, uint32_t index, uint32_t value);

    // The HEX layout of the toolchains: byte address = device address x 2,
    // four bytes a word (the fourth, the phantom byte, 0); the executive's
    // area at 0x800000 included.
    std::map<uint32_t, uint8_t> Image() const;
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image);

    uint32_t bulkErases = 0;
    uint32_t rowErases = 0;

private:
    bool ConfigIndex(uint32_t address, uint32_t* index) const;
    bool IdIndex(uint32_t address, uint32_t* index) const;
    uint16_t RegisterMask(uint32_t index) const;
    uint16_t RegisterValue(uint32_t index) const;
    uint32_t FlashWord(uint32_t index) const;

    const Pic24Model* model_;
    uint32_t pointer_ = 0;
    uint32_t* WordAt(uint32_t address);
    uint32_t ReadWordAt(uint32_t address) const;

    std::vector<uint32_t> pm_, exec_;
    std::vector<uint16_t> cfg_;
    std::vector<uint8_t> id_, ee_;
};

// The 24-bit family behind the target interface: packed program words,
// command 32/48 the configuration registers, and a programming executive.
class Pic24Driver final : public TargetDriver {
public:
    Pic24Driver(const DeviceModel& row, const Pic24Model& model) : TargetDriver(row), target_(model) {}

    const Pic24Target& Part() const { return target_; }
    std::unique_ptr<TargetDriver> Clone() const override;
    void Reset() override { target_.Reset(); }

    uint32_t Pointer() const override { return target_.Pointer(); }
    void SetPointer(uint32_t address) override { target_.SetPointer(address); }

    void WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
    std::vector<uint8_t> ReadWords(size_t count, bool /*parity*/) override { return target_.ReadWords(count); }
    bool WriteImageBytes(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
    void WriteData(const uint8_t* bytes, size_t count, TargetCounters& /*counts*/) override {
        target_.WriteData(bytes, count);
    }
    // The part's reads move its pointer on, these included.
    std::vector<uint8_t> PeekData(size_t count) const override { return target_.ReadData(count); }
    std::vector<uint8_t> ReadConfig(size_t count, bool /*parity*/) const override {
        return target_.ReadRegisters(count);
    }
    void BulkErase() override { target_.BulkErase(); }
    bool EraseByParams(const uint8_t* params24) override;
    std::optional<std::vector<uint8_t>> ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length) override {
        return target_.ExecutiveRequest(sub, params, length);
    }

    size_t Size(Memory memory) const override { return target_.Size(memory); }
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const override;
    bool Poke(Memory memory, uint32_t index, uint16_t value) override;
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) override;
    // Device addresses (two a program word).
    uint32_t BaseAddress(Memory memory) const override;

    bool CodeProtected() const override { return target_.CodeProtected(); }

    std::map<uint32_t, uint8_t> Image() const override { return target_.Image(); }
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image) override { return target_.LoadImage(image); }

private:
    mutable Pic24Target target_;
};

extern const TargetFamily kPic24Family;

}  // namespace kivemu
