// A device context for the HEX tests: a record filled per family, image
// buffers of its sizes, and the library state a reader or writer touches.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "device/current_device.h"
#include "files/hex_file.h"
#include "frames/command_frames.h"
#include "platform/last_error.h"
#include "platform/library_state.h"

namespace kiv::hextest {

inline void UseDevice(const std::function<void(DeviceRecord&)>& fill, uint8_t blank = 0xFF) {
    DeviceContext& c = Device();
    std::memset(&c.record, 0, sizeof c.record);
    fill(c.record);
    c.selected = true;
    c.cmdsEnable = 0;
    c.images.pm.assign(c.record.PmSize, blank);
    c.images.pmCopy.assign(c.record.PmSize, blank);
    c.images.dm.assign(c.record.DmSize, blank);
    c.images.dmCopy.assign(c.record.DmSize, blank);
    c.images.id.assign(c.record.IdSize, blank);
    c.images.idCopy.assign(c.record.IdSize, blank);
    PublishDeviceBuffers(Images());
    for (int i = 0; i < kConfigWordTotal; ++i) ConfigWords()[i] = 0xFFFF;
    State().hexFileName[0] = '\0';
    State().quietMode = 1;
    State().lastResult = 0;
    TakeLastErrorText();
}

// Baseline (12-bit) PIC12F508: 512 words, ID at 0x200, configuration at 0xFFF.
inline void Baseline(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC12F508");
    d.Bit12 = 1;
    d.PmSize = 1024;
    d.IdSize = 8, d.IdAbsAddr = 0x200;
    d.FuAbsAddr = 0xFFF, d.FuQuan = 1;
}

// Midrange PIC16F877A: 8K words, data EEPROM at 0x2100.
inline void Midrange(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC16F877A");
    d.PmSize = 16384;
    d.IdSize = 8, d.IdAbsAddr = 0x2000;
    d.DmSize = 256, d.DmAbsAddr = 0x2100;
    d.FuAbsAddr = 0x2007, d.FuQuan = 1;
}

// Enhanced midrange PIC16F1847: two configuration words, every area but PM
// above 64 KB in the file.
inline void EnhancedMidrange(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC16F1847");
    d.PmSize = 16384;
    d.IdSize = 8, d.IdAbsAddr = 0x8000;
    d.DmSize = 256, d.DmAbsAddr = 0xF000;
    d.FuAbsAddr = 0x8007, d.FuQuan = 2;
}

inline void Pic18(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC18F4550");
    d.bPic18F = 1;
    d.PmSize = 32768;
    d.IdSize = 8, d.IdAbsAddr = 0x200000;
    d.DmSize = 256, d.DmAbsAddr = 0xF00000;
    d.FuAbsAddr = 0x300000, d.FuQuan = 14;
}

inline void Pic18J(DeviceRecord& d) {
    Pic18(d);
    std::strcpy(d.Name, "PIC18F25K80-like");
    d.b18Jof18F = 2;
}

// dsPIC30 with data EEPROM: configuration words of two bytes in four.
inline void Dspic30(DeviceRecord& d) {
    std::strcpy(d.Name, "dsPIC30F4011");
    d.bDsPic = 1, d.DspType = 0;
    d.PmSize = 0x4000 * 3 / 2;  // 8K instructions of 3 bytes
    d.DmSize = 1024, d.DmAbsAddr = 0x7FFC00;
    d.FuAbsAddr = 0xF80000, d.FuQuan = 7;
}

// PIC24 with auxiliary flash, ID locations and one-byte configuration words.
inline void Pic24Aux(DeviceRecord& d) {
    std::strcpy(d.Name, "dsPIC33EP-aux");
    d.bDsPic = 1, d.DspType = 5;
    d.PmSize = 3 * 0x800 + 3 * 0x400;
    d.tlAuxSize = 3 * 0x400, d.tlAuxStart = 0x7FC000;
    d.IdSize = 4, d.IdAbsAddr = 0xF80010;
    d.FuAbsAddr = 0xF80000, d.FuQuan = 8;
}

// PIC24 sub-kind 9: one configuration word per record.
inline void Pic24Kind9(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC24-kind9");
    d.bDsPic = 1, d.DspType = 9;
    d.PmSize = 3 * 0x400;
    d.FuAbsAddr = 0x2BFC, d.FuQuan = 4;
}

// PIC24FJ-like: two configuration words in the last two program words.
inline void Pic24FlashConfig(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC24FJ-like");
    d.bDsPic = 1, d.DspType = 2;
    d.PmSize = 3 * 0x400;
    d.FuAbsAddr = 0x7FC, d.FuQuan = 2;
}

inline void Pic32(DeviceRecord& d) {
    std::strcpy(d.Name, "PIC32MX-like");
    d.bPosPmCnt = 1;
    d.PmStAddr = 0x1D000000;
    d.PmSize = 0x8000 + 0x2FF0;
    d.tlBootStart = 0x1FC00000, d.tlBootSize = 0x2FF0;
    d.FuAbsAddr = 0x1FC02FF0, d.FuQuan = 8;
}

// 24LC1025: 128 KB of serial EEPROM, no configuration words.
inline void I2cEeprom(DeviceRecord& d) {
    std::strcpy(d.Name, "24LC1025");
    d.I2cProg = 0x80 | 3;
    d.PmSize = 0x20000;
}

inline void SerialFlash(DeviceRecord& d) {
    std::strcpy(d.Name, "AT45DB011");
    d.bIntAt45 = 1;
    d.PmSize = 0x8000;
    d.FuAbsAddr = 0x2007, d.FuQuan = 1;  // ignored: serial flash has no configuration words
}

// HCS301 KeeLoq encoder: 24 words of EEPROM and no configuration words.
inline void Encoder(DeviceRecord& d) {
    std::strcpy(d.Name, "HCS301");
    d.KeeProg = 128;
    d.PmSize = 48;
}

// Every file of a run lives in one folder, removed when the program ends.
struct HexTempFolder {
    std::string path = testing::TempDir() + "kiv_hex_" + std::to_string(getpid()) + "/";
    HexTempFolder() { std::filesystem::create_directories(path); }
    ~HexTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline std::string TempPath(const std::string& name) {
    static HexTempFolder folder;
    return folder.path + name;
}

inline std::string WriteText(const std::string& name, const std::string& text) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One record with its checksum, for building test files by hand.
inline std::string Rec(uint16_t address, uint8_t type, std::initializer_list<int> data) {
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + address + type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string out = head;
    for (int b : data) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
        out += hex;
        sum = static_cast<uint8_t>(sum + b);
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X\n", static_cast<uint8_t>(-sum));
    return out + tail;
}

inline const std::string kEnd = ":00000001FF\n";

}  // namespace kiv::hextest
