// Conformance of every configuration layout of every family: one HEX file per
// device (tests/data/conformance, written by gpasm or in the toolchains'
// layout, with a realistic configuration), driven through the library's
// exports over a pseudo-terminal to the emulated part:
//   blank check of a fresh part, program (the part then holds the file and
//   is erased elsewhere), verify, read (the saved read image holds the file
//   and erased values elsewhere), verify of a part that was loaded with the
//   file elsewhere, one changed bit in each area (verify gives 7 and the
//   report names the area and the address), erase then blank check.
// Each device's results make one row of the table printed at the end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "programming_voltages.h"
#include "kiv_api.h"
#include "target_memory.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Image = std::map<uint32_t, uint8_t>;

constexpr int kCom = 16;  // COM17: KIV_COM17 names the emulator's line
constexpr uint32_t kAllMemories = 0x1F;
enum Action { kProgram = 1, kVerify = 2, kRead = 3, kBlankCheck = 4 };

enum class Area { Program, Id, Data, Config };

// A stretch of the HEX layout: what an erased cell holds there and which
// bits the part keeps (both repeat with the cell: two bytes a midrange word,
// four a 24-bit word), and whether cells the file does not name must read
// erased there.
struct Region {
    Area area;
    uint32_t first, last;  // HEX byte addresses, both included
    std::vector<uint8_t> erased;
    std::vector<uint8_t> kept;
    bool erasedElsewhere = true;
};

// One bit changed in the part, and the addresses by which a report may name
// it (the data sheet's address of the location, or its offset in its area).
struct Flip {
    Area area;
    uint32_t byteAddress;  // HEX layout
    uint8_t bit;
    std::vector<uint32_t> names;
};

struct Device {
    const char* name;    // the emulator's device and the row of the table
    uint32_t number;     // device number of the built-in table
    const char* hex;     // tests/data/conformance/...
    std::vector<Region> regions;
    std::vector<Flip> flips;
};

void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

// Erased cells and kept bits by cell layout.
const std::vector<uint8_t> k14Erased{0xFF, 0x3F}, k14Kept{0xFF, 0x3F};
const std::vector<uint8_t> kByteEeErased{0xFF, 0x00}, kByteEeKept{0xFF, 0x00};
const std::vector<uint8_t> kFF{0xFF};
const std::vector<uint8_t> kPic24Erased{0xFF, 0xFF, 0xFF, 0x00}, kPic24Kept{0xFF, 0xFF, 0xFF, 0xFF};
const std::vector<uint8_t> kPic24EeErased{0xFF, 0xFF, 0x00, 0x00}, kWord16Kept{0xFF, 0xFF, 0x00, 0x00};
const std::vector<uint8_t> kByteRegKept{0xFF, 0x00, 0x00, 0x00};

Region Pm(uint32_t first, uint32_t last, const std::vector<uint8_t>& erased, const std::vector<uint8_t>& kept) {
    return {Area::Program, first, last, erased, kept};
}
Region Id(uint32_t first, uint32_t last, const std::vector<uint8_t>& erased, const std::vector<uint8_t>& kept) {
    return {Area::Id, first, last, erased, kept};
}
Region Ee(uint32_t first, uint32_t last, const std::vector<uint8_t>& erased, const std::vector<uint8_t>& kept) {
    return {Area::Data, first, last, erased, kept};
}
// Configuration registers the file does not name keep their own defaults,
// not the erased value: no check there.
Region Cfg(uint32_t first, uint32_t last, const std::vector<uint8_t>& kept) {
    return {Area::Config, first, last, kFF, kept, false};
}

// Byte-wide configuration registers, one a 4-byte cell: each keeps the bits
// its data sheet implements (the masks of the PICkit 2 part list,
// pk2-parts.json); the others read 0.
std::vector<uint8_t> RegistersKept(const std::vector<uint8_t>& masks) {
    std::vector<uint8_t> kept;
    for (uint8_t m : masks) kept.insert(kept.end(), {m, 0x00, 0x00, 0x00});
    return kept;
}

