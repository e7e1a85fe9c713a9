// The image the sweep programs into a part, made from the emulator's own
// facts about it (device_models.h: the public device facts, never the
// library's record), in the HEX layout of its family: program memory, ID
// locations, data EEPROM and configuration, each an area of cells. Program,
// ID and EEPROM cells hold a pseudo-random pattern seeded by the device's
// name, within the bits the part keeps; configuration and any factory
// calibration hold what a fresh part holds (its unprogrammed values).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device_models.h"
#include "target_memory.h"

namespace sweep {

// One memory of the part as a run of cells in the HEX layout.
struct Area {
    std::string name;          // "program", "ID", "EEPROM", "configuration"
    kivemu::Memory memory;     // the emulator's memory that holds it
    uint32_t hexFirst;         // HEX byte address of the first cell
    uint32_t firstIndex;       // the first cell's index in that memory
    uint8_t cellBytes;         // HEX bytes a cell
    std::vector<uint8_t> kept; // cellBytes: the bits the part keeps (compared)
    std::vector<uint8_t> bytes;

    uint32_t Cells() const { return static_cast<uint32_t>(bytes.size() / cellBytes); }
};

struct Image {
    std::vector<Area> areas;
};

// The image for `model`, as seeded by its name; `fresh` is a fresh part of it
// (the values it holds where the pattern does not go).
Image MakeImage(const kivemu::DeviceModel& model, const kivemu::TargetMemory& fresh);

// The image as Intel HEX text (data records of 16 bytes at most, an extended
// linear address record wherever the upper half changes, the end record).
std::string HexText(const Image& image);

// A HEX file's bytes, by address. A sparse map of 64 KB pages, so that a
// 4 MB part costs 8 MB, not a node per byte.
class HexBytes {
public:
    // False with `error` naming the line on a malformed record, a bad
    // checksum or a missing end record.
    bool Parse(const std::string& text, std::string* error);
    // -1 where the file has no byte.
    int At(uint32_t address) const;

private:
    std::map<uint32_t, std::vector<int16_t>> pages_;
};

// The bytes the emulated part holds for a cell of an area, in the HEX layout.
std::vector<uint8_t> TargetCell(const kivemu::TargetMemory& target, const Area& area, uint32_t cell);

// Where a file disagrees with the image in the kept bits (a byte it lacks
// counts): the first few as text, empty when none does.
std::string FileDifferences(const Image& image, const HexBytes& file, int show = 4);

// Where the emulated part disagrees with the image.
std::string TargetDifferences(const Image& image, const kivemu::TargetMemory& target, int show = 4);

}  // namespace sweep
