/*
 * Builds the image the sweep programs into a part, writes it as Intel HEX, reads a HEX file back
 * and compares a file or an emulated part with the image. MakeImage picks one builder per family,
 * which fills areas through Builder. The random generator is seeded from the device name. The
 * areas are then sorted by HEX address. HexText walks those areas in order, and HexBytes::Parse
 * turns a saved file into sparse 64 KB pages. FileDifferences and TargetDifferences both go
 * through Compare, which checks each cell only in its kept bits, reading the part through
 * TargetCell.
 */
#include "sweep_image.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include "target_serial_flash.h"

namespace sweep {

namespace {

using kivemu::Memory;

// Used only by Pic24, for parts whose configuration the model knows neither as registers nor as
// flash words: the last ten words of flash are taken as configuration.
constexpr uint32_t kEndConfigWords = 10;

// FNV-1a of the name: the same pattern for a device on every machine.
uint32_t Seed(const char* name) {
    // The 32-bit FNV offset basis; each byte is XORed in and then multiplied by the FNV prime.
    // With mt19937's fixed algorithm, the same name always gives the same pattern.
    uint32_t h = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}

// Builds areas cell by cell; a run of cells ends where a cell is left out.
class Builder {
public:
    explicit Builder(Image& image) : image_(image) {}

    // Starts a new area; cells are then added in HEX order.
    void Begin(const char* name, Memory memory, uint32_t hexFirst, uint32_t firstIndex, uint8_t cellBytes) {
        // Cell and Held append to areas.back(), so Begin must come first. The new area starts with
        // empty kept and bytes.
        image_.areas.push_back({name, memory, hexFirst, firstIndex, cellBytes, {}, {}});
    }
    // A pattern cell: only the bits the part keeps are set.
    void Cell(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& kept) { Add(bytes, kept, true); }
    // A cell as the part holds it, every bit as it is.
    void Held(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& kept) { Add(bytes, kept, false); }
    // Drops a trailing area that got no cells.
    void End() {
        // Only an empty last area is dropped, so a Begin with zero cells (for example a part with
        // no EEPROM) leaves no area behind.
        if (!image_.areas.empty() && image_.areas.back().bytes.empty()) image_.areas.pop_back();
    }

private:
    // Reads cellBytes entries from both vectors, so each must hold at least that many. With mask,
    // pattern bits outside kept become 0: an EEPROM byte 0xA7 as {A7,00} with kept {FF,00} stays
    // {A7,00}, but {A7,5C} would become {A7,00}.
    void Add(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& kept, bool mask) {
        Area& a = image_.areas.back();
        for (size_t k = 0; k < a.cellBytes; ++k) {
            a.kept.push_back(kept[k]);
            a.bytes.push_back(mask ? static_cast<uint8_t>(bytes[k] & kept[k]) : bytes[k]);
        }
    }