// Midrange: word address x 2 (DS39582, DS30487: program memory, ID
// locations 0x2000-0x2003, configuration 0x2007(-0x2008), EEPROM at 0x2100 in
// the HEX file, one byte a word).
const Device kPic16F877A{"PIC16F877A", 392, "pic16f877a.hex",
                         {Pm(0x0000, 0x3FFF, k14Erased, k14Kept), Id(0x4000, 0x4007, k14Erased, k14Kept),
                          Cfg(0x400E, 0x400F, k14Kept), Ee(0x4200, 0x43FF, kByteEeErased, kByteEeKept)},
                         {{Area::Program, 0x1FF8 * 2, 0, {0x1FF8}},
                          {Area::Id, 0x2001 * 2, 0, {0x2001, 0x1}},
                          {Area::Data, 0x4200 + 0x0A * 2, 0, {0x210A, 0x0A}},
                          {Area::Config, 0x2007 * 2, 0, {0x2007}}}};
const Device kPic16F88{"PIC16F88", 371, "pic16f88.hex",
                       {Pm(0x0000, 0x1FFF, k14Erased, k14Kept), Id(0x4000, 0x4007, k14Erased, k14Kept),
                        Cfg(0x400E, 0x4011, k14Kept), Ee(0x4200, 0x43FF, kByteEeErased, kByteEeKept)},
                       {{Area::Program, 0x0FF0 * 2, 0, {0x0FF0}},
                        {Area::Id, 0x2003 * 2, 0, {0x2003, 0x3}},
                        {Area::Data, 0x4200 + 0x03 * 2, 0, {0x2103, 0x03}},
                        {Area::Config, 0x2008 * 2, 0, {0x2008}}}};

// PIC18: byte addresses (DS39564, DS40001412: ID 0x200000-0x200007,
// configuration 0x300000-0x30000D, EEPROM at 0xF00000 in the HEX file).
const Device kPic18F452{"PIC18F452", 445, "pic18f452.hex",
                        {Pm(0x0000, 0x7FFF, kFF, kFF), Id(0x200000, 0x200007, kFF, kFF),
                         Cfg(0x300000, 0x30000D, kFF), Ee(0xF00000, 0xF000FF, kFF, kFF)},
                        {{Area::Program, 0x7FF2, 0, {0x7FF2}},
                         {Area::Id, 0x200002, 0, {0x200002, 0x2}},
                         {Area::Data, 0xF000FA, 0, {0xF000FA, 0xFA}},
                         {Area::Config, 0x300003, 1, {0x300003, 0x300002}}}};
const Device kPic18F45K22{"PIC18F45K22", 1147, "pic18f45k22.hex",
                          {Pm(0x0000, 0x7FFF, kFF, kFF), Id(0x200000, 0x200007, kFF, kFF),
                           Cfg(0x300000, 0x30000D, kFF), Ee(0xF00000, 0xF000FF, kFF, kFF)},
                          {{Area::Program, 0x7FE0, 0, {0x7FE0}},
                           {Area::Id, 0x200002, 0, {0x200002, 0x2}},
                           {Area::Data, 0xF000FC, 0, {0xF000FC, 0xFC}},
                           {Area::Config, 0x300003, 2, {0x300003, 0x300002}}}};
// A J part: the configuration words are the last eight bytes of program
// memory (DS39762: 0x1FFF8-0x1FFFF); no ID locations, no EEPROM.
const Device kPic18F67J60{"PIC18F67J60", 546, "pic18f67j60.hex",
                          {Pm(0x0000, 0x1FFF7, kFF, kFF), Cfg(0x1FFF8, 0x1FFFF, kFF)},
                          {{Area::Program, 0x1FFE0, 0, {0x1FFE0}},
                           {Area::Config, 0x1FFFB, 0, {0x1FFFB, 0x1FFFA}}}};

// 24-bit parts: byte address = device address x 2, four bytes a word.
// dsPIC30F: configuration words of 16 bits; EEPROM words of 16 bits.
const Device kDsPic30F2010{"dsPIC30F2010", 791, "dspic30f2010.hex",
                           {Pm(0x0000, 0x3FFF, kPic24Erased, kPic24Kept),
                            Cfg(0x1F00000, 0x1F0001B, kWord16Kept),
                            Ee(0xFFF800, 0xFFFFFF, kPic24EeErased, kWord16Kept)},
                           {{Area::Program, 0x1FFE * 2, 0, {0x1FFE}},
                            {Area::Data, 0x7FFFFE * 2, 0, {0x7FFFFE, 0x3FE}},
                            {Area::Config, 0xF80002 * 2, 0, {0xF80002}}}};
