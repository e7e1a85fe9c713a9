// The emulator's own table of targets: word-addressed (baseline, midrange,
// enhanced midrange and KeeLoq/HCS encoders), PIC18, I2C serial EEPROMs and
// the 24-bit dsPIC/PIC24 parts and the 32-bit PIC32 parts.
// device_models.cpp is generated
// by tools/emudev from the public device facts, not from the library's
// device database, so a wrong library record shows as a mismatch.
//
// Word-addressed rows: word addresses as in the HEX layout gpasm writes:
// program memory from 0, ID locations, configuration words and data EEPROM
// (one byte a word) at their addresses. PIC18 and serial EEPROM rows carry
// the index of their own facts (kPic18Models, kSerialEepromModels); their addresses
// are byte addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivemu {

constexpr uint8_t kModelEnhanced = 0x01;   // enhanced midrange (14-bit) core
constexpr uint8_t kModelEncoder = 0x02;    // KeeLoq/HCS encoder: 16-bit words, no ID or config
constexpr uint8_t kModelOscCal = 0x04;     // a calibration word in the last program word

enum class Memory { Program, Id, Config, Data };

enum class Family : uint8_t { Midrange, Pic18, SerialEeprom, Pic24, Pic32, SerialFlash };

constexpr uint32_t kPic18IdAddress = 0x200000;
constexpr uint32_t kPic18ConfigAddress = 0x300000;
constexpr uint32_t kPic18DeviceIdAddress = 0x3FFFFE;
constexpr uint32_t kPic18EepromAddress = 0xF00000;
constexpr int kPic18MaxConfigBytes = 16;

// A PIC18 part, from gpasm's processor listing (sizes, ranges, configuration
// masks and erased values, the CP/CPD fields) and the PICkit 2 part list
// (device ID; piklab's where the list has none, else 0). Configuration
// bytes not listed are unimplemented (mask 0, read as 0).
struct Pic18Model {
    uint32_t pmBytes;          // with the configuration bytes kept in flash, if any
    uint32_t idBytes;          // at 0x200000
    uint32_t configAddress;    // 0x300000, or within program memory
    uint8_t configBytes;       // 14, or 8 or 16 kept in the last page
    uint8_t configMask[kPic18MaxConfigBytes];
    uint8_t configErased[kPic18MaxConfigBytes];
    uint32_t eepromBytes;      // at 0xF00000
    uint16_t deviceId;         // revision bits 0
    // Bits of each configuration byte that protect program memory (CPn,
    // CPB) and data EEPROM (CPD): protection is on while any of them is 0.
    uint8_t cpMask[kPic18MaxConfigBytes];
    uint8_t cpdMask[kPic18MaxConfigBytes];
};

constexpr int kPic24MaxConfigRegisters = 16;

// A 24-bit part (dsPIC30, dsPIC33F, PIC24H from piklab's descriptions; PIC24F
// K-series and PIC24FJ from the part list; dsPIC33E, PIC24E from their table):
// program words from address 0, configuration registers (16 bits wide on
// dsPIC30, 8 on the others) two addresses apart, the unit ID registers,
// data EEPROM, and the register bits that protect program memory (GCP).
struct Pic24Model {
    uint32_t pmWords;
    uint32_t configAddress;
    uint8_t configRegisters;
    uint8_t configBits;        // 16 or 8
    uint16_t configMask[kPic24MaxConfigRegisters];
    uint32_t idAddress;        // 0 with idRegisters 0: none
    uint8_t idRegisters;
    uint32_t eepromAddress;    // 0 with eepromBytes 0: none
    uint32_t eepromBytes;
    uint16_t deviceId;
    uint8_t cpRegister;        // with cpMask 0: no code protection
    uint16_t cpMask;
    // Configuration words kept in the last words of program memory, from
    // configAddress (PIC24FJ); configRegisters is then 0 and cpRegister
    // counts these words. Their bits 23-16 are unimplemented and read as 1,
    // so the words read as NOPs.
    uint8_t flashConfigWords;
};

// A 32-bit part (PIC32), from the PIC32 device table and the configuration
// fields: program flash at 0x1D000000, boot flash at 0x1FC00000 with the
// configuration words at an offset inside it, the programming row, and the
// configuration bit that protects the code (0 = protected; mask 0: none).
struct Pic32Model {
    uint32_t flashBytes;
    uint32_t bootBytes;
    uint16_t rowBytes;
    uint32_t configOffset;     // DEVCFG3 in the boot flash
    uint32_t deviceId;         // revision bits 0
    uint32_t cpOffset;         // the word with the CP bit, in the boot flash
    uint32_t cpMask;
};

