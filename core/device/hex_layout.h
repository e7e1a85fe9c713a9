// Where a device's memories lie in the address space of an Intel HEX file:
// windows of file addresses and the image bytes they carry. Each family
// describes its own (FamilyDescriptor); the HEX reader and writers in the
// files layer walk them.
#pragma once
#include <cstdint>
#include <vector>

namespace kiv {

// The image memory a window carries.
enum class HexArea { Pm, Dm, Id, Config };

// A window [fileStart, fileStart + fileLength) of file addresses. The file is
// cut into groups of `group` bytes; the first `carried` bytes of each group are
// image bytes, the rest are padding (dropped when read, written as 0, but
// for the `ones` bytes right after the carried ones, written as 0xFF: bits a
// part holds at 1 that the image keeps no place for). Group g starts at image
// byte imageOffset + g * stride. The configuration area is seen as bytes:
// word n is byte 2n (low) and 2n + 1 (high).
struct HexWindow {
    HexArea area;
    uint32_t fileStart;
    uint32_t fileLength;
    uint32_t imageOffset;
    uint8_t group;
    uint8_t carried;
    uint8_t stride;
    uint8_t ones = 0;
};

// The reader and the writers differ in the length of a few configuration
// windows.
enum class HexMapUse { Read, Write };

// Appends a window unless it is empty.
inline void AddHexWindow(std::vector<HexWindow>& out, const HexWindow& w) {
    if (w.fileLength != 0) out.push_back(w);
}

}  // namespace kiv