    Image& image_;
};

// Little-endian, truncated to `bytes`: Le(0x1234, 2) gives {34,12}, and Le(0xABCDEF, 4) gives
// {EF,CD,AB,00}.
std::vector<uint8_t> Le(uint32_t value, uint8_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (uint8_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(value >> (8 * k));
    return out;
}

uint16_t Peek16(const kivemu::TargetMemory& t, Memory memory, uint32_t index) {
    uint16_t v = 0;
    t.Peek(memory, index, &v);
    return v;
}

// Word cells of two HEX bytes, at HEX address twice the word address. Kept is the blank word, so
// only its bits are compared: a blank of 0x3FFF keeps {FF,3F}, which is 14 bits.
void Midrange(const kivemu::DeviceModel& m, const kivemu::TargetMemory& fresh, std::mt19937& random, Builder& b) {
    const uint16_t blank = m.BlankWord();
    const std::vector<uint8_t> word = Le(blank, 2);
    const int64_t calibration = fresh.CalibrationWordAddress();
    b.Begin("program", Memory::Program, 0, 0, 2);
    for (uint32_t i = 0; i < m.pmWords; ++i) {
        // The factory calibration is the part's own: the image keeps it.
        const uint16_t v = static_cast<int64_t>(i) == calibration ? Peek16(fresh, Memory::Program, i)
                                                                  : static_cast<uint16_t>(random());
        b.Cell(Le(v, 2), word);
    }
    b.End();
    b.Begin("ID", Memory::Id, m.idAddress * 2, 0, 2);
    for (uint32_t i = 0; i < m.idWords; ++i) b.Cell(Le(static_cast<uint16_t>(random()), 2), word);
    b.End();
    b.Begin("EEPROM", Memory::Data, m.eepromAddress * 2, 0, 2);
    // Each EEPROM byte takes a whole HEX word whose high byte is not kept.
    for (uint32_t i = 0; i < m.eepromBytes; ++i) b.Cell(Le(static_cast<uint8_t>(random()), 2), {0xFF, 0x00});
    b.End();
    // The configuration as a fresh part holds it; compared in its implemented bits.
    for (uint32_t i = 0; i < m.configWords; ++i) {
        // An index beyond kMaxConfigWords reads as mask 0 and is skipped. Each word gets its own
        // area with firstIndex i, so TargetCell reads configuration index i.
        const uint16_t mask = i < kivemu::kMaxConfigWords ? m.configMask[i] : 0;
        if (mask == 0) continue;
        b.Begin("configuration", Memory::Config, (m.configAddress + i) * 2, i, 2);
        b.Held(Le(Peek16(fresh, Memory::Config, i), 2), Le(mask, 2));
        b.End();
    }
}

// Byte cells at their byte address. When the configuration lies below the ID address it sits in
// program flash, so the program area stops at configAddress.
void Pic18(const kivemu::Pic18Model& p, std::mt19937& random, Builder& b) {
    const bool flashConfig = p.configAddress < kivemu::kPic18IdAddress;
    const uint32_t programBytes = flashConfig ? p.configAddress : p.pmBytes;
    b.Begin("program", Memory::Program, 0, 0, 1);
    for (uint32_t i = 0; i < programBytes; ++i) b.Cell({static_cast<uint8_t>(random())}, {0xFF});
    b.End();
    b.Begin("ID", Memory::Id, kivemu::kPic18IdAddress, 0, 1);
    for (uint32_t i = 0; i < p.idBytes; ++i) b.Cell({static_cast<uint8_t>(random())}, {0xFF});
    b.End();
    b.Begin("EEPROM", Memory::Data, kivemu::kPic18EepromAddress, 0, 1);
    for (uint32_t i = 0; i < p.eepromBytes; ++i) b.Cell({static_cast<uint8_t>(random())}, {0xFF});
    b.End();
    // The data sheet's unprogrammed values; a byte with no implemented bit
    // is no part of the layout. Kept in flash (J parts) or in their own cells.
    for (int i = 0; i < p.configBytes && i < kivemu::kPic18MaxConfigBytes; ++i) {
        const uint8_t mask = p.configMask[i];
        if (mask == 0) continue;
        const uint32_t hex = flashConfig ? p.configAddress + static_cast<uint32_t>(i)
                                         : kivemu::kPic18ConfigAddress + static_cast<uint32_t>(i);
        // In flash, the configuration cell's index is its byte address in program memory; in
        // cells, it is the byte's number i.
        if (flashConfig) b.Begin("configuration", Memory::Program, hex, hex, 1);
        else b.Begin("configuration", Memory::Config, hex, static_cast<uint32_t>(i), 1);
        // In flash every bit is held as written; in the cells the
        // unimplemented ones read 0.
        if (flashConfig) b.Held({p.configErased[i]}, {mask});
        else b.Cell({p.configErased[i]}, {mask});
        b.End();
    }
}

// Four HEX bytes per program word. With flashConfigWords 0 and no registers on a 1000-word part,
// the configuration runs over words 990..999 (HEX 3960 on), and no program area follows it. With
// registers but no flash words, first and end both equal pmWords, so the loop never switches
// areas.
void Pic24(const kivemu::Pic24Model& q, const kivemu::TargetMemory& fresh, std::mt19937& random, Builder& b) {
    const kivemu::Pic24Target& part = *fresh.Pic24();
    // A part with neither configuration registers nor configuration words
    // known to the model (dsPIC33E, PIC24E, PIC24FJ GA6/GB6: the dsPIC33E/
    // PIC24E table of the facts) keeps its configuration in the last words
    // of flash: the table's last user address lies ten words before the end.
    const uint32_t endWords = q.configRegisters == 0 && q.flashConfigWords == 0 ? kEndConfigWords : 0;
    const uint32_t flashConfigFirst = q.flashConfigWords != 0 ? q.configAddress / 2 : q.pmWords - endWords;
    const uint32_t flashConfigEnd = std::min(q.pmWords, flashConfigFirst + std::max(endWords, uint32_t{q.flashConfigWords}));
    // Program words: device address = 2 x word, HEX byte = 2 x device address,
    // four bytes a word with the phantom byte 0.
    b.Begin("program", Memory::Program, 0, 0, 4);
    for (uint32_t i = 0; i < q.pmWords; ++i) {
        // End drops the program area here if it got no cells (configuration from word 0).
        if (i == flashConfigFirst) {
            // Configuration words in the last words of flash: their bits
            // 23-16 are not implemented.
            b.End();
            b.Begin("configuration", Memory::Program, i * 4, i, 4);
        } else if (i == flashConfigEnd && flashConfigEnd > flashConfigFirst) {
            b.End();
            b.Begin("program", Memory::Program, i * 4, i, 4);
        }
        if (i >= flashConfigFirst && i < flashConfigEnd) {
            // As a fresh part holds them; where the model knows them, their
            // bits 23-16 are not implemented.
            uint32_t v = 0;
            part.Peek(Memory::Program, i, &v);
            // The end-of-flash words keep bits 23-16; words the model knows keep only their low 16
            // bits.
            if (endWords != 0) b.Held(Le(v, 4), {0xFF, 0xFF, 0xFF, 0x00});
            else b.Held(Le(v, 4), {0xFF, 0xFF, 0x00, 0x00});
        } else {
            // The pattern is cut to 24 bits, so the phantom byte is written as 0 and is not
            // compared.
            b.Cell(Le(static_cast<uint32_t>(random()) & 0xFFFFFF, 4), {0xFF, 0xFF, 0xFF, 0x00});
        }
    }
    b.End();
    for (uint32_t i = 0; i < q.configRegisters; ++i) {
        const uint16_t mask = i < kivemu::kPic24MaxConfigRegisters ? q.configMask[i] : 0;
        if (mask == 0) continue;
        uint32_t v = 0;
        part.Peek(Memory::Config, i, &v);
        // Each register spans two device addresses: with configAddress 0xF80000, register 1 lands
        // at HEX (0xF80002) × 2 = 0x1F00004. Only the low two bytes are kept, as mask.
        b.Begin("configuration", Memory::Config, (q.configAddress + 2 * i) * 2, i, 4);
        b.Held(Le(v, 4), {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), 0x00, 0x00});
        b.End();
    }
    b.Begin("ID", Memory::Id, q.idAddress * 2, 0, 4);
    for (uint32_t i = 0; i < q.idRegisters; ++i) b.Cell(Le(static_cast<uint8_t>(random()), 4), {0xFF, 0x00, 0x00, 0x00});
    b.End();
    // Data EEPROM: a 16-bit word every two device addresses.
    b.Begin("EEPROM", Memory::Data, q.eepromAddress * 2, 0, 4);
    // i + 1 < eepromBytes drops an odd last byte: 1024 bytes give 512 word cells.
    for (uint32_t i = 0; i + 1 < q.eepromBytes; i += 2)
        b.Cell(Le(static_cast<uint16_t>(random()), 4), {0xFF, 0xFF, 0x00, 0x00});
    b.End();
}

// Main flash, then boot flash, both in the Program memory. Boot word i sits at index bootFirst +
// i, after the main flash words. Areas restart at boot word 0, at configFirst and at configEnd,
// splitting boot, configuration and boot again. No second boot area starts when the configuration
// words end the boot flash.
void Pic32(const kivemu::Pic32Model& r, const kivemu::TargetMemory& fresh, std::mt19937& random, Builder& b) {
    const kivemu::Pic32Target& part = *fresh.Pic32();
    const std::vector<uint8_t> all{0xFF, 0xFF, 0xFF, 0xFF};
    b.Begin("program", Memory::Program, kivemu::kPic32FlashAddress, 0, 4);
    for (uint32_t i = 0; i < r.flashBytes / 4; ++i) b.Cell(Le(static_cast<uint32_t>(random()), 4), all);
    b.End();
    // Boot flash, with the configuration words (DEVCFG3..DEVCFG0) inside it.
    const uint32_t bootFirst = r.flashBytes / 4;
    const uint32_t configFirst = r.configOffset / 4, configEnd = configFirst + 4;
    for (uint32_t i = 0; i < r.bootBytes / 4; ++i) {
        const bool config = i >= configFirst && i < configEnd;
        if (i == 0 || i == configFirst || i == configEnd) {
            b.End();
            b.Begin(config ? "configuration" : "boot", Memory::Program, kivemu::kPic32BootAddress + 4 * i,
                    bootFirst + i, 4);
        }
        // A random value is drawn even for words then read from the part, so later words keep the
        // same pattern whichever words are configuration.
        uint32_t v = static_cast<uint32_t>(random());
        // The word with the code-protect bit, where it is not one of the
        // configuration words (DEVCP0 on PIC32MZ), stays as the erase left
        // it, or the part would be protected after programming.
        const bool protect = r.cpMask != 0 && i == r.cpOffset / 4;
        if (config || protect) part.Peek(Memory::Program, bootFirst + i, &v);
        b.Cell(Le(v, 4), all);
    }
    b.End();
}

// Serial memories: one byte per cell, from HEX address 0, every bit kept.
void Bytes(uint32_t count, std::mt19937& random, Builder& b) {
    b.Begin("program", Memory::Program, 0, 0, 1);
    for (uint32_t i = 0; i < count; ++i) b.Cell({static_cast<uint8_t>(random())}, {0xFF});
    b.End();
}

}  // namespace

Image MakeImage(const kivemu::DeviceModel& model, const kivemu::TargetMemory& fresh) {
    Image image;
    Builder b(image);
    std::mt19937 random(Seed(model.name));
    switch (model.family) {
        case kivemu::Family::Midrange: Midrange(model, fresh, random, b); break;
        case kivemu::Family::Pic18: Pic18(*kivemu::Pic18Of(model), random, b); break;
        case kivemu::Family::Pic24: Pic24(*kivemu::Pic24Of(model), fresh, random, b); break;
        case kivemu::Family::Pic32: Pic32(*kivemu::Pic32Of(model), fresh, random, b); break;
        case kivemu::Family::SerialEeprom: Bytes(kivemu::SerialEepromOf(model)->bytes, random, b); break;
        case kivemu::Family::SerialFlash: Bytes(kivemu::SerialFlashOf(model)->bytes, random, b); break;
    }
    // The builders do not emit areas in address order (Pic24 adds high configuration registers
    // before ID). Sorting makes HexText's addresses and the difference text ascend.
    std::sort(image.areas.begin(), image.areas.end(),
              [](const Area& x, const Area& y) { return x.hexFirst < y.hexFirst; });
    return image;
}

// upper starts at 0, so an image wholly below 64 KB gets no type-04 record. The checksum is the
// two's complement of the byte sum: the end record sums to 1, giving FF. A 16-byte record takes 43
// characters plus newline, within line.
std::string HexText(const Image& image) {
    std::string text;
    uint32_t upper = 0;
    char line[64];
    auto record = [&](uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
        int sum = static_cast<int>(n) + (address >> 8) + (address & 0xFF) + type;
        int at = std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(n), address, type);
        for (size_t k = 0; k < n; ++k) {
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X", data[k]);
            sum += data[k];
        }
        std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X\n", (-sum) & 0xFF);
        text += line;
    };
    for (const Area& a : image.areas) {
        size_t k = 0;
        while (k < a.bytes.size()) {
            const uint32_t address = a.hexFirst + static_cast<uint32_t>(k);
            if ((address >> 16) != upper) {
                upper = address >> 16;
                const uint8_t u[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
                record(0x04, 0, u, 2);
            }
            // 16 bytes at most, none across a 64 KB boundary.
            const size_t room = 0x10000 - (address & 0xFFFF);
            const size_t n = std::min({size_t{16}, a.bytes.size() - k, room});
            record(0x00, static_cast<uint16_t>(address), a.bytes.data() + k, n);
            k += n;
        }
    }
    text += ":00000001FF\n";
    return text;
}

// A record needs an odd length of at least 11: the colon plus count, two address bytes, type and
// checksum. Parsing stops at the first end record, ignoring anything after it. Type 02 sets a
// segment base (× 16) and type 04 a linear one (× 65536); other types are skipped.
bool HexBytes::Parse(const std::string& text, std::string* error) {
    pages_.clear();
    std::istringstream in(text);
    std::string line;
    uint32_t upper = 0;
    int number = 0;
    auto fail = [&](const char* why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 != 1) return fail("not a record");
        std::vector<uint8_t> bytes;
        for (size_t k = 1; k + 1 < line.size(); k += 2) {
            unsigned v = 0;
            if (std::sscanf(line.c_str() + k, "%2x", &v) != 1) return fail("not hexadecimal");
            bytes.push_back(static_cast<uint8_t>(v));
        }
        const size_t n = bytes[0];
        if (bytes.size() != n + 5) return fail("length does not match");
        uint8_t sum = 0;
        for (uint8_t v : bytes) sum = static_cast<uint8_t>(sum + v);
        // The count, address, type, data and checksum bytes together sum to 0 modulo 256 in a good
        // record.
        if (sum != 0) return fail("bad checksum");
        const uint32_t address = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        switch (bytes[3]) {
            case 0x00:
                for (size_t k = 0; k < n; ++k) {
                    const uint32_t at = upper + address + static_cast<uint32_t>(k);
                    std::vector<int16_t>& page = pages_[at >> 16];
                    // A page is made on its first byte with every entry -1, and a later byte at
                    // the same address overwrites an earlier one.
                    if (page.empty()) page.assign(0x10000, -1);
                    page[at & 0xFFFF] = bytes[4 + k];
                }
                break;
            case 0x01: return true;
            case 0x02: upper = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]) << 4; break;
            case 0x04: upper = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]) << 16; break;
            default: break;
        }
    }
    return fail("no end record");
}

