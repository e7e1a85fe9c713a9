// The programmer's identity as decoded from its identify reply, the texts
// that name and describe it, and the programmer setting bytes read back with
// command 44 (0/1 the serial number, 2/3 the Vdd/Vpp corrections).
#pragma once
#include <array>
#include <cstdint>
#include <cstddef>

namespace kiv {

#pragma pack(push, 1)
struct ProgrammerInfo {
    uint8_t present;             //  0 set by every decode
    uint8_t firmwareMinor;       //  1
    uint8_t firmwareMajor;       //  2
    uint8_t hardwareType;        //  3
    uint8_t reserved4;           //  4 stored, read by nothing
    uint8_t hardwareRevision;    //  5
    uint8_t bufferSize;          //  6 bytes a transfer block
    uint8_t hardwareId[3];       //  7 firmware 3 and later
    uint8_t optionBits;          // 10
    uint8_t typeInRange;         // 11 hardware type 109..147
    uint8_t optionTypeBit1;      // 12
    uint8_t optionBit2;          // 13
    uint8_t optionBit3;          // 14
    uint8_t extendedInfo;        // 15 firmware 3.2 and later
    uint8_t firmwareInvalid;     // 16
    uint8_t bootloaderMinor;     // 17
    uint8_t bootloaderMajor;     // 18
    uint8_t configuration;       // 19 0 single, 1/4 gang, 2 portable, 6 combo
    uint8_t secondGeneration;    // 20
    uint8_t moduleVariant;       // 21
    uint8_t usbPowered;          // 22
    uint8_t hostInterface;       // 23 0 RS-232, 1 USB, 2 LAN
    uint8_t reportedVdd;         // 24 0.0390625 V a unit
    uint16_t versionWord;        // 25 major x 256 + minor
    uint8_t detectedType;        // 27 ProgrammerType of the model
    uint8_t versionAtLeast0A03;  // 28
    uint8_t versionData[2];      // 29 from 0x0A07 on
    uint8_t envDatabaseMinor;    // 31
    uint8_t envDatabaseMajor;    // 32
    uint8_t name1Head[2];        // 33 the block 33..83 exists when d[21] != 0
    char name1[16];              // 35
    uint8_t name1End;            // 51 always 0
    uint8_t name2Head[2];        // 52
    char name2[16];              // 54
    uint8_t name2End;            // 70 always 0
    uint8_t settings71[3];       // 71
    uint8_t zero74;              // 74 always 0
    uint8_t setting75;           // 75
    uint8_t highCurrent;         // 76 the "(HC)" models
    uint8_t testBoard;           // 77 the "RUV9" model
    uint8_t settings78[2];       // 78
    uint8_t memorySize;          // 80 1 = 4 MB, else 1 MB
    uint8_t settings81[2];       // 81
    uint8_t batteryLevel;        // 83 0.04421484375 V a unit
};
#pragma pack(pop)

static_assert(sizeof(ProgrammerInfo) == 84);
static_assert(offsetof(ProgrammerInfo, bufferSize) == 6);
static_assert(offsetof(ProgrammerInfo, hardwareId) == 7);
static_assert(offsetof(ProgrammerInfo, optionBits) == 10);
static_assert(offsetof(ProgrammerInfo, extendedInfo) == 15);
static_assert(offsetof(ProgrammerInfo, bootloaderMinor) == 17);
static_assert(offsetof(ProgrammerInfo, configuration) == 19);
static_assert(offsetof(ProgrammerInfo, hostInterface) == 23);
static_assert(offsetof(ProgrammerInfo, reportedVdd) == 24);
static_assert(offsetof(ProgrammerInfo, versionWord) == 25);
static_assert(offsetof(ProgrammerInfo, detectedType) == 27);
static_assert(offsetof(ProgrammerInfo, versionAtLeast0A03) == 28);
static_assert(offsetof(ProgrammerInfo, versionData) == 29);
static_assert(offsetof(ProgrammerInfo, envDatabaseMinor) == 31);
static_assert(offsetof(ProgrammerInfo, envDatabaseMajor) == 32);
static_assert(offsetof(ProgrammerInfo, name1Head) == 33);
static_assert(offsetof(ProgrammerInfo, name1) == 35);
static_assert(offsetof(ProgrammerInfo, name1End) == 51);
static_assert(offsetof(ProgrammerInfo, name2Head) == 52);
static_assert(offsetof(ProgrammerInfo, name2) == 54);
static_assert(offsetof(ProgrammerInfo, name2End) == 70);
static_assert(offsetof(ProgrammerInfo, settings71) == 71);
static_assert(offsetof(ProgrammerInfo, setting75) == 75);
static_assert(offsetof(ProgrammerInfo, highCurrent) == 76);
static_assert(offsetof(ProgrammerInfo, testBoard) == 77);
static_assert(offsetof(ProgrammerInfo, settings78) == 78);
static_assert(offsetof(ProgrammerInfo, memorySize) == 80);
static_assert(offsetof(ProgrammerInfo, settings81) == 81);
static_assert(offsetof(ProgrammerInfo, batteryLevel) == 83);

constexpr int kChannelCount = 64;
constexpr int kReplyBufferSize = 200;

// A transfer block never exceeds what one 200-byte frame carries.
constexpr uint8_t kMaxBufferSize = 195;
// Used when a programmer reports 0: the block size of the oldest firmware.
constexpr uint8_t kBufferSizeWhenZero = 16;
// Used when a programmer reports more than a frame carries: the largest block
// that fits and is a whole number of 2-, 3- and 4-byte words.
constexpr uint8_t kBufferSizeWhenTooLarge = 192;

ProgrammerInfo& LiveProgrammerInfo();
std::array<ProgrammerInfo, kChannelCount>& ChannelProgrammerInfos();
// Programmer setting bytes as read with command 44, by index.
std::array<uint8_t, 256>& ProgrammerSettingBytes();

// Decodes a reply buffer (byte 0 = length L, bytes 1..L the data) into the
// live record. Bytes beyond L read as 0, whatever the buffer holds there.
void DecodeProgrammerInfo(const uint8_t* reply);

// The texts; each is "#Check connection" when no programmer is present.
// The Format* functions write at most `size` bytes, terminated.
void FormatFirmwareVersion(char* text, size_t size);
void FormatProgrammerSerial(char* text, size_t size);
void FormatHardwareId(char* text, size_t size);
void FormatBootloaderVersion(char* text, size_t size);
const char* GetProgrammerModelName();
const char* GetFamilyBanner();

// The record handed to hosts field by field: 75 packed bytes, little endian,
// laid out as ProgrammerInfoSingle of kiv_api.h. Option bits are renumbered
// to the host's order (0x01, 0x08, 0x04, 0x10, 0x20 -> 0x01 .. 0x10).
constexpr size_t kProgrammerInfoSingleSize = 75;
void FillProgrammerInfoSingle(const ProgrammerInfo& info, uint8_t (&out)[kProgrammerInfoSingleSize]);

}  // namespace kiv
