/*
 * Finds device models by name, gives each family's extra facts for a row, and holds TargetMemory's
 * work beyond plain forwarding, along with the Intel HEX reader and writer. A name lookup tries
 * the exact name first, then the name without an "(LVP)" suffix, then the generic serial EEPROM
 * name. TargetMemory owns its driver through a unique_ptr and clones it when copied, so copies are
 * separate parts. The counts live in the TargetCounters base, which the drivers increment through
 * *this.
 */
#include "target_memory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace kivemu {

namespace {

// The match ignores case; the device table is searched first, then the serial flash table.
const DeviceModel* FindExact(const std::string& name) {
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        if (strcasecmp(kDeviceModels[i].name, name.c_str()) == 0) {
            return &kDeviceModels[i];
        }
    }
    return FindSerialFlashDeviceModel(name.c_str());
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// "24(AA,LC)256" -> "24xx256": the grades in brackets share one size.
std::string GenericSerialEepromName(const std::string& name) {
    // Requires the "24(" prefix, a closing bracket and a non-empty tail. Only letters and commas
    // may appear between the brackets, and only digits after them. For example, "24(AA)" with
    // nothing after gives an empty result.
    const size_t close = name.find(')');
    if (name.rfind("24(", 0) != 0 || close == std::string::npos || close + 1 >= name.size()) return {};
    for (size_t i = 3; i < close; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(name[i])) && name[i] != ',') return {};
    }
    for (size_t i = close + 1; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
    }
    return "24xx" + name.substr(close + 1);
}

}  // namespace

// With an "(LVP)" suffix, only the stripped name is tried, not the generic form. The length test
// keeps the stripped name from being empty. For example, "PIC16F877A(LVP)" looks up "PIC16F877A".
const DeviceModel* FindDeviceModel(const std::string& name) {
    if (const DeviceModel* m = FindExact(name)) return m;
    static const std::string kLvp = "(LVP)";
    if (name.size() > kLvp.size() &&
        strcasecmp(name.c_str() + name.size() - kLvp.size(), kLvp.c_str()) == 0) {
        return FindExact(name.substr(0, name.size() - kLvp.size()));
    }
    const std::string generic = GenericSerialEepromName(name);
    return generic.empty() ? nullptr : FindExact(generic);
}

// An empty result means the name is known; otherwise the first matching prefix chooses the
// message.
std::string DeviceRefusal(const std::string& name) {
    if (FindDeviceModel(name) != nullptr) return {};
    if (StartsWithNoCase(name, "PIC17C")) return name + ": the PIC17C core is not emulated";
    if (StartsWithNoCase(name, "MCP250")) return name + ": the MCP250xx configuration memory is not emulated";
    return name + ": not in the device facts";
}

const DeviceModel& DefaultDeviceModel() {
    // The lookup runs once; later calls reuse the pointer.
    static const DeviceModel* model = FindDeviceModel("PIC16F877A");
    if (model != nullptr) {
        return *model;
    }
    // The table always has it; this only keeps a truncated table usable.
    static const DeviceModel fallback{"PIC16F877A", 14, 0, 8192, 0x2000, 4, 0x2007, 1, {0x2FCF, 0}, {0xFFFF, 0},
                                      0x2100, 256, 0x2006, 0x0E20, 0, 0x2000, 0x2000, 0, 0x0100, 0x0100, 0,
                                      Family::Midrange, 0, {Entry::Unknown, false, 0, 0, 0, 0, 0, 0}};
    return fallback;
}

// The row's facts field is its index into the family's own table; other families get nullptr.
const Pic18Model* Pic18Of(const DeviceModel& model) {
    return model.family == Family::Pic18 ? &kPic18Models[model.facts] : nullptr;
}

const SerialEepromModel* SerialEepromOf(const DeviceModel& model) {
    return model.family == Family::SerialEeprom ? &kSerialEepromModels[model.facts] : nullptr;
}

const Pic24Model* Pic24Of(const DeviceModel& model) {
    return model.family == Family::Pic24 ? &kPic24Models[model.facts] : nullptr;
}

const Pic32Model* Pic32Of(const DeviceModel& model) {
    return model.family == Family::Pic32 ? &kPic32Models[model.facts] : nullptr;
}

TargetMemory::TargetMemory(const DeviceModel& model)
    : family_(&TargetFamilyOf(model)), driver_(family_->make(model)) {}

TargetMemory::TargetMemory(const TargetMemory& other)
    : TargetCounters(other), family_(other.family_), driver_(other.driver_->Clone()) {}

TargetMemory& TargetMemory::operator=(const TargetMemory& other) {
    // Guards against self-assignment, which would otherwise replace the driver with a clone of
    // itself.
    if (this != &other) {
        TargetCounters::operator=(other);
        family_ = other.family_;
        driver_ = other.driver_->Clone();
    }
    return *this;
}

void TargetMemory::Reset() {
    driver_->Reset();
    // Zeroes only the counter base, so a reset part starts with no counts.
    static_cast<TargetCounters&>(*this) = TargetCounters{};
}