// One byte a configuration register (dsPIC33F, PIC24H, PIC24F K-series).
const Device kDsPic33FJ128GP802{"dsPIC33FJ128GP802", 887, "dspic33fj128gp802.hex",
                                {Pm(0x0000, 0x2AFFF, kPic24Erased, kPic24Kept),
                                 Cfg(0x1F00000, 0x1F0001F,
                                     RegistersKept({0xCF, 0xCF, 0x07, 0x87, 0xE7, 0xDF, 0xF7, 0xC3})),
                                 Id(0x1F00020, 0x1F0002F, kPic24Erased, kByteRegKept)},
                                {{Area::Program, 0x157FE * 2, 0, {0x157FE}},
                                 {Area::Id, 0xF80012 * 2, 0, {0xF80012}},
                                 {Area::Config, 0xF8000A * 2, 0, {0xF8000A}}}};
const Device kPic24HJ32GP202{"PIC24HJ32GP202", 779, "pic24hj32gp202.hex",
                             {Pm(0x0000, 0xAFFF, kPic24Erased, kPic24Kept),
                              Cfg(0x1F00000, 0x1F0001F, RegistersKept({0x0F, 0x00, 0x07, 0x87, 0xE7, 0xDF, 0xF7, 0xC3})),
                              Id(0x1F00020, 0x1F0002F, kPic24Erased, kByteRegKept)},
                             {{Area::Program, 0x57FE * 2, 0, {0x57FE}},
                              {Area::Id, 0xF80016 * 2, 0, {0xF80016}},
                              {Area::Config, 0xF8000A * 2, 0, {0xF8000A}}}};
const Device kPic24F16KA102{"PIC24F16KA102", 659, "pic24f16ka102.hex",
                            {Pm(0x0000, 0x57FF, kPic24Erased, kPic24Kept),
                             Cfg(0x1F00000, 0x1F00023,
                                 RegistersKept({0x0F, 0x00, 0x03, 0x87, 0xFF, 0xDF, 0xFB, 0xC3, 0xFF})),
                             Ee(0xFFFC00, 0xFFFFFF, kPic24EeErased, kWord16Kept)},
                            {{Area::Program, 0x2BFE * 2, 0, {0x2BFE}},
                             {Area::Data, 0x7FFFFE * 2, 0, {0x7FFFFE, 0x1FE}},
                             {Area::Config, 0xF8000A * 2, 0, {0xF8000A}}}};
// Configuration words in the last words of program memory: their upper
// byte is not implemented (PIC24FJ: 16-bit words; dsPIC33E/PIC24E: the
// register's byte).
const Device kPic24FJ64GA002{"PIC24FJ64GA002", 745, "pic24fj64ga002.hex",
                             {Pm(0x0000, 0x157F7, kPic24Erased, kPic24Kept), Cfg(0x157F8, 0x157FF, kWord16Kept)},
                             {{Area::Program, 0xABFA * 2, 0, {0xABFA}},
                              {Area::Config, 0xABFE * 2, 0, {0xABFE}}}};
const Device kDsPic33EP64MC202{"dsPIC33EP64MC202", 868, "dspic33ep64mc202.hex",
                               {Pm(0x0000, 0x15FD7, kPic24Erased, kPic24Kept), Cfg(0x15FD8, 0x15FFF, kByteRegKept)},
                               {{Area::Program, 0xAFEA * 2, 0, {0xAFEA}},
                                {Area::Config, 0xAFF4 * 2, 0, {0xAFF4}}}};
const Device kPic24EP64MC202{"PIC24EP64MC202", 650, "pic24ep64mc202.hex",
                             {Pm(0x0000, 0x15FD7, kPic24Erased, kPic24Kept), Cfg(0x15FD8, 0x15FFF, kByteRegKept)},
                             {{Area::Program, 0xAFEA * 2, 0, {0xAFEA}},
                              {Area::Config, 0xAFF4 * 2, 0, {0xAFF4}}}};

// PIC32MX: physical byte addresses (program flash 0x1D000000, 128 KB; boot
// flash 0x1FC00000, 3 KB, DEVCFG3..DEVCFG0 in its last 16 bytes).
const Device kPic32MX250F128B{"PIC32MX250F128B", 991, "pic32mx250f128b.hex",
                              {Pm(0x1D000000, 0x1D01FFFF, kFF, kFF), Pm(0x1FC00000, 0x1FC00BEF, kFF, kFF),
                               Cfg(0x1FC00BF0, 0x1FC00BFF, kFF)},
                              {{Area::Program, 0x1D01FFF0, 0, {0x1D01FFF0}},
                               {Area::Config, 0x1FC00BFA, 0, {0x1FC00BF8, 0x1FC00BFA, 0xBFC00BF8}}}};

