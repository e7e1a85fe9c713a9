// The main road for the 24-bit families (dsPIC30F, dsPIC33F, PIC24F K-series,
// and the PIC24FJ, dsPIC33E and PIC24E parts that keep their configuration words in
// the last program-memory page): a HEX file in
// the toolchains' layout (byte address = device address x 2, four bytes a
// word with the phantom byte 0) with program words, configuration registers
// and data EEPROM, programmed through the library's exports into the
// emulated target over a pseudo-terminal, verified, read back and
// blank-checked; the emulator's memories are compared with the file.
#include <gtest/gtest.h>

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

constexpr int kCom = 13;  // COM14

struct Target {
    const char* name;
    uint32_t number;
    uint32_t words;          // program words the file fills from 0
    uint32_t configAddress;  // device address of the first register
    std::vector<uint16_t> config;
    uint32_t eepromAddress;  // 0: none
    uint32_t eepromBytes;
    std::vector<uint8_t> ids;  // unit ID registers at 0xF80010
    uint32_t corruptWord;    // word index of a programmed word
    const char* reportAddress;
    // Configuration words kept in program memory: they are written with an
    // upper byte of 0xFF, and this many program words below them (in the
    // same last page) are filled too.
    bool configInFlash = false;
    uint32_t lastPageWords = 0;
    // The record declares enhanced ICSP (the facts give the part an executive area).
    bool enhancedIcsp = true;
};

// Registers at their erased values (byte-wide ones read their unimplemented
// bits as 0: the blank values the device facts give are the implemented
// bits): a programmed part that stays unprotected.
const Target kDsPic30F2010{"dsPIC30F2010", 791, 1000, 0xF80000,
                           {0xC30F, 0x803F, 0x87B3, 0x310F, 0x330F, 0x0007, 0xC003}, 0x7FFC00, 64, {}, 0x21, "000042"};
const Target kDsPic33FJ128GP802{"dsPIC33FJ128GP802", 887, 700, 0xF80000,
                                {0xCF, 0xCF, 0x07, 0x87, 0xE7, 0xDF, 0xF7, 0xE3}, 0, 0, {0x12, 0x34, 0x56, 0x78}, 0x1F0, "0003E0"};
const Target kPic24F16KA102{"PIC24F16KA102", 659, 5632, 0xF80000,
                            {0x0F, 0x00, 0x03, 0x87, 0xFF, 0xDF, 0xFB, 0xC3, 0xFF}, 0x7FFE00, 512, {}, 0x15FF, "002BFE",
                            false, 0, false};

// The last words of implemented memory: 0xABFC-0xABFE (CW2, CW1), and ten
// words from 0xAFEC on (byte-wide: their high bytes are unimplemented and
// read as 1). A changed word in the last page, below the
// configuration, must show as well as one in the main part.
const Target kPic24FJ64GA002{"PIC24FJ64GA002", 745, 900, 0xABFC, {0xF9FF, 0x3F7F}, 0, 0, {}, 0x55FD, "00ABFA",
                             true, 200};
const Target kDsPic33EP64MC202{"dsPIC33EP64MC202", 868, 1200, 0xAFEC,
                               {0xFF03, 0xFFFF, 0xFFEF, 0xFF87, 0xFFE7, 0xFFFF, 0xFF07, 0xFFFF, 0xFF03, 0xFFFF},
                               0, 0, {}, 0x123, "000246", true, 70, false};
// The PIC24E part of the same size keeps its words in the same place and is
// programmed the same way; the changed word sits in the last page, just below
// the configuration words.
const Target kPic24EP64MC202{"PIC24EP64MC202", 650, 1200, 0xAFEC,
                             {0xFF03, 0xFFFF, 0xFFEF, 0xFF87, 0xFFE7, 0xFFFF, 0xFF07, 0xFFFF, 0xFF03, 0xFFFF},
                             0, 0, {}, 0x57F5, "00AFEA", true, 70, false};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// Words whose three bytes all differ from word to word, so that a swapped or
