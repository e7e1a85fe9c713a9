// Intel HEX files: the reader that loads a file into the image of the selected
// device, the writers that save the image, and the record helpers they share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/device_record.h"
#include "device/hex_layout.h"

namespace kiv {

// Reads the HEX file into a working copy of the image and commits it only when
// the whole file is good. 0 on success: hexFileName names the file, the
// HEX-loaded command-enable bit is set and the checksum is recomputed. 1 on
// failure: last result 5, the last-error text names the file (and the line),
// and the image, hexFileName and the command-enable bits are as before. Each
// line holds one record, or nothing but blanks (spaces, tabs; LF, CR LF or CR
// end it), and an end record ends the file, with only blank lines after it:
// anything else would leave data out without a word. A file with data
// records of which none lands in the selected device fails ("no data for the
// selected device", with its first such line); a firmware file is exempt. Records left unused or cut are counted and shown in boxes,
// or reported as notices while the library is quiet.
int ReadHexFile(const char* path);

// Writes the image; devices of up to 64 KB of program memory whose family
// writes the compact form (hexCompactForm) in that form, every other device
// through WriteHexFileExtended. 0 on
// success (hexFileName names the file); 1 on failure with last result 9, the
// old file left as it was. A link is followed, a named pipe written in place;
// a device is refused ("Can't write a device or other special file").
int WriteHexFile(const char* path);
int WriteHexFileExtended(const char* path);

// One record without line end, upper-case digits: count 0 gives the end-of-file
// type 01, extended the type 04, else type 00. A count above 32 gives "".
std::string FormatHexRecord(uint16_t address, const uint8_t* data, unsigned count, bool extended);

// Each appends one record and "\n" and returns the number of records written.
int WriteHexDataRecord(std::string& file, uint16_t address, const uint8_t* data, unsigned count);
int WriteHexEofRecord(std::string& file);
int WriteHexExtAddressRecord(std::string& file, uint16_t upper16);

// Firmware upgrade files may come scrambled; the routine is its own inverse.
constexpr uint32_t kFirmwareScrambleSeed = 0x5E71A3C4u;
void UnscrambleFirmwareFile(uint8_t* buffer, size_t length, uint32_t seed);

// What the firmware upgrade hands the reader and gets back.
struct FirmwareHexState {
    bool firmwareFile = false;    // next read is a firmware file (cleared by the read)
    bool secondFamily = false;    // the firmware is for the second programmer family
    uint16_t statedChecksum = 0;  // the checksum the last good file states
    // Data records of the last firmware file that the image could not hold
    // whole (none landed, or cut), and the line of the first.
    unsigned droppedRecords = 0, firstDroppedLine = 0;
    // By program-memory image offset, 1 where the last firmware file gave
    // the byte (empty after any other file).
    std::vector<uint8_t> pmLoaded;
};
FirmwareHexState& FirmwareHex();

// The windows of the device (device/hex_layout.h) in the order PM, DM, ID,
// configuration; empty windows are left out.
std::vector<HexWindow> HexWindowsOf(const DeviceRecord& d, HexMapUse use);

}  // namespace kiv
