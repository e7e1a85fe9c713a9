// The main road for the byte-addressed families: a PIC18 program assembled
// with gpasm and serial EEPROM images made by srec_cat, programmed through
// the library's exports into the emulated target over a pseudo-terminal,
// verified, read back and blank-checked; the emulator's memories are
// compared with the HEX file through the emulator's own HEX reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 12;  // COM13: KIV_COM13 names the emulator's line

// How a fixture is made: assembled by gpasm, or an image srec_cat makes.
struct Target {
    const char* name;       // emulator device (and gpasm processor)
    uint32_t number;        // device number of the built-in table
    const char* source;     // tests/data/road/... for gpasm; empty for srec_cat
    const char* srecArgs;   // srec_cat generators of the EEPROM image
    uint32_t corruptAt;     // a programmed program-memory byte (PIC18: the first of a word, as reported)
    const char* reportAddress;  // how the report names it
};

const Target kPic18F452{"PIC18F452", 445, "pic18_18f452.asm", "", 0x0012, "0012:"};
const Target kPic18F45J10{"PIC18F45J10", 512, "pic18_18f45j10.asm", "", 0x7F02, "7F02:"};
const Target kPic18F46K22{"PIC18F46K22", 613, "pic18_18f46k22.asm", "", 0x9002, "9002:"};
// Configuration as eight 16-bit words in the last page (b18Jof18F 2).
const Target kPic18F65J94{"PIC18F65J94", 530, "pic18_18f65j94.asm", "", 0x7E02, "7E02:"};
// Repeated patterns whose length divides no page, so that a block written to
// the wrong place shows.
const Target k24LC256{"24LC256", 1135, "", "-generate 0x0000 0x0100 -repeat-string 'KIV serial EEPROM ' "
                                              "-generate 0x7F00 0x8000 -repeat-data 1 2 3 4 5 6 7",
                      0x7F10, "7F10:"};
const Target k24LC01B{"24LC01B", 1124, "", "-generate 0x0000 0x0080 -repeat-data 0x40 0x41 0x42 0x43 0x44",
                      0x0033, "0033:"};
const Target k24LC16B{"24LC16B", 1132, "",
                      "-generate 0x0000 0x0800 -repeat-data 0x11 0x22 0x33 0x44 0x55 0x66 0x77", 0x0101, "0101:"};

// A serial flash: the programmer's own flash part, in 128-byte blocks.
const Target kAt45Db081x32K{"INT_AT45DB081_32K", 1167, "",
                            "-generate 0x0000 0x0300 -repeat-string 'KIV serial flash ' "
                            "-generate 0x7E00 0x8000 -repeat-data 9 8 7 6 5",
                            0x7E21, "7E21:"};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

uint8_t* ProgramImage(uint32_t* size) {
    BufferInfo info{};
    KivGetBuffers(&info);
    uint8_t* pm = nullptr;
    std::memcpy(&pm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, PmImage), sizeof pm);
    *size = info.PmSize;
    return pm;
}

class RoadFamilies : public RoadTest {
protected:
    RoadFamilies() : RoadTest(kCom) {}

    void MakeHex(const Target& t) {
        hex_ = dir_ / "program.hex";
        std::string command;
        if (*t.source != '\0') {
            const fs::path source = fs::path(KIV_TEST_DATA) / "road" / t.source;
            command = "gpasm -q -o '" + hex_.string() + "' '" + source.string() + "'";
        } else {
            command = std::string("srec_cat ") + t.srecArgs + " -o '" + hex_.string() + "' -intel";
        }
        command += " > make.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "make.log");
    }

    void Start(const Target& t, uint16_t preferences = 0x0116) {
        ASSERT_TRUE(emulator_.SetDevice(t.name));
        ASSERT_NO_FATAL_FAILURE(MakeHex(t));
        OpenLibrary(t.number, hex_, preferences);
    }

    fs::path hex_;
};