// shifted byte shows.
Image MakeImage(const Target& t) {
    Image image;
    for (uint32_t i = 0; i < t.words; ++i) PutPic24Word(image, 2 * i, (i * 0x010203u + 0x123456u) & 0xFFFFFF);
    for (uint32_t i = 1; i <= t.lastPageWords; ++i)
        PutPic24Word(image, t.configAddress - 2 * i, (i * 0x030201u + 0x65A9C3u) & 0xFFFFFF);
    const uint32_t upper = t.configInFlash ? 0xFF0000u : 0;
    for (size_t i = 0; i < t.config.size(); ++i)
        PutPic24Word(image, t.configAddress + 2 * static_cast<uint32_t>(i), upper | t.config[i]);
    for (uint32_t i = 0; i < t.eepromBytes; i += 2) PutPic24Word(image, t.eepromAddress + i, 0xA500u + i);
    for (size_t i = 0; i < t.ids.size(); ++i) PutPic24Word(image, 0xF80010 + 2 * static_cast<uint32_t>(i), t.ids[i]);
    return image;
}

class RoadPic24 : public RoadTest, public ::testing::WithParamInterface<Target> {
protected:
    RoadPic24() : RoadTest(kCom) {}

    void Start(const Target& t, int preferences = 278) {
        ASSERT_TRUE(emulator_.SetDevice(t.name));
        file_ = MakeImage(t);
        hex_ = dir_ / "program.hex";
        std::ofstream(hex_) << kivemu::FormatIntelHex(file_);
        OpenLibrary(t.number, hex_, preferences);
    }

    fs::path hex_;
    Image file_;
};

TEST_P(RoadPic24, BlankProgramVerifyReadAndEraseAgreeWithTheFile) {
    const Target t = GetParam();
    Start(t);
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file_, emulator_.DumpImage()), "") << "the target after programming";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    EXPECT_EQ(Do(kBlankCheck), 21) << "a programmed part is not blank";

    // Read into a fresh image and save it: the file's bytes come back.
    ASSERT_EQ(KivLoadHexAndSerFile(hex_.c_str(), ""), 0);
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();
    // Configuration words kept in program memory whole, as the part holds them.
    EXPECT_EQ(Differences(file_, ParseHexFile(saved)), "") << "the saved read image";

    emulator_.EraseTarget();
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
}

TEST_P(RoadPic24, OneChangedWordGivesSevenAndIsNamedInTheReport) {
    const Target t = GetParam();
    Start(t);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, t.corruptWord, 0x0100));
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    const std::string report = ReportText();
    EXPECT_NE(report.find(t.reportAddress), std::string::npos) << report;
}

// The report's line for a changed configuration bit of a part with
// byte-wide registers (PIC24F K-series): the register in the image and as
// read, both a byte.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST_F(RoadPic24, AChangedConfigurationBitIsShownInTheRegistersWidth) {
    Start(kPic24F16KA102);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Config, 5, 0x01));  // the register at 0xF8000A: 0xDF
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    const std::string message = KivGetLastMessage();
    EXPECT_NE(message.find("configuration word F8000A: expected df, read de"), std::string::npos) << message;
    std::vector<std::string> entry;
    for (const auto& [kind, line] : ReportLines())
        if (line.find("F8000A:") != std::string::npos) entry = Words(line);
    EXPECT_EQ(entry, (std::vector<std::string>{"F8000A:", "df", "de"})) << ReportText();
}

// Configuration words kept in program flash as another tool writes them:
// the file's words with their unimplemented upper bits 0 (bits 23-16 of a
// PIC24FJ word, bits 23-8 of a dsPIC33E/PIC24E one, whose data sheets give
// only the low byte). Whether the part holds them so or this library
// programmed them, verify compares the implemented bits and passes; a changed
// implemented bit fails with the two values shown different.
const Target kDsPic33EP32MC202{"dsPIC33EP32MC202", 844, 1200, 0x57EC,
                               {0xFF03, 0xFFFF, 0xFFDF, 0xFF87, 0xFFE7, 0xFFFF, 0xFF07, 0xFFFF, 0xFF03, 0xFFFF},
                               0, 0, {}, 0x123, "000246", true, 70, false};

