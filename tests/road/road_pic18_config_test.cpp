// PIC18 parts that keep their configuration in its own area (0x300000):
// what a HEX file leaves out of the configuration, the part keeps at its
// data sheet's unprogrammed values. A gpasm-written file without
// configuration, an empty image and a file naming two configuration bytes,
// each programmed through the library's exports into the emulated part over
// a pseudo-terminal; the part's configuration bytes are compared with the
// data sheets' values, and an unprogrammed or erased part blank-checks 0.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 17;  // COM18: KIV_COM18 names the emulator's line
constexpr uint32_t kConfigAddress = 0x300000;
constexpr int kConfigBytes = 14;  // CONFIG1L .. CONFIG7H
constexpr uint16_t kPreferences = 0x0116;

using Bytes14 = std::array<uint8_t, kConfigBytes>;

// A part, its device number in the built-in table, and CONFIG1L..CONFIG7H:
// the bits each register implements, and what an unprogrammed part reads
// there: the data sheet's "unprogrammed value" column (gpasm -s lists the
// same as each word's default), unimplemented bits read as 0.
struct Part {
    const char* name;  // the emulator's device; gpasm's processor p18f...
    uint32_t number;
    Bytes14 implemented;
    Bytes14 unprogrammed;
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.name; }

// USB parts: CONFIG1L PLL dividers 0, CONFIG1H FOSC = XT (0x05), CONFIG4L
// 0x85 (DEBUG off, XINST off, ICPRT off, LVP on, STVREN on).
const Part kPic18F4550{"PIC18F4550", 852,
                       {0x3F, 0xCF, 0x3F, 0x1F, 0x00, 0x87, 0xE5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                       {0x00, 0x05, 0x1F, 0x1F, 0x00, 0x83, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
const Part kPic18F45K50{"PIC18F45K50", 610,
                        {0x3B, 0xEF, 0x5F, 0x3F, 0x00, 0xD3, 0xE5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                        {0x00, 0x25, 0x5F, 0x3F, 0x00, 0xD3, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
// K22: CONFIG1H FOSC = internal (0x25 with PRICLKEN), CONFIG3H 0xBF.
const Part kPic18F45K22{"PIC18F45K22", 1147,
                        {0x00, 0xFF, 0x1F, 0x3F, 0x00, 0xBF, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                        {0x00, 0x25, 0x1F, 0x3F, 0x00, 0xBF, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
const Part kPic18F26K20{"PIC18F26K20", 602,
                        {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x8F, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                        {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x8B, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
// K80/K90: XINST is CONFIG1L bit 6 (off in 0x5D), CONFIG1H 0x08.
const Part kPic18F25K80{"PIC18F25K80", 601,
                        {0x5D, 0xDF, 0x7F, 0x7F, 0x00, 0x89, 0x11, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                        {0x5D, 0x08, 0x7F, 0x7F, 0x00, 0x89, 0x11, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
const Part kPic18F87K90{"PIC18F87K90", 628,
                        {0x5D, 0xDF, 0x7F, 0x7F, 0x01, 0x8B, 0x91, 0x00, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40},
                        {0x5D, 0x08, 0x7F, 0x7F, 0x01, 0x8B, 0x91, 0x00, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40}};
const Part kPic18F14K50{"PIC18F14K50", 592,
                        {0x38, 0xFF, 0x1F, 0x1F, 0x00, 0x88, 0xCD, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
                        {0x00, 0x27, 0x1F, 0x1F, 0x00, 0x88, 0x85, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40}};
// The first PIC18F parts: every implemented bit unprogrammed is 1.
const Part kPic18F452{"PIC18F452", 445,
                      {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                      {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
const Part kPic18F1320{"PIC18F1320", 391,
                       {0x00, 0xCF, 0x0F, 0x1F, 0x00, 0x80, 0x85, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
                       {0x00, 0xCF, 0x0F, 0x1F, 0x00, 0x80, 0x85, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40}};
const Part kPic18F2431{"PIC18F2431", 403,
                       {0x00, 0xCF, 0x0F, 0x3F, 0x3C, 0x80, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                       {0x00, 0xCF, 0x0F, 0x3F, 0x3C, 0x80, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
// The nanoWatt parts: CONFIG1H FOSC = RC (0x07), LPT1OSC off, XINST off.
const Part kPic18F4620{"PIC18F4620", 455,
                       {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
                       {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x83, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}};
const Part kPic18F2480{"PIC18F2480", 409,
                       {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x86, 0xD5, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
                       {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x82, 0x85, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40}};
const Part kPic18F8722{"PIC18F8722", 495,
                       {0x00, 0xCF, 0x1F, 0x1F, 0xF3, 0x87, 0xF5, 0x00, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40},
                       {0x00, 0x07, 0x1F, 0x1F, 0xF3, 0x83, 0x85, 0x00, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40}};
// Motor control: CONFIG3L PWM pins, CONFIG4L 0x81 (XINST off, BBSIZ 256).
const Part kPic18F1230{"PIC18F1230", 390,
                       {0x00, 0xCF, 0x1F, 0x1F, 0x0E, 0x89, 0xF1, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
                       {0x00, 0x07, 0x1F, 0x1F, 0x0E, 0x81, 0x81, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40}};
// LCD parts with one code-protection bit and no write or read protection.
const Part kPic18F6410{"PIC18F6410", 462,
                       {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x85, 0xC1, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
                       {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x81, 0x81, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}};

class RoadPic18ConfigTest : public RoadTest {
protected:
    RoadPic18ConfigTest() : RoadTest(kCom) {}

    // The program assembled for the part: program memory only.
    fs::path Assemble(const Part& p) {
        const fs::path hex = dir_ / "program.hex";
        const fs::path source = fs::path(KIV_TEST_DATA) / "road" / "pic18_no_config.asm";
        std::string processor = std::string("p") + (p.name + 3);  // PIC18F4550 -> p18f4550
        for (char& c : processor) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string command = "gpasm -q -p " + processor + " -o '" + hex.string() + "' '" + source.string() +
                                    "' > gpasm.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
        return hex;
    }

    // The library started afresh, as a program run starts: a new image,
    // then `hex` loaded into it.
    void Restart(const Part& p, const fs::path& hex) {
        KivEndApplication();
        OpenLibrary(p.number, hex, kPreferences);
    }

    // The part's configuration bytes.
    Bytes14 PartConfig() {
        const Image image = emulator_.DumpImage();
        Bytes14 bytes{};
        for (int i = 0; i < kConfigBytes; ++i) {
            const auto it = image.find(kConfigAddress + static_cast<uint32_t>(i));
            bytes[static_cast<size_t>(i)] = it == image.end() ? 0 : it->second;
        }
        return bytes;
    }
};

class RoadPic18Config : public RoadPic18ConfigTest, public ::testing::WithParamInterface<Part> {};

std::string Text(const Bytes14& bytes) {
    std::string text;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    return text;
}

TEST_P(RoadPic18Config, AFileWithoutConfigurationLeavesTheDataSheetsDefaultsAndAnEmptyImageIsBlank) {
    const Part p = GetParam();
    ASSERT_TRUE(emulator_.SetDevice(p.name));
    const fs::path hex = Assemble(p);
    const Image file = ParseHexFile(hex);
    for (const auto& [address, byte] : file) ASSERT_LT(address, kConfigAddress) << "the file names configuration";
    OpenLibrary(p.number, hex, kPreferences);

    // The fresh part holds its defaults, and the library takes them for blank.
    EXPECT_EQ(Text(PartConfig()), Text(p.unprogrammed)) << "a fresh part";
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();

    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, emulator_.DumpImage()), "") << "program memory after programming";
    EXPECT_EQ(Text(PartConfig()), Text(p.unprogrammed)) << "the configuration the file left out";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    EXPECT_EQ(Do(kBlankCheck), 21) << "a programmed part is not blank";

    // An empty image: every location erased, the configuration at its defaults.
    const fs::path empty = dir_ / "empty.hex";
    std::ofstream(empty) << ":00000001FF\n";
    Restart(p, empty);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Text(PartConfig()), Text(p.unprogrammed)) << "after the empty image";
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
}

TEST_P(RoadPic18Config, NamedConfigurationBytesAreWrittenAsGivenAndTheOthersKeepTheirDefaults) {
    const Part p = GetParam();
    ASSERT_TRUE(emulator_.SetDevice(p.name));
    Image file = ParseHexFile(Assemble(p));
    // CONFIG2H and CONFIG3H named, each with its lowest implemented bit
    // turned from its default.
    Bytes14 expected = p.unprogrammed;
    for (const size_t i : {size_t{3}, size_t{5}}) {
        const uint8_t bit = static_cast<uint8_t>(p.implemented[i] & -p.implemented[i]);
        ASSERT_NE(bit, 0);
        expected[i] = static_cast<uint8_t>(p.unprogrammed[i] ^ bit);
        file[kConfigAddress + static_cast<uint32_t>(i)] = expected[i];
    }
    const fs::path hex = dir_ / "named.hex";
    std::ofstream(hex) << kivemu::FormatIntelHex(file);
    OpenLibrary(p.number, hex, kPreferences);

    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Text(PartConfig()), Text(expected));
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
}

// CONFIG4L of a PIC18F4550 programmed from a file without configuration
// holds 0x85: XINST (bit 6) off, so the part runs code written for the
// standard instruction set; an empty image then blank-checks 0.
TEST_F(RoadPic18ConfigTest, Pic18F4550FromAFileWithoutConfigurationHasTheExtendedInstructionSetOff) {
    ASSERT_TRUE(emulator_.SetDevice("PIC18F4550"));
    OpenLibrary(kPic18F4550.number, Assemble(kPic18F4550), kPreferences);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    uint16_t config4l = 0xFFFF;
    ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Config, 6, &config4l));
    EXPECT_EQ(config4l, 0x85);
    EXPECT_EQ(config4l & 0x40, 0) << "XINST";

    const fs::path empty = dir_ / "empty.hex";
    std::ofstream(empty) << ":00000001FF\n";
    Restart(kPic18F4550, empty);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
}

INSTANTIATE_TEST_SUITE_P(Pic18, RoadPic18Config,
                         ::testing::Values(kPic18F4550, kPic18F45K50, kPic18F45K22, kPic18F26K20, kPic18F25K80,
                                           kPic18F87K90, kPic18F14K50, kPic18F452, kPic18F1320, kPic18F2431,
                                           kPic18F4620, kPic18F2480, kPic18F8722, kPic18F1230, kPic18F6410),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
