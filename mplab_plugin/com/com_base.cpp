// Identifiers, result texts, wide strings and the task allocator.
#include "com_base.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace kivcom {

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string GuidToString(const GUID& g) {
    // The 38 characters of the braced form plus the terminator fit the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool GuidFromString(const std::string& text, GUID* out) {
    std::string s = text;
    // Accepts the braced 38-character form or the bare 36-character one; any other length fails.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || out == nullptr) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // Dashes must sit exactly at positions 8, 13, 18 and 23, and every other character must be
        // a hex digit in either case.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (s[i] == '-')) return false;
        if (!dash && std::strchr("0123456789abcdefABCDEF", s[i]) == nullptr) return false;
    }
    *out = MakeGuid(s.c_str());
    return true;
}

std::string HResultText(HRESULT hr) {
    struct Row {
        uint32_t code;
        const char* text;
    };
    static const Row rows[] = {
        {0x80004001u, "Not implemented."},
        {0x80004002u, "No such interface supported."},
        {0x80004003u, "Invalid pointer."},
        {0x80004005u, "Unspecified error."},
        {0x80070002u, "The system cannot find the file specified."},
        {0x8007000Eu, "Not enough storage is available to complete this operation."},
        {0x80070014u, "The system cannot find the device specified."},
        {0x80070057u, "The parameter is incorrect."},
        {0x8007007Eu, "The specified module could not be found."},
        {0x8007007Fu, "The specified procedure could not be found."},
        {0x8007064Au, "Configuration data for this product is corrupt. Contact your support personnel."},
        {0x800706E4u, "The requested operation is not supported."},
        {0x80030002u, "%1 could not be found."},
        {0x80030005u, "Access Denied."},
        {0x8003001Du, "A disk error occurred during a write operation."},
        {0x8003001Eu, "A disk error occurred during a read operation."},
        {0x80030050u, "%1 already exists."},
        {0x800300FFu, "Invalid flag error."},
        {0x80040111u, "ClassFactory cannot supply requested class"},
        {0x80040154u, "Class not registered"},
    };
    // Lookup is a linear scan by code; texts that contain %1 are returned with the placeholder as
    // it stands.
    for (const Row& row : rows)
        if (row.code == static_cast<uint32_t>(hr)) return row.text;
    char text[48];
    // Any other code is printed in hex, so 0x80070005 gives "Error 0x80070005."
    std::snprintf(text, sizeof text, "Error 0x%08X.", static_cast<unsigned>(hr));
    return text;
}

// ---- Wide strings ----------------------------------------------------------

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
    // Layout: a 4-byte length in bytes, then the units, then a zero unit; length 3 takes 4 + 8
    // bytes and stores 6 in the prefix.
    auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    const uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* units = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (text != nullptr && length != 0) std::memcpy(units, text, bytes);
    else if (length != 0) std::memset(units, 0, bytes);
    units[length] = 0;
    // The caller gets the pointer just past the prefix, which is why SysFreeString and
    // SysStringLen step back 4 bytes from it.
    return units;
}

BSTR SysAllocString(const char16_t* text) {
    if (text == nullptr) return nullptr;
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    // Only pointers returned by SysAllocStringLen may be passed here, because the block begins 4
    // bytes before the pointer.
    if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof bytes);
    // The stored byte count halves to units; a null string has length 0.
    return bytes / static_cast<uint32_t>(sizeof(char16_t));
}

std::u16string Widen(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        uint32_t cp = c;
        size_t extra = 0;
        // Lead bytes from 0xF0 up start 4-byte sequences, from 0xE0 3-byte ones and from 0xC0
        // 2-byte ones. Any other byte, a stray continuation byte included, becomes one unit of its
        // own value, and continuation bytes only contribute their low six bits.
        if (c >= 0xF0) { cp = c & 0x07; extra = 3; }
        else if (c >= 0xE0) { cp = c & 0x0F; extra = 2; }
        else if (c >= 0xC0) { cp = c & 0x1F; extra = 1; }
        // Example: a string that ends in a lone 0xC3 has no room for its continuation, so that
        // byte becomes the unit 0x00C3.
        if (extra != 0 && i + extra >= text.size()) { cp = c; extra = 0; }  // cut short: the byte alone
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        i += extra + 1;
        // Code points above 0xFFFF become a surrogate pair, so 0x1F600 gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Narrow(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t cp = text[i];
        // Reading text[i + 1] stays inside the string because a high surrogate is never the
        // terminator; a surrogate without its partner is encoded alone as three bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string Narrow(const std::u16string& text) { return Narrow(text.c_str()); }

// ---- Task allocator ----------------------------------------------------------

namespace {
std::atomic<size_t> outstanding{0};
}

void* CoTaskMemAlloc(size_t bytes) {
    // A zero-byte request still takes one byte, so success gives a non-null block that is counted
    // and freed like any other.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    // outstanding counts blocks allocated and not yet freed; being atomic, it stays exact across
    // concurrent calls.
    if (block != nullptr) ++outstanding;
    return block;
}

void CoTaskMemFree(void* block) {
    // Null is ignored and leaves the count unchanged.
    if (block == nullptr) return;
    --outstanding;
    std::free(block);
}

size_t CoTaskMemOutstanding() { return outstanding.load(); }

HRESULT CoCreateGuid(GUID* out) {
    if (out == nullptr) return E_POINTER;
    std::random_device source;
    uint8_t bytes[16];
    // Each draw from the device is cut to its low byte.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(source());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant
    // Bytes 0..7 go into Data1, Data2 and Data3 most significant byte first, so the version nibble
    // set above ends up as Data3's top nibble.
    out->Data1 = static_cast<uint32_t>(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
    out->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return S_OK;
}

}  // namespace kivcom