// Byte memories.
const Device k24LC256{"24LC256", 1135, "24lc256.hex", {Pm(0x0000, 0x7FFF, kFF, kFF)},
                      {{Area::Program, 0x7F10, 0, {0x7F10}}}};
const Device kAt45Db081{"INT_AT45DB081", 1166, "at45db081.hex", {Pm(0x00000, 0xFFFFF, kFF, kFF)},
                        {{Area::Program, 0xFFC10, 0, {0xFFC10}}}};
// An encoder: twelve 16-bit words (DS21143); word 9 is the seed's upper half.
// Words 0-3 hold the key the programmer derives from its manufacturer's key
// (normal learning), not the file's: no comparison there.
const Device kHcs301{"HCS301", 1081, "hcs301.hex",
                     {Pm(0x00, 0x07, {0x00}, {0x00}), Pm(0x08, 0x17, {0x00}, {0xFF})},
                     {{Area::Program, 9 * 2, 0, {0x9, 0x12}}}};

const char* AreaName(Area area) {
    switch (area) {
        case Area::Program: return "program";
        case Area::Id: return "ID";
        case Area::Data: return "EEPROM";
        case Area::Config: return "config";
    }
    return "";
}

// Words a report may use for an area.
std::vector<std::string> AreaWords(Area area) {
    switch (area) {
        case Area::Program: return {"program"};
        case Area::Id: return {"id location", "id word", "user id", "id "};
        case Area::Data: return {"data memory", "eeprom"};
        case Area::Config: return {"configuration", "config"};
    }
    return {};
}

// ---- the table ----------------------------------------------------------

const char* const kSteps[] = {"blank", "program", "verify", "read", "loaded", "flip PM",
                              "flip ID", "flip EE", "flip CFG", "erase+blank"};

std::map<std::string, std::map<std::string, std::string>>& Table() {
    static std::map<std::string, std::map<std::string, std::string>> table;
    return table;
}

class PrintTable : public ::testing::Environment {
public:
    void TearDown() override {
        if (Table().empty()) return;
        std::ostringstream out;
        out << "\nConformance (device x step; ok, FAIL <what>, - not in the part)\n";
        out << std::left;
        char cell[64];
        std::snprintf(cell, sizeof cell, "%-18s", "device");
        out << cell;
        for (const char* step : kSteps) {
            std::snprintf(cell, sizeof cell, " | %-11s", step);
            out << cell;
        }
        out << "\n";
        for (const auto& [device, row] : Table()) {
            std::snprintf(cell, sizeof cell, "%-18s", device.c_str());
            out << cell;
            for (const char* step : kSteps) {
                const auto it = row.find(step);
                std::snprintf(cell, sizeof cell, " | %-11s", it == row.end() ? "-" : it->second.c_str());
                out << cell;
            }
            out << "\n";
        }
        std::cout << out.str() << std::flush;
    }
};
const auto* const kTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

// ---- images ---------------------------------------------------------------

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Image ParseHex(const fs::path& path) {
    Image image;
    std::string error;
    EXPECT_TRUE(kivemu::ParseIntelHex(ReadFile(path), &image, &error)) << path << ": " << error;
    return image;
}

const Region* RegionOf(const Device& d, uint32_t address) {
    for (const Region& r : d.regions)
        if (address >= r.first && address <= r.last) return &r;
    return nullptr;
}

uint8_t Kept(const Region* r, uint32_t address) {
    return r == nullptr ? 0xFF : r->kept[(address - r->first) % r->kept.size()];
}

// Where `actual` disagrees with `file` at the bits the part keeps, and, where
// `erasedElsewhere`, holds other than erased values at cells the file does
// not name; empty when it agrees. The first eight, as text.
std::string Mismatches(const Device& d, const Image& file, const Image& actual) {
    std::ostringstream out;
    int shown = 0;
    const auto note = [&](const char* what, uint32_t address, int want, int have) {
        if (++shown > 8) return;
        out << what << std::hex << " at 0x" << address << ": want 0x" << want << ", have ";
        if (have < 0) out << "nothing\n";
        else out << "0x" << have << "\n";
    };
    for (const auto& [address, byte] : file) {
        const Region* r = RegionOf(d, address);
        const uint8_t kept = Kept(r, address);
        const auto it = actual.find(address);
        // An image may leave out erased cells (the serial flash's dump does).
        const bool erasedByte = r != nullptr && ((byte ^ r->erased[(address - r->first) % r->erased.size()]) & kept) == 0;
        if (it == actual.end() && !erasedByte) note("file", address, byte, -1);
        if (it == actual.end()) continue;
        if (((it->second ^ byte) & kept) != 0) note("file", address, byte, it->second);
    }
    for (const auto& [address, byte] : actual) {
        if (file.count(address) != 0) continue;
        const Region* r = RegionOf(d, address);
        if (r == nullptr || !r->erasedElsewhere) continue;
        const uint8_t erased = r->erased[(address - r->first) % r->erased.size()];
        if (((byte ^ erased) & Kept(r, address)) != 0) note("erased", address, erased, byte);
    }
    if (shown > 8) out << "(" << std::dec << shown - 8 << " more)\n";
    return out.str();
}

