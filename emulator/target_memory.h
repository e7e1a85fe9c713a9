// One emulated target as the programmer holds it: the driver of its family
// (target_driver.h; one file per family) and the programmer's counts of what
// it did to the part. Copies are whole parts, memories included.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_models.h"
#include "target_driver.h"
#include "target_encoder.h"
#include "target_serial_eeprom.h"
#include "target_pic18.h"
#include "target_pic24.h"
#include "target_pic32.h"
#include "target_serial_flash.h"
#include "target_midrange.h"

namespace kivemu {

// Reads Intel HEX text (records 00, 01, 02, 04) into a byte image. The
// emulator's own reader, kept apart from the library's so the two check each
// other. False, with `error` naming the line, on a malformed record, a bad
// checksum or a missing end record.
bool ParseIntelHex(const std::string& text, std::map<uint32_t, uint8_t>* image, std::string* error);

// Writes a byte image as Intel HEX text: data records of up to 16 contiguous
// bytes (none crossing a 64 KB boundary), an extended linear address record
// whenever the upper half of the address changes (none while it is 0), and
// the end record.
std::string FormatIntelHex(const std::map<uint32_t, uint8_t>& image);

class TargetMemory : public TargetCounters {
public:
    explicit TargetMemory(const DeviceModel& model);
    TargetMemory(const TargetMemory& other);
    TargetMemory& operator=(const TargetMemory& other);
    TargetMemory(TargetMemory&&) noexcept = default;
    TargetMemory& operator=(TargetMemory&&) noexcept = default;
    ~TargetMemory() = default;

    const DeviceModel& Model() const { return driver_->Model(); }
    Family FamilyOf() const { return Model().family; }
    // The family that drives the part, and its driver.
    const TargetFamily& Kind() const { return *family_; }
    TargetDriver& Driver() { return *driver_; }
    const TargetDriver& Driver() const { return *driver_; }
    // A fresh part: everything blank, the factory calibration in place, no counts.
    void Reset();

    // The family's own part, or nullptr for another family.
    const Pic18Target* Pic18() const { return PartOf<Pic18Driver>(); }
    const SerialEepromTarget* I2c() const { return PartOf<SerialEepromDriver>(); }
    const Pic24Target* Pic24() const { return PartOf<Pic24Driver>(); }
    const Pic32Target* Pic32() const { return PartOf<Pic32Driver>(); }
    Pic32Target* Pic32() { return PartOf<Pic32Driver>(); }
    SerialFlashTarget* SerialFlash() { return PartOf<SerialFlashDriver>(); }

    // Programmer commands, as TargetDriver describes them. `parity`: words
    // cross the link with their parity bits (device parameters, command 34,
    // byte 3 bit 2).
    uint32_t Pointer() const { return driver_->Pointer(); }
    void SetPointer(uint32_t address) { driver_->SetPointer(address); }
    void Advance(uint32_t words) { SetPointer(Pointer() + words); }
    void SetByteAddress(uint32_t byteAddress) { driver_->SetByteAddress(byteAddress); }
    // Command 32 with more than one word: the low bytes of image words (the
    // PIC18 configuration bytes); a word-addressed target takes the first word.
    void WriteImageBytes(const uint8_t* bytes, size_t count, bool parity) {
        driver_->WriteImageBytes(bytes, count, parity, *this);
    }
    void SetControlByte(uint8_t control) { driver_->SetControlByte(control); }
    void WriteWords(const uint8_t* bytes, size_t count, bool parity) {   // command 2: low byte first
        driver_->WriteWords(bytes, count, parity, *this);
    }
    std::vector<uint8_t> ReadWords(size_t count, bool parity) { return driver_->ReadWords(count, parity); }
    void WriteWord(uint16_t word, bool parity) { driver_->WriteWord(word, parity, *this); }   // command 32
    void WriteDataBytes(const uint8_t* bytes, size_t count) { driver_->WriteData(bytes, count, *this); }
    std::vector<uint8_t> ReadDataWord(bool parity) const;                  // command 38, no count
    std::vector<uint8_t> ReadDataBytes(size_t count) const { return driver_->PeekData(count); }
    std::vector<uint8_t> ReadDataMoving(size_t count) { return driver_->ReadData(count); }
    std::vector<uint8_t> ReadConfig(size_t count, bool parity) const { return driver_->ReadConfig(count, parity); }
    void BulkErase();
    // Command 26's executive requests (byte 1 = 128); empty for a family without an executive.
    std::vector<uint8_t> ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length);
    // Command 41 bytes 4-27; true when they describe rows (a row erase),
    // false for a bulk erase.
    bool EraseByParams(const uint8_t* params24);

    // In-process access by memory and index (words; data memory bytes).
    size_t Size(Memory memory) const { return driver_->Size(memory); }
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const { return driver_->Peek(memory, index, value); }
    bool Poke(Memory memory, uint32_t index, uint16_t value) { return driver_->Poke(memory, index, value); }
    // Flips bits of a stored word while keeping its parity bits, as a weak cell would.
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask) {
        return driver_->Corrupt(memory, index, xorMask);
    }
    uint32_t BaseAddress(Memory memory) const { return driver_->BaseAddress(memory); }

    bool CodeProtected() const { return driver_->CodeProtected(); }
    bool DataProtected() const { return driver_->DataProtected(); }
    // Word address of the program-memory calibration word, or -1.
    int64_t CalibrationWordAddress() const { return driver_->CalibrationWordAddress(); }

    // The memories as a HEX image in the family's layout (word-addressed
    // parts: byte address = word address x 2, every cell included,
    // little-endian; data EEPROM one byte a word).
    std::map<uint32_t, uint8_t> Image() const { return driver_->Image(); }
    // Puts a HEX image (as Image() gives it) into the memories; returns the
    // number of bytes that fell outside every memory (they are ignored).
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image) { return driver_->LoadImage(image); }
    // The same as Intel HEX text: 16-byte data records, an extended linear
    // address record whenever the upper half of the address changes, end record.
    std::string HexText() const { return FormatIntelHex(Image()); }

private:
    template <class D>
    auto PartOf() const -> decltype(&static_cast<const D*>(nullptr)->Part()) {
        const D* d = dynamic_cast<const D*>(driver_.get());
        return d != nullptr ? &d->Part() : nullptr;
    }
    template <class D>
    auto PartOf() -> decltype(&static_cast<D*>(nullptr)->Part()) {
        D* d = dynamic_cast<D*>(driver_.get());
        return d != nullptr ? &d->Part() : nullptr;
    }

    const TargetFamily* family_;
    std::unique_ptr<TargetDriver> driver_;
};

}  // namespace kivemu
