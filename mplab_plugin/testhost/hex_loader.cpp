// Reading Intel HEX records and placing their bytes in the IDE's memories.
#include "hex_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "ide_standin.h"

namespace kivide {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The region that holds the word at `address`, null when none does.
MemoryRegion* RegionOf(StandIn& ide, uint32_t address) {
    for (uint32_t kind : {kivcom::kMemoryProgram, kivcom::kMemoryId, kivcom::kMemoryConfig, kivcom::kMemoryEeprom}) {
        MemoryRegion* r = ide.Region(kind);
        if (r == nullptr || r->increment == 0 || address < r->start) continue;
        const uint32_t offset = address - r->start;
        if (offset % r->increment == 0 && offset / r->increment < r->Count()) return r;
    }
    return nullptr;
}

}  // namespace

bool LoadHexFile(StandIn& ide, const std::string& path, std::string* error, std::vector<std::string>* warnings) {
    errno = 0;
    std::ifstream in(path);
    if (!in) {
        const int reason = errno;
        *error = "cannot read \"" + path + "\": " + (reason != 0 ? std::strerror(reason) : "not a readable file");
        return false;
    }
    // Read whole before anything is placed: a bad record leaves the memories alone.
    struct Data {
        uint32_t address;
        uint8_t byte;
        int line;
    };
    std::vector<Data> data;
    uint32_t base = 0;
    std::string line;
    int number = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        ++number;
        // Blanks around a record and blank lines, as editors leave them.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        line.erase(0, first == std::string::npos ? line.size() : first);
        if (line.empty()) continue;
        const std::string where = "\"" + path + "\" line " + std::to_string(number) + ": ";
        if (ended) {
            // Other text after the end record is no data; but a record there,
            // whatever lines stand between (two files joined into one), would
            // be left out: every later line is looked at.
            const size_t start = line.find_first_not_of(" \t\x1a");
            if (start != std::string::npos && line[start] == ':') {
                *error = where + "a record after the end record";
                return false;
            }
            continue;
        }
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            *error = where + "not an Intel HEX record";
            return false;
        }
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                *error = where + "not a hexadecimal digit in \"" + line.substr(i, 2) + "\"";
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        const uint8_t count = bytes[0];
        if (bytes.size() != 5u + count) {
            *error = where + "the record holds " + std::to_string(bytes.size() - 5) +
                     " data bytes, its count says " + std::to_string(count);
            return false;
        }
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            *error = where + "checksum " + Hex(bytes.back()) + " does not match the record";
            return false;
        }
        const uint32_t address = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        std::string problem;
        switch (bytes[3]) {
            case 0:
                for (uint8_t i = 0; i < count; ++i) data.push_back({base + address + i, bytes[4u + i], number});
                break;
            case 1: ended = true; break;
            case 2:
                if (count != 2) problem = "a segment address record needs 2 bytes";
                else base = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]) << 4;
                break;
            case 4:
                if (count != 2) problem = "a linear address record needs 2 bytes";
                else base = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]) << 16;
                break;
            case 3: case 5: break;  // start addresses: nothing to place
            default: problem = "unknown record type " + Hex(bytes[3]); break;
        }
        if (!problem.empty()) {
            *error = where + problem;
            return false;
        }
    }
    // A file cut short looks like a whole one up to where it ends.
    if (!ended) {
        *error = "\"" + path + "\" has no end record (type 01): the file is not whole";
        return false;
    }
    // An import replaces what the memories held: the file alone, every
    // other word erased.
    for (uint32_t kind : {kivcom::kMemoryProgram, kivcom::kMemoryId, kivcom::kMemoryConfig, kivcom::kMemoryEeprom})
        if (MemoryRegion* r = ide.Region(kind)) r->words.clear();
    int warnedLine = 0;
    for (const Data& d : data) {
        const uint32_t wordAddress = d.address / 2;
        const uint32_t position = d.address % 2;
        MemoryRegion* region = RegionOf(ide, wordAddress);
        if (region == nullptr) {
            if (warnings != nullptr && warnedLine != d.line)
                warnings->push_back("\"" + path + "\" line " + std::to_string(d.line) + ": address " + Hex(d.address) +
                                    " (word " + Hex(wordAddress) + ") is in no memory of the device; skipped");
            warnedLine = d.line;
            continue;
        }
        // One-byte words (the EEPROM) take the low byte; the high one
        // that pads it in the file is not part of the memory.
        if (position >= region->word) continue;
        uint32_t value = region->Word(wordAddress);
        value &= ~(0xFFu << (8 * position));
        value |= static_cast<uint32_t>(d.byte) << (8 * position);
        region->words[wordAddress] = value & region->Mask();
    }
    return true;
}

}  // namespace kivide
