// The programmer's boot loader (commands 127-131): it is entered and left
// with guarded frames, takes an address and then blocks of bytes that it
// writes into its flash one after the other, reads the flash back the same
// way, and when it is left after a download the programmer runs the new
// firmware, whose version the identify reply reports from then on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivemu {

struct Options;

// The flash the boot loader writes: large enough for either family's image
// (the PC sends byte offsets of its image). Unwritten bytes read as erased.
constexpr uint32_t kBootFlashSize = 0x20000;
constexpr uint8_t kBootFlashErased = 0xFF;

// Where a downloaded image carries its version (minor, major), by family.
constexpr uint32_t kFirstFamilyVersionAt = 76;
constexpr uint32_t kSecondFamilyVersionAt = 16376;

struct BootLoaderState {
    bool entered = false;      // 127, or 128 with the download flag
    bool downloading = false;  // 128 with flag 1 seen, not yet left
    bool downloaded = false;   // a block was written since the download began
    uint32_t address = 0;      // next flash byte (129 sets it, 130/131 advance it)
    uint32_t blocksWritten = 0;
    uint32_t blocksRead = 0;
    uint32_t upgrades = 0;     // downloads the programmer took on (left with flag 0)
    uint8_t enterMode = 0;     // the byte of the last 127
    std::vector<uint8_t> flash;  // empty until written: all erased

    uint8_t At(uint32_t offset) const {
        return offset < flash.size() ? flash[offset] : kBootFlashErased;
    }
};

// The boot-loader side of one frame (code 127..131, payload p[3..n]): the
// data reply of a read in `reply`, else a status answer. `text` gets what
// the log shows. Options: the version the programmer reports afterwards and
// the flash bytes that do not take a write (a worn flash for verify tests).
void HandleBootLoader(BootLoaderState& boot, Options& options, int code, const uint8_t* p, size_t n,
                      bool* dataReply, std::vector<uint8_t>* reply, std::string* text);

}  // namespace kivemu
