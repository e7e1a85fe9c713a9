// kivide's HEX import into the IDE's midrange memories: where each byte of
// a file goes, and what a malformed file is told.
#include <gtest/gtest.h>

#include <fstream>

#include "hex_loader.h"
#include "ide_standin.h"
#include "test_folder.h"

namespace kivtest {
namespace {

using namespace kivcom;

// Each test gets a fresh StandIn IDE with midrange memories over the folder FolderTest provides as
// dir_. Load always writes the same in.hex, so every error text names that file.
class HexLoaderTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        // A 16-word program memory is what puts word 0x20 in the skipping test outside it.
        kivide::AddMidrangeRegions(ide_, 16, 4);
    }
    // Loads `text`, written to a file; the error or "" and the warnings.
    std::string Load(const std::string& text, std::vector<std::string>* warnings = nullptr) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before LoadHexFile reads it. Each call overwrites the previous file.
        std::ofstream(dir_ / "in.hex") << text;
        std::string error;
        std::vector<std::string> ignored;
        // Warnings go to a local vector when the caller wants none, so LoadHexFile never gets a
        // null warnings pointer from here. Its return value is dropped; only the error text is
        // checked.
        kivide::LoadHexFile(ide_, (dir_ / "in.hex").string(), &error, warnings != nullptr ? warnings : &ignored);
        return error;
    }
    kivide::StandIn ide_;
};

// Record addresses are byte addresses, twice the word address: 0x4000 is ID word 0x2000, 0x400E is
// configuration word 0x2007, and 0x4200 is EEPROM word 0x2100. Bytes pair low byte first, so 05 28
// becomes 0x2805.
TEST_F(HexLoaderTest, EachAreaOfAMidrangeFileLandsInTheIdesMemoryForIt) {
    // As gpasm writes them: program words 0x2805 0x3001, ID words 1..4, the
    // configuration word 0x3F32, EEPROM bytes 0x4B 0xA5 with 0x00 padding.
    ASSERT_EQ(Load(":020000040000FA\n"
                   ":04000000052801309E\n"
                   ":084000000100020003000400AE\n"
                   ":02400E00323F3F\n"
                   ":044200004B00A500CA\n"
                   ":00000001FF\n"),
              "");
    EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(0), 0x2805u);
    EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(1), 0x3001u);
    // Reading a program address that no record wrote gives the program memory's blank value.
    EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(2), 0x3FFFu) << "untouched words stay blank";
    for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(ide_.Region(kMemoryId)->Word(0x2000 + n), n + 1);
    EXPECT_EQ(ide_.Region(kMemoryConfig)->Word(0x2007), 0x3F32u);
    // Each EEPROM word takes one data byte and drops the 0x00 after it, so byte addresses 0x4200
    // and 0x4202 give words 0x2100 and 0x2101.
    EXPECT_EQ(ide_.Region(kMemoryEeprom)->Word(0x2100), 0x4Bu);
    EXPECT_EQ(ide_.Region(kMemoryEeprom)->Word(0x2101), 0xA5u);
    // An EEPROM word nothing wrote reads 0xFF, not the program memory's 0x3FFF.
    EXPECT_EQ(ide_.Region(kMemoryEeprom)->Word(0x2102), 0xFFu);
}

TEST_F(HexLoaderTest, DataNoMemoryHoldsIsSkippedWithAWarningNamingTheLine) {
    std::vector<std::string> warnings;
    // Word 0x2006 (the device ID) and word 0x20 beyond a 16-word program memory.
    ASSERT_EQ(Load(":02400C00FF3F74\n:02004000052891\n:00000001FF\n", &warnings), "");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("line 1: address 0x400C (word 0x2006)"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("line 2: address 0x40 (word 0x20)"), std::string::npos) << warnings[1];
    // Neither skipped record's bytes were stored anywhere, so the program memory holds no words at
    // all.
    EXPECT_TRUE(ide_.Region(kMemoryProgram)->words.empty());
}

