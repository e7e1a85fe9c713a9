// The one interface every emulated target family implements: what the
// programmer asks of the part behind it (pointer, write, read, erase,
// protection) and what the emulator's own tools ask of it (cells by memory,
// the HEX image in and out). Each family keeps its driver in its own file
// (target_midrange, target_encoder, target_pic18, target_pic24, target_pic32,
// target_serial_eeprom, target_serial_flash), which ends with the family's descriptor;
// kTargetFamilies lists them all.
//
// A driver counts what the programmer did to the part only where the family
// says how (words stored, parity faults); erases are counted by its holder,
// TargetMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "device_models.h"

namespace kivemu {

// Two parity bits below a 14-bit word shifted left by two: bit 0 odd parity
// of the even data bits, bit 1 even parity of the odd data bits.
uint16_t EncodeWordParity(uint16_t word);

// What the programmer did to a target, as the tests and the state report read it.
struct TargetCounters {
    uint32_t parityErrors = 0;    // words received whose parity bits were wrong
    uint32_t bulkErases = 0;
    uint32_t rowErases = 0;
    uint32_t wordsWritten = 0;
};

class TargetDriver {
public:
    explicit TargetDriver(const DeviceModel& model) : model_(&model) {}
    virtual ~TargetDriver() = default;

    // A copy of the part, memories and pointer included.
    virtual std::unique_ptr<TargetDriver> Clone() const = 0;
    const DeviceModel& Model() const { return *model_; }

    // A fresh part: everything blank, any factory calibration in place.
    virtual void Reset() = 0;

    // The pointer the programmer walks the part with, in the family's own
    // unit (a word of the HEX layout, a byte, a device address).
    virtual uint32_t Pointer() const = 0;
    virtual void SetPointer(uint32_t address) = 0;
    // Command 1: a byte address; the family turns it into its pointer.
    virtual void SetByteAddress(uint32_t byteAddress) { SetPointer(byteAddress); }
    // Command 10, byte 7: the control byte of a serial EEPROM; others ignore it.
    virtual void SetControlByte(uint8_t /*control*/) {}

    // Command 2: the payload from the pointer on, which moves with it.
    // `parity`: words cross the link with their parity bits (command 34,
    // byte 3 bit 2).
    virtual void WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) = 0;
    // Command 3: count bytes from the pointer on, which moves with them.
    virtual std::vector<uint8_t> ReadWords(size_t count, bool parity) = 0;
    // Command 32's single-word form: one word at the pointer, which stays. A
    // family that keeps no words of that form counts the word and stores nothing.
    virtual void WriteWord(uint16_t word, bool parity, TargetCounters& counts);
    // Command 32 as the family takes it: configuration bytes or registers
    // from the pointer on (PIC18, 24-bit), else the single-word form. False
    // when `count` is too short for the form (a word needs two bytes).
    virtual bool WriteImageBytes(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts);
    // Commands 37 and 38: data EEPROM from the pointer on. A part without
    // one ignores writes and reads 0xFF. PeekData leaves the pointer where it
    // is wherever the family's reads would move it; ReadData moves it as the
    // family's does.
    virtual void WriteData(const uint8_t* /*bytes*/, size_t /*count*/, TargetCounters& /*counts*/) {}
    virtual std::vector<uint8_t> PeekData(size_t count) const { return std::vector<uint8_t>(count, 0xFF); }
    virtual std::vector<uint8_t> ReadData(size_t count) { return PeekData(count); }
    // Command 48: count bytes of configuration words. A family that keeps
    // no configuration words reads blank words (zeros while protected).
    virtual std::vector<uint8_t> ReadConfig(size_t count, bool parity) const;

    // The whole part blank (what the family's bulk erase leaves).
    virtual void BulkErase() = 0;
    // Command 41 bytes 4-27: PM start (u32), row size, row count, DM start,
    // row size, count, configuration start, row size, count. Erases the rows
    // they name and gives true, or erases the whole part and gives false.
    virtual bool EraseByParams(const uint8_t* /*params24*/) {
        BulkErase();
        return false;
    }
    // Command 26's executive requests (byte 1 = 128): the answer of the
    // programming executive running in the part, or nothing for a family
    // that has none (the programmer then answers the raw command itself).
    virtual std::optional<std::vector<uint8_t>> ExecutiveRequest(uint8_t /*sub*/, const uint8_t* /*params*/,
                                                                 size_t /*length*/) {
        return std::nullopt;
    }