int HexBytes::At(uint32_t address) const {
    const auto it = pages_.find(address >> 16);
    return it == pages_.end() ? -1 : it->second[address & 0xFFFF];
}

// The cell's index is firstIndex + cell. Pic24 EEPROM is read as two bytes at 2 × index and 2 ×
// index + 1 and joined low first. Le then truncates to cellBytes, so a PIC18 byte cell keeps only
// the low byte of the 16-bit peek.
std::vector<uint8_t> TargetCell(const kivemu::TargetMemory& target, const Area& area, uint32_t cell) {
    const uint32_t index = area.firstIndex + cell;
    uint32_t v = 0;
    switch (target.FamilyOf()) {
        case kivemu::Family::Pic24:
            if (area.memory == Memory::Data) {
                uint32_t lo = 0, hi = 0;
                target.Pic24()->Peek(Memory::Data, 2 * index, &lo);
                target.Pic24()->Peek(Memory::Data, 2 * index + 1, &hi);
                v = lo | hi << 8;
            } else {
                target.Pic24()->Peek(area.memory, index, &v);
            }
            break;
        case kivemu::Family::Pic32: target.Pic32()->Peek(area.memory, index, &v); break;
        default: v = Peek16(target, area.memory, index); break;
    }
    return Le(v, area.cellBytes);
}