// The report lines the library hands to its error-line callback.
std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}
void KIV_CALL CollectLine(int32_t, const char* line) { Lines().emplace_back(line ? line : ""); }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every run of hex digits in the text (after an optional 0x), as a number.
std::vector<uint32_t> HexNumbers(const std::string& text) {
    std::vector<uint32_t> numbers;
    size_t i = 0;
    while (i < text.size()) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) j = i + 2;
        size_t k = j;
        while (k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k]))) ++k;
        if (k > j && k - j <= 8 && (k == text.size() || !std::isalnum(static_cast<unsigned char>(text[k]))) &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))
            numbers.push_back(static_cast<uint32_t>(std::stoul(text.substr(j, k - j), nullptr, 16)));
        i = k > i ? k : i + 1;
    }
    return numbers;
}

// ---- the fixture ------------------------------------------------------------

class Conformance : public kivtest::FolderTest, public ::testing::WithParamInterface<Device> {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        ASSERT_TRUE(emulator_.Start()) << emulator_.ErrorText();
        setenv(PortVariable().c_str(), emulator_.SlavePath().c_str(), 1);
        Lines().clear();
    }
    void TearDown() override {
        KivInstallCBPutErrorLine(nullptr);
        KivEndApplication();
        unsetenv(PortVariable().c_str());
        emulator_.Stop();
        FolderTest::TearDown();
    }

    std::string PortVariable() const { return "KIV_COM" + std::to_string(kCom + 1); }
    int Do(Action action) { return KivDoAction(action, kAllMemories, 0, 0, 0, 0, nullptr); }

    // A cell of the table; a failed one fails the test too.
    void Cell(const char* step, bool ok, const std::string& failure, const std::string& detail) {
        Table()[GetParam().name][step] = ok ? "ok" : "FAIL " + failure;
        EXPECT_TRUE(ok) << step << ": " << failure << "\n" << detail;
    }
    std::string Result(int code) { return code == 0 ? "" : "(" + std::to_string(code) + ")"; }

    // A fresh part that holds exactly `image`, as `kivemu --load` leaves it.
    void FreshPartHolding(const Device& d, const Image& image) {
        ASSERT_TRUE(emulator_.SetDevice(d.name));
        emulator_.LoadImage(image);
    }

    // An encoder is programmed only by a programmer that holds a
    // manufacturer's key: one given earlier (command 11, the key and its
    // valid flag), answered before the library opens the line.
    void StoreManufacturerKey() {
        std::vector<uint8_t> frame = {0x0B, 0x01, 0x0B, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
        uint8_t sum = 0;
        for (size_t i = 1; i < frame.size(); ++i) {  // the carry goes round
            sum = static_cast<uint8_t>(sum + frame[i]);
            if (sum < frame[i]) ++sum;
        }
        frame.push_back(sum);
        emulator_.Serve(frame, 115200);
        ASSERT_TRUE(emulator_.Channel(1).manufacturerKeySet) << emulator_.DescribeState();
    }

    kivemu::Emulator emulator_;
};