// An I2C serial EEPROM, from piklab's 24xx descriptions.
struct SerialEepromModel {
    uint32_t bytes;
    uint16_t pageSize;
    uint8_t blocks;            // 256-byte blocks chosen by the control byte (1, 2, 4, 8)
};

// How a part enters programming mode. A high-voltage part needs its
// programming voltage on MCLR/VPP; a key-entry part takes a key sequence with
// MCLR at supply level; a serial EEPROM or KeeLoq encoder has no VPP at all.
// Unknown: the facts say nothing, and any levels are taken.
enum class Entry : uint8_t { Unknown, HighVoltage, KeySequence, SupplyOnly };

// The levels a part enters programming mode at, in millivolts, from the
// facts (0: not given, that bound is not checked). A high-voltage part needs
// MCLR/VPP within vppMin..vppMax (its programming voltage, and the top its
// programming guide allows); a key-entry part needs MCLR within
// vppMin..vppMax; every part its supply within vddMin..vddMax. The nominal levels are what a fixture
// programs the part at.
struct EntryVoltages {
    Entry entry;
    bool lowVoltage;           // also entered at low voltage (the programmer's LVP mode)
    uint16_t vddMin, vddMax, vddNominal;
    uint16_t vppMin, vppMax, vppNominal;
};

// Configuration words of a word-addressed row (enhanced midrange: up to five).
constexpr int kMaxConfigWords = 6;

struct DeviceModel {
    const char* name;
    uint8_t coreBits;          // 12, 14, or 16 for encoders
    uint8_t flags;
    uint32_t pmWords;
    uint32_t idAddress;
    uint32_t idWords;
    uint32_t configAddress;
    uint32_t configWords;      // 0..kMaxConfigWords
    uint16_t configMask[kMaxConfigWords];
    uint16_t configDefault[kMaxConfigWords];
    uint32_t eepromAddress;    // 0 with eepromBytes 0: none
    uint32_t eepromBytes;
    uint32_t deviceIdAddress;  // 0: no device ID
    uint16_t deviceId;         // revision bits 0
    int cpWord;                // -1: no code protection
    uint16_t cpMask;
    uint16_t cpOff;
    int cpdWord;               // -1: no data protection
    uint16_t cpdMask;
    uint16_t cpdOff;
    uint16_t calibrationBits;  // calibration bits of configuration word 0
    Family family;
    uint16_t facts;            // PIC18, I2C and 24-bit rows: index into their family's table
    EntryVoltages volts;

    uint16_t BlankWord() const {
        return static_cast<uint16_t>(coreBits >= 16 ? 0xFFFF : ((1u << coreBits) - 1));
    }
    bool HasOscCal() const { return (flags & kModelOscCal) != 0; }
    bool IsEncoder() const { return (flags & kModelEncoder) != 0; }
};

extern const DeviceModel kDeviceModels[];
extern const size_t kDeviceModelCount;
extern const Pic18Model kPic18Models[];
extern const SerialEepromModel kSerialEepromModels[];
extern const Pic24Model kPic24Models[];
extern const Pic32Model kPic32Models[];

// The family facts of a PIC18 or I2C row; nullptr for another family.
const Pic18Model* Pic18Of(const DeviceModel& model);
const SerialEepromModel* SerialEepromOf(const DeviceModel& model);
const Pic24Model* Pic24Of(const DeviceModel& model);
const Pic32Model* Pic32Of(const DeviceModel& model);

// By name, letter case ignored; nullptr when the table has no such device.
// Also taken: a name with "(LVP)" after it (the same part, entered at low
// voltage) and a generic serial-EEPROM name such as "24(AA,LC)256", which
// is the facts' generic part of that size (24xx256).
const DeviceModel* FindDeviceModel(const std::string& name);
// Why a name FindDeviceModel does not take has no model, naming it: a family
// the emulator has no target for (PIC17C, MCP250xx), or a name the device
// facts do not know. Empty for a name it takes.
std::string DeviceRefusal(const std::string& name);
// The default target: PIC16F877A.
const DeviceModel& DefaultDeviceModel();

}  // namespace kivemu