namespace {

template <class Byte>
std::string Compare(const Image& image, Byte byteAt, int show) {
    std::ostringstream out;
    int shown = 0;
    size_t wrong = 0;
    for (const Area& a : image.areas) {
        for (uint32_t c = 0; c < a.Cells(); ++c) {
            const size_t first = size_t{c} * a.cellBytes;
            const std::vector<int> actual = byteAt(a, c);
            bool same = true;
            for (size_t k = 0; k < a.cellBytes; ++k) {
                const int have = actual[k];
                if (have < 0 || ((have ^ a.bytes[first + k]) & a.kept[first + k]) != 0) same = false;
            }
            if (same) continue;
            if (++wrong > static_cast<size_t>(show)) continue;
            char text[160];
            int at = std::snprintf(text, sizeof text, "%s at 0x%X: want", a.name.c_str(),
                                   a.hexFirst + static_cast<uint32_t>(first));
            for (size_t k = 0; k < a.cellBytes; ++k)
                at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " %02X", a.bytes[first + k]);
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), ", have");
            for (size_t k = 0; k < a.cellBytes; ++k) {
                if (actual[k] < 0) at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " --");
                else at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " %02X", actual[k]);
            }
            out << (shown++ ? "; " : "") << text;
        }
    }
    if (wrong > static_cast<size_t>(show)) out << "; " << wrong << " cells differ";
    return out.str();
}

}  // namespace

std::string FileDifferences(const Image& image, const HexBytes& file, int show) {
    return Compare(
        image,
        [&](const Area& a, uint32_t c) {
            std::vector<int> bytes(a.cellBytes);
            for (size_t k = 0; k < a.cellBytes; ++k)
                bytes[k] = file.At(a.hexFirst + c * a.cellBytes + static_cast<uint32_t>(k));
            return bytes;
        },
        show);
}

std::string TargetDifferences(const Image& image, const kivemu::TargetMemory& target, int show) {
    return Compare(
        image,
        [&](const Area& a, uint32_t c) {
            const std::vector<uint8_t> cell = TargetCell(target, a, c);
            return std::vector<int>(cell.begin(), cell.end());
        },
        show);
}

}  // namespace sweep