TEST_P(Conformance, EveryStepAgreesWithTheFileAndEveryChangedBitIsNamed) {
    const Device d = GetParam();
    const fs::path hex = fs::path(KIV_TEST_DATA) / "conformance" / d.hex;
    const Image file = ParseHex(hex);
    ASSERT_FALSE(file.empty());
    for (const Flip& f : d.flips) ASSERT_EQ(file.count(f.byteAddress), 1u) << "the file names each changed byte";

    ASSERT_TRUE(emulator_.SetDevice(d.name));
    if (std::string(d.name).rfind("HCS", 0) == 0) StoreManufacturerKey();
    const fs::path config = dir_ / "conformance.cfg";
    std::ofstream(config) << "Device = " << d.number << "\nCom = " << kCom
                          << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278\n"
                          << kivtest::VoltageLines(emulator_.Device());
    ASSERT_EQ(KivStartApplication(config.c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();

    // (a) a fresh part is blank
    int code = Do(kBlankCheck);
    Cell("blank", code == 0, Result(code), KivGetLastMessage());

    // (b) programming leaves the file in the part, erased cells elsewhere
    code = Do(kProgram);
    std::string diff = Mismatches(d, file, emulator_.DumpImage());
    Cell("program", code == 0 && diff.empty(), code != 0 ? Result(code) : "image",
         std::string(KivGetLastMessage()) + "\n" + diff);

    // (c)
    code = Do(kVerify);
    Cell("verify", code == 0, Result(code), KivGetLastMessage());

    // (d) read into an emptied image, saved: the file's bytes, erased elsewhere
    const fs::path empty = dir_ / "empty.hex";
    std::ofstream(empty) << ":00000001FF\n";
    ASSERT_EQ(KivLoadHexAndSerFile(empty.c_str(), ""), 0) << KivGetLastMessage();
    code = Do(kRead);
    const fs::path saved = dir_ / "read.hex";
    const int savedCode = KivSaveHexFile(saved.c_str());
    diff = savedCode == 0 ? Mismatches(d, file, ParseHex(saved)) : "not saved";
    Cell("read", code == 0 && diff.empty(), code != 0 ? Result(code) : "image",
         std::string(KivGetLastMessage()) + "\n" + diff);
    ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();

    // (e) a part programmed elsewhere with exactly the file
    ASSERT_NO_FATAL_FAILURE(FreshPartHolding(d, file));
    code = Do(kVerify);
    Cell("loaded", code == 0, Result(code), KivGetLastMessage());

    // (f) one changed bit in each area: 7, and the report names area and address
    for (const Flip& f : d.flips) {
        const std::string step = std::string("flip ") + (f.area == Area::Program ? "PM"
                                                         : f.area == Area::Id     ? "ID"
                                                         : f.area == Area::Data   ? "EE"
                                                                                  : "CFG");
        ASSERT_NO_FATAL_FAILURE(FreshPartHolding(d, file));
        Image changed = emulator_.DumpImage();
        changed[f.byteAddress] ^= static_cast<uint8_t>(1u << f.bit);
        emulator_.LoadImage(changed);
        const Image holding = emulator_.DumpImage();
        const auto held = holding.find(f.byteAddress);
        ASSERT_TRUE(held != holding.end() && held->second == changed[f.byteAddress])
            << d.name << " " << AreaName(f.area) << ": the part keeps the changed bit";

        Lines().clear();
        KivInstallCBPutErrorLine(CollectLine);
        code = Do(kVerify);
        KivInstallCBPutErrorLine(nullptr);
        std::string report = std::string(KivGetLastMessage()) + "\n";
        for (const std::string& line : Lines()) report += line + "\n";
        bool areaNamed = false;
        for (const std::string& word : AreaWords(f.area))
            areaNamed = areaNamed || Lower(report).find(Lower(word)) != std::string::npos;
        bool addressNamed = false;
        for (uint32_t number : HexNumbers(report))
            for (uint32_t name : f.names) addressNamed = addressNamed || number == name;
        std::string failure = code != 7 ? Result(code) : "";
        if (code == 7 && !areaNamed) failure += "area ";
        if (code == 7 && !addressNamed) failure += "address";
        Cell(step.c_str(), code == 7 && areaNamed && addressNamed, failure,
             std::string(AreaName(f.area)) + " bit changed at HEX byte 0x" + [&] {
                 char text[16];
                 std::snprintf(text, sizeof text, "%X", f.byteAddress);
                 return std::string(text);
             }() + "\n" + report);
    }

    // (g)
    emulator_.EraseTarget();
    code = Do(kBlankCheck);
    Cell("erase+blank", code == 0, Result(code), KivGetLastMessage());
}

INSTANTIATE_TEST_SUITE_P(conformance, Conformance,
                         ::testing::Values(kPic16F877A, kPic16F88, kPic18F452, kPic18F45K22, kPic18F67J60,
                                           kDsPic30F2010, kDsPic33FJ128GP802, kPic24HJ32GP202, kPic24F16KA102,
                                           kPic24FJ64GA002, kDsPic33EP64MC202, kPic24EP64MC202,
                                           kPic32MX250F128B, k24LC256, kAt45Db081, kHcs301),
                         [](const ::testing::TestParamInfo<Device>& info) { return std::string(info.param.name); });

}  // namespace