class RoadByFamily : public RoadFamilies, public ::testing::WithParamInterface<Target> {};

TEST_P(RoadByFamily, BlankProgramVerifyReadAndEraseAgreeWithTheFile) {
    const Target t = GetParam();
    Start(t);
    const Image file = ParseHexFile(hex_);
    ASSERT_FALSE(file.empty());

    // Configuration included: a K-series part's erases to its data-sheet values.
    const auto blankCheck = [&] { return Do(kBlankCheck); };
    EXPECT_EQ(blankCheck(), 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, emulator_.DumpImage()), "") << "the target after programming";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    EXPECT_EQ(blankCheck(), 21) << "a programmed part is not blank";

    // Read into a cleared image and save it: the file's bytes come back.
    uint32_t size = 0;
    uint8_t* pm = ProgramImage(&size);
    ASSERT_NE(pm, nullptr);
    std::memset(pm, 0, size);
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, ParseHexFile(saved)), "") << "the saved read image";

    emulator_.EraseTarget();
    EXPECT_EQ(blankCheck(), 0) << KivGetLastMessage();
}

TEST_P(RoadByFamily, OneCorruptedByteGivesSevenAndIsNamedInTheReport) {
    const Target t = GetParam();
    Start(t);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, t.corruptAt, 0x01));
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    const std::string report = ReportText();
    EXPECT_NE(report.find(t.reportAddress), std::string::npos) << report;
    EXPECT_NE(report.find("Program memory"), std::string::npos) << report;
}

// Whether a part is protected is judged from its configuration as read in
// the same run: a run that leaves the configuration out says nothing about
// it, whatever part was seen before.
TEST_F(RoadFamilies, ProtectionIsJudgedOnlyFromTheConfigurationReadInTheRun) {
    Start(kPic18F452);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.Poke(kivemu::Memory::Config, 8, 0x00));  // CONFIG5L: every block protected
    EXPECT_EQ(Do(kVerify), 7);
    EXPECT_NE(std::string(KivGetLastMessage()).find("code-protected"), std::string::npos);

    // The next part is unprotected, its program memory alone written and
    // one bit of it wrong.
    ASSERT_TRUE(emulator_.SetDevice(kPic18F452.name));
    ASSERT_EQ(KivDoAction(kProgram, 1, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, kPic18F452.corruptAt, 0x01));
    EXPECT_EQ(KivDoAction(kVerify, 1, 0, 0, 0, 0, nullptr), 7);
    const std::string message = KivGetLastMessage();
    EXPECT_EQ(message.find("code-protected"), std::string::npos) << message;
    EXPECT_NE(message.find(kPic18F452.reportAddress), std::string::npos) << message;
}

// The report's line for a changed configuration bit of a J part (its
// configuration bytes in the last flash page): the byte in the image and as
// read, both a byte.
TEST_F(RoadFamilies, AChangedConfigurationBitOfAJPartIsShownByteAgainstByte) {
    Start(kPic18F45J10);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Config, 3, 0x01));  // CONFIG2H at 0x7FFB: WDTPS 128 (0xF7)
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    const std::string message = KivGetLastMessage();
    EXPECT_NE(message.find("configuration word 7FFB: expected f7, read f6"), std::string::npos) << message;
    std::vector<std::string> entry;
    for (const auto& [kind, line] : ReportLines()) {
        if (line.find("7FFB:") == std::string::npos) continue;
        std::istringstream in(line);
        for (std::string w; in >> w;) entry.push_back(w);
    }
    EXPECT_EQ(entry, (std::vector<std::string>{"7FFB:", "f7", "f6"})) << ReportText();
}

INSTANTIATE_TEST_SUITE_P(ByteAddressedFamilies, RoadByFamily, ::testing::Values(kPic18F452, kPic18F45J10, kPic18F46K22, kPic18F65J94, k24LC256, k24LC01B,
                                                                  k24LC16B, kAt45Db081x32K),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
