/*
 * Handles the emulator's boot-loader frames 127..131 against one BootLoaderState: entering, a
 * guarded start and end of a download, setting an address, and writing or reading blocks of flash.
 * Writes and reads both advance the shared address, so a 129 sets where the following 130 and 131
 * frames go. Leaving with 128 after a download that wrote a block reads the new firmware version
 * out of the flash into Options.
 */
#include "boot_loader.h"

#include <algorithm>
#include <cstdio>

#include "programmer_types.h"

namespace kivemu {
namespace {

// The range is start..start+count-1; the subtraction comes after the >= test, so it cannot wrap.
// Example: start 0x100, count 4 leaves 0x100..0x103 holding their old bytes.
bool Stuck(const Options& o, uint32_t at) {
    return o.bootStuckCount != 0 && at >= o.bootStuckStart && at - o.bootStuckStart < o.bootStuckCount;
}

void Write(BootLoaderState& boot, const Options& o, const uint8_t* bytes, size_t count) {
    // The flash is filled with erased bytes only at the first write. Bytes past kBootFlashSize are
    // dropped, but the address still advances by the full count.
    if (boot.flash.empty()) boot.flash.assign(kBootFlashSize, kBootFlashErased);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = boot.address + static_cast<uint32_t>(i);
        if (at < kBootFlashSize && !Stuck(o, at)) boot.flash[at] = bytes[i];
    }
    boot.address += static_cast<uint32_t>(count);
}

// The firmware just written starts: the identify reply carries its version.
void RunNewFirmware(BootLoaderState& boot, Options& o, std::string* text) {
    // The minor version is at the offset and the major two bytes later. Offsets never written read
    // as 0xFF through At.
    const uint32_t at = o.profile == Profile::Kiv01 ? kFirstFamilyVersionAt : kSecondFamilyVersionAt;
    o.firmwareMinor = boot.At(at);
    o.firmwareMajor = boot.At(at + 2);
    ++boot.upgrades;
    char line[64];
    std::snprintf(line, sizeof line, ", firmware %d.%d runs", o.firmwareMajor, o.firmwareMinor);
    *text += line;
}

}  // namespace

void HandleBootLoader(BootLoaderState& boot, Options& options, int code, const uint8_t* p, size_t n,
                      bool* dataReply, std::vector<uint8_t>* reply, std::string* text) {
    *dataReply = false;
    char line[96];
    switch (code) {
    case 127:
        // Only the guard bytes 0xAA 0x55 open the boot loader.
        if (n >= 5 && p[3] == 0xAA && p[4] == 0x55) {
            boot.entered = true;
            boot.enterMode = p[5];
        } else {
            *text += ": guard bytes wrong, ignored";
        }
        break;
    case 128: {
        if (n < 5 || p[3] != 0x55 || p[4] != 0xAA) {
            *text += ": guard bytes wrong, ignored";
            break;
        }
        // Bit 0 of the flag byte chooses begin (1) or leave (0).
        const bool begin = (p[5] & 1) != 0;
        if (begin) {
            boot.entered = true;
            boot.downloading = true;
            boot.downloaded = false;
            *text += ": download begins";
        } else {
            if (boot.downloading && boot.downloaded) RunNewFirmware(boot, options, text);
            boot.entered = false;
            boot.downloading = false;
            boot.downloaded = false;
        }
        break;
    }
    case 129:
        if (n >= 6) {
            // Four payload bytes, low byte first: 0x00 0x10 0x01 0x00 gives 0x11000.
            boot.address = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                           (static_cast<uint32_t>(p[6]) << 24);
            std::snprintf(line, sizeof line, ": 0x%05X", static_cast<unsigned>(boot.address));
            *text += line;
        }
        break;
    case 130: {
        // The block is the payload from p[3], n-2 bytes in all, or none for a frame shorter than
        // two.
        const size_t count = n >= 2 ? n - 2 : 0;
        std::snprintf(line, sizeof line, ": %zu bytes at 0x%05X", count, static_cast<unsigned>(boot.address));
        *text += line;
        Write(boot, options, p + 3, count);
        ++boot.blocksWritten;
        if (boot.downloading) boot.downloaded = true;
        break;
    }
    case 131: {
        *dataReply = true;
        reply->clear();
        const size_t count = n >= 3 ? p[3] : 0;
        if (count > kMaxReplyData) {
            *text += ": count too large";
            break;
        }
        std::snprintf(line, sizeof line, ": %zu bytes at 0x%05X", count, static_cast<unsigned>(boot.address));
        *text += line;
        for (size_t i = 0; i < count; ++i) reply->push_back(boot.At(boot.address + static_cast<uint32_t>(i)));
        boot.address += static_cast<uint32_t>(count);
        ++boot.blocksRead;
        break;
    }
    default:
        break;
    }
}

}  // namespace kivemu
