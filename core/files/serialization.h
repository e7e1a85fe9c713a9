// Serialization: a different serial number (S/N) in every programmed device.
// The ".ser" file describes the scheme and always holds the current value;
// the value is placed into the program-memory image (raw bytes or RETLW
// words) and advances after every programmed device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// Copied whole into the per-channel table and into environment images, so
// its layout is binding.
#pragma pack(push, 1)
struct SerializationSettings {
    uint8_t on;
    uint8_t scheme;          // SerialScheme
    uint32_t startAddress;   // device addressing of the family
    uint8_t numberOfWords;   // 1..8 bytes (encoders: 16-bit words, at most 4)
    uint8_t value[8];        // least significant byte first
    uint16_t increment;      // step of the sequential scheme
    uint8_t flags;           // bits 0..2 location (1 = data EEPROM), 0x08 raw data
};
#pragma pack(pop)
static_assert(sizeof(SerializationSettings) == 18);
static_assert(offsetof(SerializationSettings, scheme) == 1);
static_assert(offsetof(SerializationSettings, startAddress) == 2);
static_assert(offsetof(SerializationSettings, numberOfWords) == 6);
static_assert(offsetof(SerializationSettings, value) == 7);
static_assert(offsetof(SerializationSettings, increment) == 15);
static_assert(offsetof(SerializationSettings, flags) == 17);

enum SerialScheme : uint8_t { kSerialRandom = 0, kSerialPseudoRandom = 1, kSerialSequential = 2, kSerialUserFile = 3 };
constexpr uint8_t kSerialLocationMask = 0x07;
constexpr uint8_t kSerialLocationEeprom = 0x01;
constexpr uint8_t kSerialRawAccess = 0x08;
constexpr uint8_t kSerialAccessMask = 0x18;

constexpr int kChannelSerialCount = 64;  // entry = 4 x box + channel in the box
constexpr size_t kSerialSaveCapacity = 128;
constexpr int kMaxUserSerialRecords = 10000;
constexpr size_t kUserFileCapacity = 260;

struct SerializationState {
    SerializationSettings settings{};
    char userFile[kUserFileCapacity] = "";
    SerializationSettings channels[kChannelSerialCount]{};
    // The image bytes the S/N replaced, and where they came from.
    uint8_t saved[kSerialSaveCapacity] = {};
    uint32_t savedOffset = 0;
    uint32_t savedLength = 0;
    bool savedValid = false;
    bool alwaysUpdate = false;  // KivAlwaysUpdateSer
    // The user file's line of the number a part is being given, marked used
    // before the part was touched; the byte it had.
    bool userLineReserved = false;
    size_t reservedOffset = 0;
    char reservedByte = 0;
};
SerializationState& Serialization();
inline SerializationSettings& SerialSettings() { return Serialization().settings; }
void ResetSerializationState();

// ---- As the rest of the library sees it ----
bool IsSerializationOn();
// Switches serialization off quietly (no box) and restores the image.
void SwitchSerializationOff();
// The library ends: the flag only. The image is being freed and the host may
// be going away, so nothing is restored and no host callback is made.
void ClearSerializationAtEnd();
// Reads the serialization file; on success serFileName names it.
int ReadSerializationFile(const char* path);  // the reader's 0 / 1
// The current serial number in hexadecimal, most significant byte first, with
// at least the configured number of bytes; "" when serialization is off.
void CurrentSerialNumberText(char* out, size_t capacity);

// ---- Files ----
int WriteSerFile(const char* path);  // 0 / 1
int ReadSerFile(const char* path);   // 0 / 1; last result 6 on a bad file
int ReadNextUserSerial();            // the first unused S/N of the user file
int ConsumeUserSerialLine();         // marks that line used: ';' in place
// Before a part is touched: marks the line of the number it gets used, so
// that no file that cannot take the mark gives a number, and no number is
// given twice (6 and the reason, serialization stays on, when it cannot).
int ReserveUserSerial();
// A part that did not take its number gives its line back (1: the line
// stays marked, the number is skipped).
int ReleaseUserSerial();
// "File ... is used up: ...": the notice of a user file whose last number went
// to a part.
std::string UserFileUsedUpText();
// Last-error text: the user file has no unused number left.
void UserFileEmptyText();
// The whole ".num" file into table (recordLength bytes a record, least
// significant first). Returns the records read; *error gets the reason.
int ReadSerialNumberFile(int recordLength, std::string* error, std::vector<uint8_t>* table);

// ---- Advancing and placing ----
// What advancing did: the next number is in place; the user file's last
// number was the one given (serialization is off); or it failed (the reason
// in the last-error text).
enum class SerialAdvance { Advanced, UsedUp, Failed };
SerialAdvance AdvanceSerial(bool writeFile);
int AdvanceSerialNumber(bool writeFile);      // 0 / 1
int PrepareChannelSerials(bool keepCurrent);  // 0 / 1
void PlaceSerialInImage(bool skipChecksum);
void DisableSerialization();         // with the "has been disabled" box unless quiet
void DisableSerializationQuietly();
// Both false when the area does not lie wholly inside the image.
bool InsertSerialNumber();
bool SaveSerialArea();
bool RestoreSerialArea();
void NextSerialRandom();
void NextSerialSequential();
void NextSerialPseudoRandom();
// Bytes the generators work on: the number of words, doubled for encoders.
int SerialByteCount();

// Where the S/N of the current settings lies in the PM image.
struct SerialArea {
    bool valid = false;   // mapped and wholly inside the image
    uint32_t offset = 0;  // image byte offset
    uint32_t length = 0;  // image bytes replaced
};
SerialArea SerialAreaOfCurrentDevice();

// Program-memory address to image offset for the split memories:
// 1 main flash, 2 boot/auxiliary flash, 0 neither (offset all ones).
int MapPic32Address(uint32_t address, uint32_t* offset);
int MapPm24Address(uint32_t address, uint32_t* offset);

// ---- Conversions ----
std::string FormatSerialHex(const uint8_t value[8], int minimumBytes);
void ParseSerialHex(const char* text, uint8_t value[8]);
uint32_t ParseHexText(const char* text);

// ---- Random source ----
// Seeded from the clock once per process unless a test seeds it first.
void SeedSerialRandom(uint32_t seed);
uint32_t SerialRandomBelow(uint32_t n);

}  // namespace kiv
