// The main road for the 32-bit family (PIC32MX, PIC32MZ, PIC32MK): a HEX file
// at the physical addresses a toolchain writes (program flash at 0x1D000000,
// boot flash at 0x1FC00000 with the configuration words DEVCFG3..DEVCFG0 at
// the offset the device facts give: the boot flash's end on PIC32MX, 0xFFC0
// of 80 KB on PIC32MZ, 0x3FC0 of 16 KB on PIC32MK), programmed through the
// library's exports into the emulated target over a pseudo-terminal with the
// programming executive, verified by the executive's CRC, read back and
// blank-checked; the emulator's memories are compared with the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 15;  // COM16
constexpr uint32_t kFlash = 0x1D000000;
constexpr uint32_t kBoot = 0x1FC00000;

struct Target {
    const char* name;
    uint32_t number;
    uint32_t flashBytes;     // the main part's program flash
    uint32_t bootBytes;      // the boot flash
    uint32_t mainBytes;      // bytes the file fills from 0x1D000000
    uint32_t bootCode;       // bytes the file fills from 0x1FC00000
    uint32_t configOffset;   // DEVCFG3 in the boot flash (pic32-devices.tsv), DEVCFG2..0 above it
    uint32_t protectOffset;  // the word with the code-protect bit 28 (DEVCFG0; DEVCP0 on PIC32MZ); 0: none known
};

const Target kPic32MX250F128B{"PIC32MX250F128B", 991, 131072, 3072, 0x1000, 0x200, 0x0BF0, 0x0BFC};
const Target kPic32MX270F256B{"PIC32MX270F256B", 998, 262144, 3072, 0x3000, 0x300, 0x0BF0, 0x0BFC};
// 12 KB of boot flash, its configuration words at 0x1FC02FF0.
const Target kPic32MX254F128B{"PIC32MX254F128B", 996, 131072, 12288, 0x1000, 0x400, 0x2FF0, 0x2FFC};
// 80 KB of boot flash, the configuration words inside it at 0x1FC0FFC0 and
// DEVCP0 (the code-protect word of the configuration sector) at 0x1FC0FFDC.
const Target kPic32MZ0512EFE064{"PIC32MZ0512EFE064", 1206, 524288, 81920, 0x1000, 0x400, 0xFFC0, 0xFFDC};
// 16 KB of boot flash, the configuration words at 0x1FC03FC0.
const Target kPic32MK1024MCF100{"PIC32MK1024MCF100", 1185, 1048576, 16384, 0x1000, 0x400, 0x3FC0, 0};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

void PutWord(Image& image, uint32_t address, uint32_t word) {
    for (uint32_t k = 0; k < 4; ++k) image[address + k] = static_cast<uint8_t>(word >> (8 * k));
}

uint32_t ConfigStart(const Target& t) { return kBoot + t.configOffset; }
// Where the boot flash goes on behind the configuration words (its end on PIC32MX).
uint32_t BehindConfig(const Target& t) { return t.configOffset + 16; }

// MIPS-looking words whose four bytes differ from word to word, so that a
// swapped or shifted byte shows; configuration words DEVCFG3 .. DEVCFG0 with
// the code left unprotected (DEVCFG0 bit 28 set); where the boot flash goes
// on behind them (PIC32MZ's configuration sector, PIC32MK), code past the
// rest of their page.
Image MakeImage(const Target& t) {
    Image image;
    for (uint32_t i = 0; i < t.mainBytes; i += 4) PutWord(image, kFlash + i, 0x24080000u + i * 0x01010101u / 4 + i);
    for (uint32_t i = 0; i < t.bootCode; i += 4) PutWord(image, kBoot + i, 0x3C1A0000u ^ (i * 0x00030507u));
    const uint32_t behind = (BehindConfig(t) + 0x3FF) / 0x400 * 0x400;
    for (uint32_t i = behind; i < t.bootBytes && i < behind + 0x200; i += 4)
        PutWord(image, kBoot + i, 0x27BD0000u ^ (i * 0x00070B0Du));
    const uint32_t config = ConfigStart(t);
    const uint32_t values[4] = {0xCFFF1234u, 0xFFF979D9u, 0xFF7FCFFFu, 0x7FFFFFFBu};
    for (uint32_t k = 0; k < 4; ++k) PutWord(image, config + 4 * k, values[k]);
    return image;
}

