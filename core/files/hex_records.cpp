// Intel HEX records and the firmware-file scrambler.
#include <cstdio>

#include "files/hex_file.h"
#include "files/files_state.h"

namespace kiv {

// The sum covers the count, both address bytes, the type and the data, and the record ends with
// its two's complement, so all its bytes add to zero modulo 256. For example, count 0 at address 0
// gives ":00000001FF". At most 75 characters, which fits the buffer.
std::string FormatHexRecord(uint16_t address, const uint8_t* data, unsigned count, bool extended) {
    if (count > 32) return {};
    const uint8_t type = count == 0 ? 0x01 : extended ? 0x04 : 0x00;
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    char text[80];
    int n = std::snprintf(text, sizeof text, ":%02X%04X%02X", count, static_cast<unsigned>(address), type);
    for (unsigned i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", data[i]);
    }
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X",
                  static_cast<unsigned>(static_cast<uint8_t>(-sum)));
    return text;
}

int WriteHexDataRecord(std::string& file, uint16_t address, const uint8_t* data, unsigned count) {
    std::string record = FormatHexRecord(address, data, count, false);
    // A count above 32 gives an empty record, which is skipped and counted as no record written.
    if (record.empty()) return 0;
    file += record;
    file += '\n';
    return 1;
}

int WriteHexEofRecord(std::string& file) {
    file += FormatHexRecord(0, nullptr, 0, false);
    file += '\n';
    return 1;
}

int WriteHexExtAddressRecord(std::string& file, uint16_t upper16) {
    const uint8_t data[2] = {static_cast<uint8_t>(upper16 >> 8), static_cast<uint8_t>(upper16 & 0xFF)};
    // The address field stays zero and the upper half goes into the data high byte first: upper16
    // 1 gives ":020000040001F9".
    file += FormatHexRecord(0, data, 2, true);
    file += '\n';
    return 1;
}

void UnscrambleFirmwareFile(uint8_t* buffer, size_t length, uint32_t seed) {
    static constexpr uint32_t kFeedback[4] = {0x4113B68Cu, 0x6265825Fu, 0xC8592138u, 0x15F63389u};
    if (buffer == nullptr) return;
    uint32_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        // Each byte steps the register once per feedback constant and XORs in its low byte. The
        // key stream depends only on the seed and the position, so a second pass restores the
        // bytes.
        for (uint32_t feedback : kFeedback) state = (state & 1) ? (state >> 1) ^ feedback : state >> 1;
        buffer[i] = static_cast<uint8_t>(buffer[i] ^ (state & 0xFF));
    }
}

FirmwareHexState& FirmwareHex() {
    // A function-local static holds one state for the whole library, created on first use.
    static FirmwareHexState state;
    return state;
}

// Assigning defaults also empties pmLoaded and zeroes the stated checksum.
void ResetFirmwareHexState() { FirmwareHex() = FirmwareHexState{}; }

}  // namespace kiv
