// The word-addressed targets (baseline, midrange, enhanced midrange): program
// memory, ID locations, configuration words and data EEPROM in the HEX
// layout gpasm writes, one word a cell with the two parity bits it was
// stored with. The pointer counts words of that layout (data EEPROM one
// byte a word). Words written and read by commands 2/3 move it on by
// themselves; single-word and data-byte commands leave it where it is (the
// library advances it with command 36).
#pragma once

#include <cstdint>
#include <vector>

#include "target_driver.h"

namespace kivemu {

// Factory calibration values (the OSCCAL instruction's literal and the
// calibration bits of configuration word 0) of a fresh target.
constexpr uint8_t kFactoryOscCal = 0x5A;
constexpr uint16_t kFactoryCalibrationBits = 0x2000;

class MidrangeDriver : public TargetDriver {
public:
    explicit MidrangeDriver(const DeviceModel& model);

    std::unique_ptr<TargetDriver> Clone() const override;
    void Reset() override;

    uint32_t Pointer() const override { return pointer_; }
    void SetPointer(uint32_t wordAddress) override { pointer_ = wordAddress; }
    // A byte address points at its word.
    void SetByteAddress(uint32_t byteAddress) override { pointer_ = byteAddress / 2; }

    void WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
    std::vector<uint8_t> ReadWords(size_t count, bool parity) override;
    void WriteWord(uint16_t word, bool parity, TargetCounters& counts) override;
    // Data commands address the EEPROM either in the HEX layout or from 0
    // within the data-memory window.
    void WriteData(const uint8_t* bytes, size_t count, TargetCounters& counts) override;
    std::vector<uint8_t> PeekData(size_t count) const override;
    std::vector<uint8_t> ReadConfig(size_t count, bool parity) const override;
    // The calibration word and bits go with everything else: restoring them
    // is the library's job, and a target that kept them would hide a missed
    // restore.
    void BulkErase() override;
    bool EraseByParams(const uint8_t* params24) override;

    size_t Size(Memory memory) const override { return Region(memory)->value.size(); }
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const override;
    bool Poke(Memory memory, uint32_t index, uint16_t value) override;
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) override;

    bool CodeProtected() const override;
    bool DataProtected() const override;

    // Every cell, little-endian at twice its word address.
    std::map<uint32_t, uint8_t> Image() const override;
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image) override;

protected:
    // Stores a word received at a word address (lost where no memory is).
    void StoreCell(uint32_t address, uint16_t wire, bool parity, TargetCounters& counts);

    uint32_t pointer_ = 0;

private:
    struct Cells {
        std::vector<uint16_t> value;
        std::vector<uint8_t> parity;   // the two stored parity bits; 3 when erased
    };
    Cells* Region(Memory memory);
    const Cells* Region(Memory memory) const;
    uint16_t CellMask(Memory memory) const;
    uint16_t ReadCell(uint32_t address, bool parity) const;
    void EraseRange(Memory memory, uint32_t first, uint32_t count);

    Cells pm_, id_, cfg_, ee_;
};

extern const TargetFamily kMidrangeFamily;

}  // namespace kivemu