// Everything the file does not name is blank in the part.
Image Blank(const Target& t, Image image) {
    for (uint32_t i = 0; i < t.flashBytes; ++i) image.emplace(kFlash + i, 0xFF);
    for (uint32_t i = 0; i < t.bootBytes; ++i) image.emplace(kBoot + i, 0xFF);
    return image;
}

class RoadPic32 : public RoadTest, public ::testing::WithParamInterface<Target> {
protected:
    RoadPic32() : RoadTest(kCom) {}

    void Start(const Target& t, const Image& file) {
        ASSERT_TRUE(emulator_.SetDevice(t.name));
        file_ = file;
        hex_ = dir_ / "program.hex";
        std::ofstream(hex_) << kivemu::FormatIntelHex(file_);
        OpenLibrary(t.number, hex_, 278);
    }

    fs::path hex_;
    Image file_;
};

TEST_P(RoadPic32, BlankProgramVerifyReadAndEraseAgreeWithTheFile) {
    const Target t = GetParam();
    Start(t, MakeImage(t));
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(Blank(t, file_), emulator_.DumpImage()), "") << "the target after programming";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    EXPECT_EQ(Do(kBlankCheck), 21) << "a programmed part is not blank";

    // Read into a fresh image and save it: the file's bytes come back.
    ASSERT_EQ(KivLoadHexAndSerFile(hex_.c_str(), ""), 0);
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file_, ParseHexFile(saved)), "") << "the saved read image";

    emulator_.EraseTarget();
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
}

// One changed word in the main part and one in the boot part: the CRC of its
// block differs, only that block is read back, and the report names the word.
TEST_P(RoadPic32, OneChangedWordGivesSevenAndIsNamedInTheReport) {
    const Target t = GetParam();
    struct Case {
        const char* where;
        uint32_t wordIndex;
        std::string address;
    };
    char mainAddress[16], bootAddress[16];
    std::snprintf(mainAddress, sizeof mainAddress, "%08X", unsigned(kFlash + 0x84));
    std::snprintf(bootAddress, sizeof bootAddress, "%08X", unsigned(kBoot + 0x40));
    const Case cases[] = {
        {"main", 0x84 / 4, mainAddress},
        {"boot", t.flashBytes / 4 + 0x40 / 4, bootAddress},
    };
    Start(t, MakeImage(t));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
        ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, c.wordIndex, 0x0100));
        ReportLines().clear();
        KivInstallCBPutErrorLine(CollectReportLine);
        EXPECT_EQ(Do(kVerify), 7);
        KivInstallCBPutErrorLine(nullptr);
        EXPECT_NE(ReportText().find(c.address), std::string::npos) << ReportText();
    }
}

// A part whose configuration protects the code answers the executive's
// status request as protected: verify and read stop with 72 before any
// memory is compared or read.
TEST_P(RoadPic32, ProtectedPartStopsWithSeventyTwo) {
    const Target t = GetParam();
    Image file = MakeImage(t);
    if (t.protectOffset == 0) GTEST_SKIP() << "the device facts name no code-protect word for " << t.name;
    // The word with CP (bit 28) clear: DEVCFG0 as the file has it, or DEVCP0.
    PutWord(file, kBoot + t.protectOffset, t.protectOffset == t.configOffset + 12 ? 0x6FFFFFFBu : 0xEFFFFFFFu);
    Start(t, file);
    emulator_.LoadImage(file);
    EXPECT_EQ(Do(kVerify), 72);
    EXPECT_EQ(Do(kRead), 72);
    // An erase takes the protection away with everything else.
    emulator_.EraseTarget();
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
}

