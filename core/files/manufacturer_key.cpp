/*
 * Turns a 16-digit hex text into an 8-byte key, least significant byte first, and keeps two
 * file-level flags: whether a configuration file supplied a key and how the last parse of it
 * ended. ResetManufacturerKeyState clears both together.
 */
#include "files/manufacturer_key.h"

#include <cstring>

#include "platform/settings.h"
#include "files/files_state.h"

namespace kiv {
namespace {

bool pending = false;
int parseState = kManKeyOk;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int ParseManufacturerKey(const char* text, uint8_t* key) {
    if (key == nullptr) return kManKeyWrongLength;
    // strnlen stops at 17, so any longer text counts as wrong length without being scanned whole.
    if (text == nullptr || strnlen(text, 17) != 16) {
        key[0] = 1;
        return kManKeyWrongLength;
    }
    // Taken from the end backwards: the last digit is the low nibble of key[0].
    for (int i = 0; i < 8; ++i) {
        int low = HexValue(text[15 - 2 * i]);
        int high = HexValue(text[14 - 2 * i]);
        if (low < 0 || high < 0) {
            key[0] = 1;
            return kManKeyNotHex;
        }
        // For "0123456789ABCDEF", key[0] = 0xEF and key[7] = 0x01.
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return kManKeyOk;
}

int ParseManufacturerKey(const char* text) { return ParseManufacturerKey(text, LiveSettings().ManKey); }

bool& ManufacturerKeyPending() { return pending; }
int& ManufacturerKeyParseState() { return parseState; }

void ResetManufacturerKeyState() {
    pending = false;
    parseState = kManKeyOk;
}

}  // namespace kiv
