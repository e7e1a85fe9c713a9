// The memories of one emulated target and the pointer the programmer walks
// them with. A word-addressed target (baseline, midrange, enhanced midrange,
// KeeLoq/HCS encoder) is kept here; a PIC18, an I2C serial EEPROM, a 24-bit
// or a 32-bit part is handed to its family's target (target_pic18.h,
// target_i2c.h, target_pic24.h, target_pic32.h).
//
// The pointer counts words in the HEX layout of the device (program memory
// from 0, ID locations, configuration words, device ID, data EEPROM one byte
// a word). Words written and read by commands 2/3 move it on by themselves;
// single-word and data-byte commands leave it where it is (the library
// advances it with command 36).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <optional>

#include "device_models.h"
#include "target_i2c.h"
#include "target_pic18.h"
#include "target_pic24.h"
#include "target_pic32.h"
#include "target_serial_flash.h"

namespace kivemu {

// Factory calibration values (the OSCCAL instruction's literal and the
// calibration bits of configuration word 0) of a fresh target.
constexpr uint8_t kFactoryOscCal = 0x5A;
constexpr uint16_t kFactoryCalibrationBits = 0x2000;

// Two parity bits below a 14-bit word shifted left by two: bit 0 odd parity
// of the even data bits, bit 1 even parity of the odd data bits.
uint16_t EncodeWordParity(uint16_t word);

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

class TargetMemory {
public:
    explicit TargetMemory(const DeviceModel& model);

    const DeviceModel& Model() const { return *model_; }
    // A fresh part: everything blank, the factory calibration in place.
    void Reset();

    // Programmer commands. `parity`: words cross the link with their parity
    // bits (device parameters, command 34, byte 3 bit 2).
    uint32_t Pointer() const;
    void SetPointer(uint32_t wordAddress);
    void Advance(uint32_t words);
    // Command 1: a byte address (a word-addressed target points at its half).
    void SetByteAddress(uint32_t byteAddress);
    // Command 32 with more than one word: the low bytes of image words (the
    // PIC18 configuration bytes); a word-addressed target takes the first word.
    void WriteImageBytes(const uint8_t* bytes, size_t count, bool parity);
    // Command 10, byte 7: the control byte of a serial EEPROM.
    void SetControlByte(uint8_t control);
    Family FamilyOf() const { return model_->family; }
    const Pic18Target* Pic18() const { return p18_ ? &*p18_ : nullptr; }
    const I2cTarget* I2c() const { return i2c_ ? &*i2c_ : nullptr; }
    const Pic24Target* Pic24() const { return p24_ ? &*p24_ : nullptr; }
    const Pic32Target* Pic32() const { return p32_ ? &*p32_ : nullptr; }
    Pic32Target* Pic32() { return p32_ ? &*p32_ : nullptr; }
    SerialFlashTarget* SerialFlash() { return flash_ ? &*flash_ : nullptr; }
    void WriteWords(const uint8_t* bytes, size_t count, bool parity);    // command 2: low byte first
    std::vector<uint8_t> ReadWords(size_t count, bool parity);           // command 3: count bytes
    void WriteWord(uint16_t word, bool parity);                          // command 32: no advance
    void WriteDataBytes(const uint8_t* bytes, size_t count);             // command 37: at the pointer on
    std::vector<uint8_t> ReadDataWord(bool parity) const;                // command 38, no count
    std::vector<uint8_t> ReadDataBytes(size_t count) const;              // command 38 with a count
    std::vector<uint8_t> ReadDataMoving(size_t count);                   // the same, moving a PIC18 pointer on
    std::vector<uint8_t> ReadConfig(size_t count, bool parity) const;    // command 48
    void BulkErase();
    // Command 26's executive requests (byte 1 = 128) of a 24-bit target;
    // empty for another family.
    std::vector<uint8_t> ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length);
    // Command 41 bytes 4-27: PM start (u32, words), row size, row count, DM
    // start, row size, count, configuration start, row size, count.
    // True when they describe rows (a row erase), false for a bulk erase.
    bool EraseByParams(const uint8_t* params24);

    // In-process access by memory and index (words; data memory bytes).
    size_t Size(Memory memory) const;
    bool Peek(Memory memory, uint32_t index, uint16_t* value) const;
    bool Poke(Memory memory, uint32_t index, uint16_t value);
    // Flips bits of a stored word while keeping its parity bits, as a weak cell would.
    bool Corrupt(Memory memory, uint32_t index, uint16_t xorMask);
    uint32_t BaseAddress(Memory memory) const;   // word address in the HEX layout

    bool CodeProtected() const;
    bool DataProtected() const;
    // Word address of the program-memory calibration word, or -1.
    int64_t CalibrationWordAddress() const;

    // The memories as a HEX image: byte address (word address x 2) -> byte,
    // every cell included, little-endian; data EEPROM one byte a word.
    std::map<uint32_t, uint8_t> Image() const;
    // Puts a HEX image (as Image() gives it) into the memories; returns the
    // number of bytes that fell outside every memory (they are ignored).
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image);
    // The same as Intel HEX text: 16-byte data records, an extended linear
    // address record whenever the upper half of the address changes, end record.
    std::string HexText() const;

    uint32_t parityErrors = 0;    // words received whose parity bits were wrong
    uint32_t bulkErases = 0;
    uint32_t rowErases = 0;
    uint32_t wordsWritten = 0;

private:
    struct Cells {
        std::vector<uint16_t> value;
        std::vector<uint8_t> parity;   // the two stored parity bits; 3 when erased
    };
    Cells* Region(Memory memory);
    const Cells* Region(Memory memory) const;
    // The region and index a word address falls in; false outside every memory.
    bool Locate(uint32_t address, Memory* memory, uint32_t* index) const;
    uint16_t CellMask(Memory memory) const;
    uint16_t ReadCell(uint32_t address, bool parity) const;
    void StoreCell(uint32_t address, uint16_t wire, bool parity);
    void EraseRange(Memory memory, uint32_t first, uint32_t count);

    const DeviceModel* model_;
    uint32_t pointer_ = 0;
    std::optional<Pic18Target> p18_;
    std::optional<I2cTarget> i2c_;
    // Its reads move its pointer on, also through the const read commands.
    mutable std::optional<Pic24Target> p24_;
    std::optional<Pic32Target> p32_;
    std::optional<SerialFlashTarget> flash_;
    Cells pm_, id_, cfg_, ee_;
};

}  // namespace kivemu
