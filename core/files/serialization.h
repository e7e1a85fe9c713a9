// Serialization: a different serial number (S/N) in every programmed device.
// The ".ser" file describes the scheme and holds the next number to give;
// the value is placed into the program-memory image (raw bytes or RETLW
// words). The numbers a programming run gives are taken out of the files
// before the part is touched, and given back only when nothing was written
// to it: a number is skipped at most, never given twice.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// The numbers of one programming run, taken out of their files before the
// part was touched (ReserveRunSerials).
struct RunSerials {
    bool active = false;
    SerializationSettings before{};  // the settings as they stood: a give-back restores them
    SerializationSettings after{};   // past the run's numbers: what the ".ser" file now holds
    bool afterPastEnd = false;       // after is past the largest number (SerializationState::pastEnd)
    std::vector<SerializationSettings> given;  // one a part
    std::vector<int> entries;  // a gang's channel of each (table entry), else -1
    // The user-file lines marked for them, and the byte each began with.
    std::vector<std::pair<size_t, char>> lines;
    std::string serFile;  // the ".ser" file, kept should serialization go off meanwhile
};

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
    RunSerials run;             // the numbers of the programming run under way
    // The sequential numbers went past the largest the number's bytes hold:
    // value holds the bytes that wrapped, the file a 1 before them (one more
    // digit than the bytes take, which every reader refuses). No part gets
    // a number until another file is read.
    bool pastEnd = false;
    // The encoder's seed could not be drawn when the number was last placed
    // (the reason kept here): no part may be programmed from that block.
    bool seedMissing = false;
    std::string seedFailure;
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
int WriteSerFileOf(const SerializationSettings& s, const char* path, bool pastEnd = false);
int ReadSerFile(const char* path);   // 0 / 1; last result 6 on a bad file
int ReadNextUserSerial();            // the first unused S/N of the user file
int ConsumeUserSerialLine();         // marks that line used: ';' in place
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

// ---- The numbers of one programming run ----
// Before the part is touched, the numbers the run gives (the part's, or one
// for each channel of a gang, in the channel table) are taken out of their
// files: the ".ser" file is rewritten whole with the number after them, the
// user file's lines are marked used. A kill at any moment after that skips
// them at most, and never hands one out twice. 0, or the result with the
// reason in the last-error text: nothing was taken and the part must not be
// touched. 6: a file cannot give the numbers, or a number does not fit the
// part (the sequential numbers are used up, an encoder's serial number is
// wider than its field); 13: the encoder's seed could not be drawn.
int ReserveRunSerials();
// After a run that wrote nothing to the part: the numbers go back into
// their files and memory, so the next part gets them. False, with the
// reason in *why, when a file cannot take them back: they are then skipped,
// and UseRunSerials moves memory on past them as the files did.
bool GiveBackRunSerials(std::string* why);
// After a run whose part may carry its number: memory moves on past the
// run's numbers, to the number the ".ser" file holds, or to the user
// file's first unused line (UsedUp: the file gave its last one and
// serialization is off; Failed: it cannot be read, serialization is off).
SerialAdvance UseRunSerials();
void PlaceSerialInImage(bool skipChecksum);
// Why the number does not fit the serial-number field of the selected
// encoder (28 bits, 32 with ExtendedSerialNumber): "more than the 28 bits
// ..."; empty when it fits or the device is no encoder.
std::string EncoderSerialRefusal(const SerializationSettings& s);
// The number as the ".ser" file writes it: past the largest number, a 1
// before the bytes that wrapped.
std::string CurrentValueText(const SerializationSettings& s, bool pastEnd);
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
int SerialByteCountOf(const SerializationSettings& s);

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
// The number of the settings as the ".ser" file writes it.
std::string SerialNumberText(const SerializationSettings& s);
void ParseSerialHex(const char* text, uint8_t value[8]);
uint32_t ParseHexText(const char* text);

// ---- Random source ----
// For the random scheme's serial numbers only, which are no secret (seeds
// and keys come from platform/secret_random.h). Seeded from the clock once
// per process unless a test seeds it first.
void SeedSerialRandom(uint32_t seed);
uint32_t SerialRandomBelow(uint32_t n);

}  // namespace kiv