std::vector<uint8_t> TargetMemory::ReadDataWord(bool parity) const {
    // PeekData leaves the pointer in place. With parity, the byte goes through EncodeWordParity:
    // byte 0x01 becomes 0x0007 and is sent as 07 00.
    const uint16_t b = driver_->PeekData(1)[0];
    const uint16_t w = parity ? EncodeWordParity(b) : b;
    return {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
}

void TargetMemory::BulkErase() {
    // Drivers do not count erases, so the holder counts them here.
    driver_->BulkErase();
    ++bulkErases;
}

std::vector<uint8_t> TargetMemory::ExecutiveRequest(uint8_t sub, const uint8_t* params, size_t length) {
    // A family without an executive answers with an empty vector.
    return driver_->ExecutiveRequest(sub, params, length).value_or(std::vector<uint8_t>{});
}

bool TargetMemory::EraseByParams(const uint8_t* params24) {
    const bool rows = driver_->EraseByParams(params24);
    // Row-form parameters count a row erase; otherwise the driver fell back to a bulk erase, which
    // counts as one.
    ++(rows ? rowErases : bulkErases);
    return rows;
}

bool ParseIntelHex(const std::string& text, std::map<uint32_t, uint8_t>* image, std::string* error) {
    // Records build up in a local map, and *image is replaced only on the end record, so a failure
    // leaves the caller's image unchanged.
    std::map<uint32_t, uint8_t> out;
    uint32_t base = 0;
    size_t lineNumber = 0;
    size_t pos = 0;
    auto fail = [&](const char* why) {
        if (error != nullptr) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
        }
        return false;
    };
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        // Trailing CR and spaces are trimmed, so CRLF text parses; blank lines are skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // Eleven characters is the shortest record: a colon plus five bytes (count, two address
        // bytes, type, checksum) as hex pairs.
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0) {
            return fail("not a record");
        }
        std::vector<uint8_t> bytes;
        for (size_t k = 1; k + 1 < line.size(); k += 2) {
            const int hi = hexValue(line[k]);
            const int lo = hexValue(line[k + 1]);
            if (hi < 0 || lo < 0) {
                return fail("not hexadecimal");
            }
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        // bytes[0] is the data count; the record adds 4 header bytes and 1 checksum byte. For
        // example, ":00000001FF" decodes to 5 bytes, which is 0 + 5.
        if (bytes.size() != static_cast<size_t>(bytes[0]) + 5) {
            return fail("wrong length");
        }
        uint8_t sum = 0;
        for (uint8_t b : bytes) {
            sum = static_cast<uint8_t>(sum + b);
        }
        // All bytes including the checksum must sum to 0 mod 256. For example, 00+00+00+01+FF =
        // 0x100.
        if (sum != 0) {
            return fail("bad checksum");
        }
        const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        const uint8_t type = bytes[3];
        const uint8_t* data = bytes.data() + 4;
        switch (type) {
        case 0x00:
            for (size_t k = 0; k < bytes[0]; ++k) {
                // offset + k wraps inside the 64 KB segment rather than carrying into the base.
                out[base + ((offset + k) & 0xFFFF)] = data[k];
            }
            break;
        case 0x01:
            *image = std::move(out);
            return true;
        case 0x02:
        case 0x04:
            if (bytes[0] != 2) {
                return fail("address record of a wrong length");
            }
            base = static_cast<uint32_t>(data[0] << 8 | data[1]);
            // Type 02 gives a segment address times 16, type 04 the upper 16 bits. For example, 04
            // with data 00 01 sets base 0x10000.
            base = type == 0x02 ? base * 16 : base << 16;
            break;
        default:
            break;   // start addresses (03, 05) carry nothing for the image
        }
    }
    // The error then names the line after the last one read.
    ++lineNumber;
    return fail("no end record");
}

std::string FormatIntelHex(const std::map<uint32_t, uint8_t>& image) {
    std::string out;
    char buf[80];
    auto record = [&](uint32_t address, uint8_t type, const std::vector<uint8_t>& data) {
        // The checksum is the two's complement of the sum of count, address bytes, type and data.
        // For the end record the sum is 1, giving FF.
        uint32_t sum = static_cast<uint32_t>(data.size()) + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
        std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF,
                      static_cast<unsigned>(type));
        out += buf;
        for (uint8_t b : data) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
            sum += b;
        }
        std::snprintf(buf, sizeof buf, "%02X\n", static_cast<unsigned>((0x100 - (sum & 0xFF)) & 0xFF));
        out += buf;
    };
    uint32_t upper = 0;
    auto it = image.begin();
    while (it != image.end()) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        uint32_t next = start;
        // A record holds up to 16 contiguous bytes and never crosses a 64 KB boundary.
        while (it != image.end() && it->first == next && data.size() < 16 &&
               (next >> 16) == (start >> 16)) {
            data.push_back(it->second);
            ++next;
            ++it;
        }
        // upper starts at 0, so no type-04 record is written before addresses below 64 KB.
        if ((start >> 16) != upper) {
            upper = start >> 16;
            record(0, 0x04, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)});
        }
        record(start & 0xFFFF, 0x00, data);
    }
    record(0, 0x01, {});
    return out;
}

}  // namespace kivemu