    // Cells by memory (words; data memory bytes), for the emulator's tools.
    // A cell wider than 16 bits gives and takes its low 16 bits.
    virtual size_t Size(Memory memory) const = 0;
    virtual bool Peek(Memory memory, uint32_t index, uint16_t* value) const = 0;
    virtual bool Poke(Memory memory, uint32_t index, uint16_t value) = 0;
    // Flips bits of a stored cell, keeping its parity bits, as a weak cell would.
    virtual bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) = 0;
    // Where a memory starts in the family's addressing (the device table's
    // word addresses unless the family says otherwise).
    virtual uint32_t BaseAddress(Memory memory) const;

    virtual bool CodeProtected() const { return false; }
    virtual bool DataProtected() const { return false; }
    // Word address of the program-memory calibration word, or -1.
    int64_t CalibrationWordAddress() const;

    // The part as a HEX image (byte address -> byte) in the family's own
    // layout; LoadImage puts such an image back and gives the number of
    // bytes that fell outside every memory (they are ignored).
    virtual std::map<uint32_t, uint8_t> Image() const = 0;
    virtual size_t LoadImage(const std::map<uint32_t, uint8_t>& image) = 0;

protected:
    TargetDriver(const TargetDriver&) = default;
    TargetDriver& operator=(const TargetDriver&) = default;

    // The memory and index a pointer address falls in; false outside every memory.
    bool Locate(uint32_t address, Memory* memory, uint32_t* index) const;
    // Counts a word received by a single-word or word write and gives its
    // value and the two parity bits it is stored with.
    static uint16_t ReceiveWord(uint16_t wire, bool parity, uint8_t* bits, TargetCounters& counts);

private:
    const DeviceModel* model_;
};

// A family whose part is an object of its own (`PartType`, made from the
// driver's further arguments): the operations every such driver forwards to
// it alike. `Derived` is the family's driver, which Clone copies.
template <class Derived, class PartType>
class PartDriver : public TargetDriver {
public:
    template <class... Args>
    explicit PartDriver(const DeviceModel& row, Args&&... args)
        : TargetDriver(row), target_(std::forward<Args>(args)...) {}

    const PartType& Part() const { return target_; }
    PartType& Part() { return target_; }
    std::unique_ptr<TargetDriver> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    void Reset() override { target_.Reset(); }

    uint32_t Pointer() const override { return target_.Pointer(); }
    void SetPointer(uint32_t address) override { target_.SetPointer(address); }

    std::map<uint32_t, uint8_t> Image() const override { return target_.Image(); }
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image) override { return target_.LoadImage(image); }

protected:
    PartType target_;
};

// A part that is one byte array addressed by a byte pointer (the serial
// EEPROMs, the serial flash devices): its part answers WriteBytes/ReadBytes,
// Size and Peek/Poke of a byte besides, and every such driver answers alike.
template <class Derived, class PartType>
class ByteArrayDriver : public PartDriver<Derived, PartType> {
public:
    using PartDriver<Derived, PartType>::PartDriver;

    // Such a part has no erase of its own: the programmer writes it blank.
    void BulkErase() override { this->target_.Reset(); }

    void WriteWords(const uint8_t* bytes, size_t count, bool /*parity*/, TargetCounters& counts) override {
        this->target_.WriteBytes(bytes, count);
        counts.wordsWritten += static_cast<uint32_t>(count);
    }
    std::vector<uint8_t> ReadWords(size_t count, bool /*parity*/) override { return this->target_.ReadBytes(count); }

    size_t Size(Memory memory) const override { return memory == Memory::Program ? this->target_.Size() : 0; }
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const override {
        uint8_t b = 0;
        const bool ok = memory == Memory::Program && this->target_.Peek(index, &b);
        if (ok) *value = b;
        return ok;
    }
    bool Poke(Memory memory, uint32_t index, uint16_t value) override {
        return memory == Memory::Program && this->target_.Poke(index, static_cast<uint8_t>(value));
    }
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) override {
        uint16_t v = 0;
        return Peek(memory, index, &v) && Poke(memory, index, static_cast<uint16_t>((v ^ xorMask) & 0xFF));
    }
    uint32_t BaseAddress(Memory /*memory*/) const override { return 0; }
};

// One target family: how it is known and what the programmer model needs
// to know of it besides the driver's operations.
struct TargetFamily {
    const char* name;                               // "midrange/baseline", "PIC18" ...
    bool (*matches)(const DeviceModel& model);      // the device table's rows it drives
    std::unique_ptr<TargetDriver> (*make)(const DeviceModel& model);
    // The part sits on an I2C bus: left outside its supply range it does not
    // acknowledge, so the programmer reports a bus error.
    bool i2cBus;
    // The part is itself a serial flash: the flash-bytes target option
    // (command 47 byte 7 bit 6) programs it, not the programmer's own flash.
    bool serialFlash;
};

// Every family, the first that matches a row driving it.
extern const TargetFamily* const kTargetFamilies[];
extern const size_t kTargetFamilyCount;
// The family that drives a row of the device table.
const TargetFamily& TargetFamilyOf(const DeviceModel& model);

}  // namespace kivemu
