// The manufacturer's key of the KeeLoq encoder devices: 16 hex digits from
// the configuration file into the 8-byte key field of the settings.
#pragma once
#include <cstdint>

namespace kiv {

// Outcomes of ParseManufacturerKey.
enum ManKeyParseResult : int {
    kManKeyOk = 0,
    kManKeyWrongLength = 1,
    kManKeyNotHex = 2,
};

// Parses exactly 16 hex digits into key[0..7], least significant byte first
// (the last two digits are key[0]). On failure key[0] becomes 1 and the bytes
// already written stay. Returns a ManKeyParseResult.
int ParseManufacturerKey(const char* text, uint8_t* key);
// The same into liveSettings.ManKey.
int ParseManufacturerKey(const char* text);

// Set when a configuration file gave a key; the key actions consume it.
bool& ManufacturerKeyPending();
// Outcome of the last parse of a key from a configuration file.
int& ManufacturerKeyParseState();

}  // namespace kiv