TEST_F(HexLoaderTest, AMalformedRecordIsNamedWithItsLineAndLeavesTheMemoriesAlone) {
    // Each file begins with a good record that must not be placed.
    const struct {
        const char* bad;
        const char* error;
    } cases[] = {
        {":04000000052801309F\n", "line 2: checksum 0x9F does not match the record"},
        {":02000000052ZAD\n", "line 2: not a hexadecimal digit in \"2Z\""},
        {":0400000005280130\n", "line 2: the record holds 3 data bytes, its count says 4"},
        {"\n:06000000052801309\n", "line 3: not an Intel HEX record"},
        {"04000000052801309E\n", "line 2: not an Intel HEX record"},
        {":0400000005289D\n", "line 2: the record holds 2 data bytes, its count says 4"},
        {":00000006FA\n", "line 2: unknown record type 0x6"},
        {":0100000400FB\n", "line 2: a linear address record needs 2 bytes"},
    };
    for (const auto& c : cases) {
        const std::string error = Load(std::string(":020000000528D1\n") + c.bad);
        // The error quotes the file name and then gives the line and the reason. Matching from
        // in.hex" therefore pins the whole tail of the message.
        EXPECT_NE(error.find("in.hex\" " + std::string(c.error)), std::string::npos) << c.bad << " -> " << error;
        EXPECT_TRUE(ide_.Region(kMemoryProgram)->words.empty()) << c.bad;
    }
    std::string error;
    // A file that does not exist gives a false return and a "cannot read" error. Here a null
    // warnings pointer is passed straight to LoadHexFile.
    EXPECT_FALSE(kivide::LoadHexFile(ide_, (dir_ / "missing.hex").string(), &error, nullptr));
    EXPECT_NE(error.find("cannot read \""), std::string::npos) << error;
}

TEST_F(HexLoaderTest, BlanksAroundRecordsAreAcceptedAndAFileWithoutItsEndOrWithARecordAfterItIsRefused) {
    const struct {
        const char* what;
        const char* text;
        const char* error;  // "" when the file loads
    } cases[] = {
        {"blank lines of spaces, tabs and CR", " \n\t\n\r\n:020000000528D1\n  \t\r\n:00000001FF\n\n", ""},
        {"blanks after records", ":020000000528D1 \t\r\n:00000001FF  \n", ""},
        {"CR LF line ends", ":020000000528D1\r\n:00000001FF\r\n", ""},
        {"blanks before a record", ":020000000528D1\n  :00000001FF\n", ""},
        {"a DOS end-of-file mark after the end record", ":020000000528D1\n:00000001FF\n\x1a", ""},
        {"a record after the end record", ":020000000528D1\n:00000001FF\n:020000000528D1\n:00000001FF\n",
         "in.hex\" line 3: a record after the end record"},
        {"a record after a line of text after the end record",
         ":020000000528D1\n:00000001FF\njunk\n:020000000528D1\n:00000001FF\n",
         "in.hex\" line 4: a record after the end record"},
        {"a record behind a DOS end-of-file mark", ":020000000528D1\n:00000001FF\n\x1a:00000001FF\n",
         "in.hex\" line 3: a record after the end record"},
        {"lines of text after the end record", ":020000000528D1\n:00000001FF\njunk\n; 12:00\n", ""},
        {"text after the data", ":020000000528D1\nend\n:00000001FF\n", "in.hex\" line 2: not an Intel HEX record"},
        {"no end record", ":020000000528D1\n", "in.hex\" has no end record (type 01)"},
        {"an empty file", "", "in.hex\" has no end record (type 01)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Word 5 is preset before each case. A refused file must leave it as it was, and an
        // accepted file must replace it.
        ide_.Region(kMemoryProgram)->words = {{5, 0x1234}};
        const std::string error = Load(c.text);
        // An empty expected error marks a case that should load.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            // The one data record in each accepted file, 05 28 at address 0, gives word 0x2805.
            EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(0), 0x2805u);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(0), 0x3FFFu) << "nothing placed";
            EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(5), 0x1234u) << "the memories as they were";
        }
    }
}

TEST_F(HexLoaderTest, AnImportReplacesWhatEveryMemoryHeld) {
    // A first build with program words, an ID word, the configuration word
    // and EEPROM bytes; the second gives only two program words.
    ASSERT_EQ(Load(":0600000005280130022872\n"
                   ":024000000100BD\n"
                   ":02400E00323F3F\n"
                   ":044200004B00A500CA\n"
                   ":00000001FF\n"),
              "");
    // The first build's third word must really be there, so that the blank read after the second
    // load shows replacement.
    ASSERT_EQ(ide_.Region(kMemoryProgram)->Word(2), 0x2802u);
    ASSERT_EQ(Load(":04000000FF30003499\n:00000001FF\n"), "");
    EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(0), 0x30FFu);
    EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(1), 0x3400u);
    // The second file writes only words 0 and 1. Word 2 going blank shows the old memory was
    // cleared, not overlaid.
    EXPECT_EQ(ide_.Region(kMemoryProgram)->Word(2), 0x3FFFu) << "the first build's word beyond the second";
    EXPECT_EQ(ide_.Region(kMemoryId)->Word(0x2000), 0x3FFFu);
    EXPECT_EQ(ide_.Region(kMemoryConfig)->Word(0x2007), 0x3FFFu);
    EXPECT_EQ(ide_.Region(kMemoryEeprom)->Word(0x2100), 0xFFu);
    EXPECT_EQ(ide_.Region(kMemoryEeprom)->Word(0x2101), 0xFFu);
}

}  // namespace
}  // namespace kivtest
