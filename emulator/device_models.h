// The emulator's own table of word-addressed targets (baseline, midrange,
// enhanced midrange and KeeLoq/HCS encoders). device_models.cpp is generated
// by tools/emudev from the public device facts, not from the library's
// device database, so a wrong library record shows as a mismatch.
//
// Addresses are word addresses as in the HEX layout gpasm writes: program
// memory from 0, ID locations, configuration words and data EEPROM (one byte
// a word) at their addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivemu {

constexpr uint8_t kModelEnhanced = 0x01;   // enhanced midrange (14-bit) core
constexpr uint8_t kModelEncoder = 0x02;    // KeeLoq/HCS encoder: 16-bit words, no ID or config
constexpr uint8_t kModelOscCal = 0x04;     // a calibration word in the last program word

struct DeviceModel {
    const char* name;
    uint8_t coreBits;          // 12, 14, or 16 for encoders
    uint8_t flags;
    uint32_t pmWords;
    uint32_t idAddress;
    uint32_t idWords;
    uint32_t configAddress;
    uint32_t configWords;      // 0..2
    uint16_t configMask[2];
    uint16_t configDefault[2];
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

    uint16_t BlankWord() const {
        return static_cast<uint16_t>(coreBits >= 16 ? 0xFFFF : ((1u << coreBits) - 1));
    }
    bool HasOscCal() const { return (flags & kModelOscCal) != 0; }
    bool IsEncoder() const { return (flags & kModelEncoder) != 0; }
};

extern const DeviceModel kDeviceModels[];
extern const size_t kDeviceModelCount;

// By name, letter case ignored; nullptr when the table has no such device.
const DeviceModel* FindDeviceModel(const std::string& name);
// The default target: PIC16F877A.
const DeviceModel& DefaultDeviceModel();

}  // namespace kivemu
