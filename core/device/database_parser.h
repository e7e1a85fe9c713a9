// The device database parser: builds fuse sets and device records from one
// database text into two registries, checks the "::" checksum trailer, and
// hands out a device record by name. Module-wide state: not re-entrant.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "device/device_record.h"
#include "kiv_api.h"

namespace kiv {

// Codes of the database error store.
enum DatabaseCode : int {
    kDbOk = 0,
    kDbSyntaxError = 2,
    kDbUndefinedDevice = 3,
    kDbUndefinedFuseSet = 4,
    kDbWrongAssignment = 5,
    kDbFileNotFound = 6,
    kDbFileError = 7,
    kDbNotProcessed = 9,
    kDbChecksumMismatch = 10,
    kDbNoMemory = 11,
    kDbWrongWordIndex = 12,
};

constexpr int kFuseSetNameMax = 79;  // characters of a fuse-set name
constexpr int kDeviceNameMax = 19;   // characters of a device name or string value

// Where the parser's warnings go: by default the library's warning box; none
// silences them. Returns the handler it replaces.
using DatabaseWarningHandler = void (*)(const char* text);
DatabaseWarningHandler SetDatabaseWarningHandler(DatabaseWarningHandler handler);

struct FreeDeleter {
    void operator()(char* p) const;
};
using DatabaseText = std::unique_ptr<char, FreeDeleter>;

// The whole file with a terminating zero, unscrambled; none on a failed
// seek, size query, allocation or read.
DatabaseText ReadDatabaseFile(std::FILE* file);
// First byte XOR 0x20: 0 for a plain text, which begins with a blank.
uint8_t GetDatabaseScrambleKey(const char* text);

void InitDatabaseRegistries();
// Parses text into fresh registries; on success marks the database loaded and
// stores code 0 with "Device not found". Returns the stored code.
int LoadDatabase(const char* text);
int LoadDatabaseText(const char* text);
int ParseDatabaseText(const char* text);
// Sum of the last parse (low 16 bits of the running checksum).
uint16_t ComputedDatabaseChecksum();
void FreeDatabase();
bool IsDatabaseLoaded();

// Copies the named device's record (its fuse-set reference still points into
// the parsed database). Returns the stored code: 0, 3 or 9.
int DeliverDevice(const char* name, DeviceRecord* out);

struct FuseSetRecord;
FuseSetRecord* FindFuseSet(const char* name);
DeviceRecord* FindDevice(const char* name);
size_t RegisteredFuseSetCount();
size_t RegisteredDeviceCount();

// ---- Built-in database -------------------------------------------------
struct DeviceTableEntry {
    uint32_t number;
    const char* name;   // section name in the piece; a null name ends the table
    uint32_t piece;
};

// The pieces and the device table that device selection reads. Set once by
// the built-in data (or a test); the arrays must outlive their use.
void SetBuiltinDatabase(const char* const* pieces, uint32_t pieceCount, const DeviceTableEntry* table);
const DeviceTableEntry* FindDeviceTableEntry(uint32_t number);
// The entry whose section a part's name names, ignoring case: the section of
// that name, else the one section of that name with a suffix after '_' (the
// sections "93LC46B_C_x16" or "PIC16F873A_LVP"). nullptr when none, or when
// the name leaves more than one open.
const DeviceTableEntry* FindDeviceTableEntryByName(const char* name);

// Loads the piece of device number, delivers its record into out and gives
// the record its own deep copy of its fuse set (the caller then owns it).
// out is written only on success. Returns 0; -1 for a number not in the
// table or a missing piece; else the database code.
int DeliverDeviceByNumber(uint32_t number, DeviceRecord* out);

}  // namespace kiv

namespace kiv {
// TestDBFile (declared in kiv_api.h) writes at most this many bytes of text;
// the longest message fits.
constexpr size_t kTestDbTextSize = 64;
}  // namespace kiv
