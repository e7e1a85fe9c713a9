// The memories of one emulated PIC18 target and the byte pointer the
// programmer walks them with. Every address is a byte address as in the HEX
// files of the family: program memory from 0, ID locations at 0x200000,
// configuration bytes at 0x300000 (or the last bytes of program memory on a
// part that keeps its configuration in flash), the device ID at 0x3FFFFE and
// data EEPROM at 0xF00000 (commands 37 and 38 also take it from 0).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "device_models.h"
#include "target_driver.h"

namespace kivemu {

class Pic18Target {
public:
    explicit Pic18Target(const Pic18Model& model);

    const Pic18Model& Model() const { return *model_; }
    // A fresh part: flash and EEPROM blank (0xFF), configuration at its erased values.
    void Reset();

    uint32_t Pointer() const { return pointer_; }
    void SetPointer(uint32_t byteAddress) { pointer_ = byteAddress; }
    // Command 2: bytes from the pointer on, which moves on with them.
    void WriteBytes(const uint8_t* bytes, size_t count);
    // Command 3: count bytes from the pointer on.
    std::vector<uint8_t> ReadBytes(size_t count);
    // Command 32: configuration bytes from the pointer on. While CONFIG6H's
    // WRTC bit is 0 the configuration is write-protected and nothing changes.
    void WriteConfigBytes(const uint8_t* bytes, size_t count);
    // Commands 37 and 38: data EEPROM from the pointer on.
    void WriteData(const uint8_t* bytes, size_t count);
    std::vector<uint8_t> ReadData(size_t count);
    void BulkErase();
    // Command 41 bytes 4-27 (byte addresses); false when they name no rows.
    bool EraseRows(const uint8_t* params24);

    bool CodeProtected() const;
    bool DataProtected() const;
    bool ConfigWriteProtected() const;

    // Byte cells by memory: program, ID, configuration (0..13, or the bytes
    // kept in flash), data.
    size_t Size(Memory memory) const;
    bool Peek(Memory memory, uint32_t index, uint8_t* value) const;
    bool Poke(Memory memory, uint32_t index, uint8_t value);

    std::map<uint32_t, uint8_t> Image() const;
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image);

    uint32_t bulkErases = 0;
    uint32_t rowErases = 0;

private:
    uint8_t* Cell(uint32_t address, bool* config);
    uint8_t ReadAt(uint32_t address) const;
    uint32_t EepromIndex(uint32_t address) const;
    bool FlashConfig() const { return model_->configAddress < kPic18IdAddress; }

    const Pic18Model* model_;
    uint32_t pointer_ = 0;
    std::vector<uint8_t> pm_, id_, cfg_, ee_;
};

// The PIC18 family behind the target interface: byte cells, the pointer a
// byte address, command 32 the configuration bytes.
class Pic18Driver final : public PartDriver<Pic18Driver, Pic18Target> {
public:
    Pic18Driver(const DeviceModel& row, const Pic18Model& model) : PartDriver(row, model) {}

    void WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
    std::vector<uint8_t> ReadWords(size_t count, bool parity) override;
    bool WriteImageBytes(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
    void WriteData(const uint8_t* bytes, size_t count, TargetCounters& counts) override;
    std::vector<uint8_t> PeekData(size_t count) const override;
    std::vector<uint8_t> ReadData(size_t count) override { return target_.ReadData(count); }
    void BulkErase() override { target_.BulkErase(); }
    bool EraseByParams(const uint8_t* params24) override;

    size_t Size(Memory memory) const override { return target_.Size(memory); }
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const override;
    bool Poke(Memory memory, uint32_t index, uint16_t value) override;
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) override;
    uint32_t BaseAddress(Memory memory) const override;

    bool CodeProtected() const override { return target_.CodeProtected(); }
    bool DataProtected() const override { return target_.DataProtected(); }
};

extern const TargetFamily kPic18Family;

}  // namespace kivemu