// Program memory alone (mask 1) with code in every byte of the boot flash
// but the configuration words (and, on PIC32MZ, the code-protect word), on a part that held other code and settings:
// the boot flash's last block, which also holds the configuration words, is
// written with the run's program bytes, and the configuration stays as the
// bulk erase left it (all ones), since the run leaves it out. The CRC verify
// of program memory alone then agrees.
TEST_P(RoadPic32, ProgramMemoryAloneWritesTheConfigurationPagesProgramBytes) {
    const Target t = GetParam();
    Image file = MakeImage(t);
    const uint32_t configStart = ConfigStart(t);
    const auto inConfig = [&](uint32_t address) { return address >= configStart && address < configStart + 16; };
    for (uint32_t i = 0; i < t.bootBytes; i += 4)
        if (!inConfig(kBoot + i) && (t.protectOffset == 0 || i != t.protectOffset))
            PutWord(file, kBoot + i, 0x8F000000u ^ (i * 0x9E3779B1u));
    Start(t, file);
    Image before;
    for (uint32_t i = 0; i < t.flashBytes; ++i) before[kFlash + i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint32_t i = 0; i < t.bootBytes; ++i) before[kBoot + i] = static_cast<uint8_t>(i * 13 + 5);
    for (uint32_t k = 0; k < 4; ++k) PutWord(before, configStart + 4 * k, 0xFFFFFFFFu);  // readable
    if (t.protectOffset != 0) PutWord(before, kBoot + t.protectOffset, 0xFFFFFFFFu);
    emulator_.LoadImage(before);

    constexpr uint32_t kProgramMemory = 1;
    ASSERT_EQ(KivDoAction(kProgram, kProgramMemory, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    Image expected;
    for (const auto& [address, byte] : file)
        if (!inConfig(address)) expected[address] = byte;
    for (uint32_t i = 0; i < 16; ++i) expected[configStart + i] = 0xFF;
    EXPECT_EQ(Differences(Blank(t, expected), emulator_.DumpImage()), "") << "the target after programming";
    EXPECT_EQ(KivDoAction(kVerify, kProgramMemory, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();

    // With the configuration in the run, the same page carries the file's values.
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(Blank(t, file), emulator_.DumpImage()), "") << "the target after programming all";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
}

// The data bytes of an Intel HEX file by address, counted: an address a
// file gives twice counts 2.
std::map<uint32_t, int> AddressCounts(const std::string& text) {
    std::map<uint32_t, int> counts;
    uint32_t upper = 0;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 11 || line[0] != ':') {
            ADD_FAILURE() << "line " << number << ": " << line;
            continue;
        }
        const auto field = [&](size_t at, size_t n) {
            return static_cast<uint32_t>(std::stoul(line.substr(at, n), nullptr, 16));
        };
        const uint32_t count = field(1, 2), address = field(3, 4), type = field(7, 2);
        if (type == 4) upper = field(9, 4) << 16;
        else if (type == 0)
            for (uint32_t i = 0; i < count; ++i) ++counts[upper + address + i];
        else if (type != 1) ADD_FAILURE() << "line " << number << ": record type " << type;
    }
    return counts;
}

// A read saved to a file gives every address once, the configuration words
// at the boot flash's end too (from the configuration values, not again from
// program memory), with the part's bytes; srec_cat, a reader of its own,
// finds nothing redundant in it.
TEST_P(RoadPic32, ASavedReadGivesEveryAddressOnce) {
    const Target t = GetParam();
    Start(t, MakeImage(t));
    emulator_.LoadImage(Blank(t, file_));
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();

    const std::map<uint32_t, int> counts = AddressCounts(ReadFile(saved));
    int twice = 0;
    for (const auto& [address, times] : counts)
        if (times != 1 && ++twice <= 8) ADD_FAILURE() << std::hex << "0x" << address << " given " << times << " times";
    EXPECT_EQ(twice, 0);
    const uint32_t config = ConfigStart(t);
    for (uint32_t a = config; a < config + 16; ++a) EXPECT_EQ(counts.count(a), 1u) << std::hex << "0x" << a;
    EXPECT_EQ(counts.size(), size_t{t.flashBytes} + t.bootBytes) << "every byte of the part, once";
    EXPECT_EQ(Differences(Blank(t, file_), ParseHexFile(saved)), "");

    const fs::path log = dir_ / "srec_cat.log";
    const std::string command = "srec_cat '" + saved.string() + "' -intel -o '" + (dir_ / "copy.hex").string() +
                                "' -intel 2>'" + log.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
    EXPECT_EQ(ReadFile(log), "");
}

INSTANTIATE_TEST_SUITE_P(Pic32Family, RoadPic32,
                         ::testing::Values(kPic32MX250F128B, kPic32MX270F256B, kPic32MX254F128B,
                                           kPic32MZ0512EFE064, kPic32MK1024MCF100),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
