// The memories of one emulated 32-bit target (PIC32) and the pointer the
// programmer walks them with. The pointer is a physical address: program
// flash at 0x1D000000, boot flash at 0x1FC00000 (its configuration words,
// DEVCFG3 .. DEVCFG0, at the model's offset inside it), and the RAM the
// programming executive is loaded into at low addresses. Commands 2 and 3
// move bytes from the pointer on; the executive answers command 26's
// requests from what the memories hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "device_models.h"
#include "target_driver.h"

namespace kivemu {

constexpr uint32_t kPic32FlashAddress = 0x1D000000;
constexpr uint32_t kPic32BootAddress = 0x1FC00000;

class Pic32Target {
public:
    explicit Pic32Target(const Pic32Model& model);

    const Pic32Model& Model() const { return *model_; }
    void Reset();

    uint32_t Pointer() const { return pointer_; }
    void SetPointer(uint32_t address) { pointer_ = address; }
    void WriteBytes(const uint8_t* bytes, size_t count);   // command 2
    std::vector<uint8_t> ReadBytes(size_t count);          // command 3
    void BulkErase();

    bool CodeProtected() const;
    // A part still busy (or damaged) answers the first status request with a non-zero status.
    bool busy = false;

    // Command 26's executive requests: 1 busy, 2 code protected, 3 and 4
    // download start and end, 5 alive, 6 prepare the CRC, 7 CRC of a block
    // (u32 address, u16 length in bytes), 8 fetch it. Status code first, then
    // the 32-byte status block (the CRC in its bytes 1 and 2).
    std::vector<uint8_t> ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length);
    bool ExecutiveLoaded() const { return loaded_; }
    uint32_t executiveRequests = 0;
    uint32_t executiveBytes = 0;   // bytes written into the executive's RAM by the last download

    // Cells by memory: program words (32 bits; program flash, then boot
    // flash), configuration values (16 bits, the words of the boot flash's
    // configuration area, low half first).
    size_t Size(Memory memory) const;
    bool Peek(Memory memory, uint32_t index, uint32_t* value) const;
    bool Poke(Memory memory, uint32_t index, uint32_t value);

    // Physical addresses, as a toolchain's HEX file has them.
    std::map<uint32_t, uint8_t> Image() const;
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image);

    uint32_t bulkErases = 0;

private:
    uint8_t* ByteAt(uint32_t address);
    uint8_t ReadByteAt(uint32_t address) const;
    uint8_t* WordByte(uint32_t index, uint32_t k);

    const Pic32Model* model_;
    uint32_t pointer_ = 0;
    std::vector<uint8_t> flash_, boot_, ram_;
    bool downloading_ = false;
    bool loaded_ = false;
    uint16_t crc_ = 0xFFFF;
};

// The PIC32 family behind the target interface: bytes at physical
// addresses, an executive that erases the whole part and answers command 26.
class Pic32Driver final : public PartDriver<Pic32Driver, Pic32Target> {
public:
    Pic32Driver(const DeviceModel& row, const Pic32Model& model) : PartDriver(row, model) {}

    void WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
    std::vector<uint8_t> ReadWords(size_t count, bool /*parity*/) override { return target_.ReadBytes(count); }
    // The executive erases the whole part whatever the erase parameters say.
    void BulkErase() override { target_.BulkErase(); }
    std::optional<std::vector<uint8_t>> ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length) override {
        return target_.ExecutiveRequest(sub, params, length);
    }

    size_t Size(Memory memory) const override { return target_.Size(memory); }
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const override;
    bool Poke(Memory memory, uint32_t index, uint16_t value) override;
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) override;

    bool CodeProtected() const override { return target_.CodeProtected(); }
};

extern const TargetFamily kPic32Family;

}  // namespace kivemu