TEST_F(RoadPic24, ConfigurationWordsWithTheirUnimplementedBitsClearVerifyOnEveryFlashLayout) {
    struct Case {
        Target target;
        uint32_t implemented;  // bits of a configuration word the data sheet gives
        const char* changed;   // the message's entry for bit 0 of the third word changed on the part
    };
    const Case cases[] = {{kPic24FJ64GA002, 0xFFFF, nullptr},
                          {kDsPic33EP32MC202, 0xFF, "configuration word 0057F0: expected df, read de"},
                          {kDsPic33EP64MC202, 0xFF, "configuration word 00AFF0: expected ef, read ee"},
                          {kPic24EP64MC202, 0xFF, "configuration word 00AFF0: expected ef, read ee"}};
    for (const Case& c : cases) {
        const Target& t = c.target;
        SCOPED_TRACE(t.name);
        Start(t);
        Image file = MakeImage(t);
        for (size_t i = 0; i < t.config.size(); ++i)
            PutPic24Word(file, t.configAddress + 2 * static_cast<uint32_t>(i), t.config[i] & c.implemented);
        std::ofstream(hex_, std::ios::trunc) << kivemu::FormatIntelHex(file);
        ASSERT_EQ(KivLoadHexFile(hex_.c_str()), 0) << KivGetLastMessage();
        KivInstallCBPutErrorLine(CollectReportLine);

        // Programmed by another tool: the part holds the file as it stands.
        emulator_.EraseTarget();
        emulator_.LoadImage(file);
        ReportLines().clear();
        EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage() << "\n" << ReportText();
        // Programmed by this library.
        ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage() << "\n" << ReportText();
        EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage() << "\n" << ReportText();

        if (c.changed != nullptr) {
            ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, t.configAddress / 2 + 2, 0x0001));
            ReportLines().clear();
            EXPECT_EQ(Do(kVerify), 7);
            const std::string message = KivGetLastMessage();
            EXPECT_NE(message.find(c.changed), std::string::npos) << message;
        }
        KivInstallCBPutErrorLine(nullptr);
        KivEndApplication();
    }
}

// The CRC requests (executive sub-request 10) the target has answered since the log was cleared.
size_t CrcRequests(const kivemu::Emulator& emulator) {
    size_t n = 0;
    for (const kivemu::FrameLogEntry& e : emulator.Log())
        if (e.direction == kivemu::Direction::ToProgrammer && e.command == 26 && e.bytes.size() > 5 && e.bytes[5] == 10)
            ++n;
    return n;
}

// With the enhanced ICSP preference on, a part whose record declares enhanced
// ICSP goes the executive's way: the executive (the placeholder image) is
// loaded and verified, program memory is verified by the executive's CRC,
// and a changed word makes a CRC differ, its range read back and the word
// named. A part without it stays on the read-back route.
TEST_P(RoadPic24, EnhancedIcspProgramsAndVerifiesByTheExecutivesCrc) {
    const Target t = GetParam();
    constexpr int kEnhancedIcsp = 0x400;
    Start(t, 278 | kEnhancedIcsp);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file_, emulator_.DumpImage()), "") << "the target after programming";
    emulator_.ClearLog();
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    if (t.enhancedIcsp) {
        EXPECT_GT(CrcRequests(emulator_), 0u) << "verified by the executive's CRC";
    } else {
        EXPECT_EQ(CrcRequests(emulator_), 0u) << "no executive for a part that does not declare one";
    }

    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, t.corruptWord, 0x0100));
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    const std::string report = ReportText();
    EXPECT_NE(report.find(t.reportAddress), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Pic24Families, RoadPic24, ::testing::Values(kDsPic30F2010, kDsPic33FJ128GP802, kPic24F16KA102,
                                                                       kPic24FJ64GA002, kDsPic33EP64MC202,
                                                                       kPic24EP64MC202),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
