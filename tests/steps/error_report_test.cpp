// The verify and read error report: which lines reach the host's error-line
// callback, in which columns, and where the lists stop.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/callbacks.h"
#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "engine/selection.h"
#include "frames/command_frames.h"
#include "platform/settings.h"
#include "steps/error_report.h"
#include "steps/step_helpers.h"
#include "run_context_support.h"

namespace steps_test {
namespace {

// Device number selected by ApplyDevice in SetUp; its layout gives the four-digit addresses and
// the 2007 configuration word used below.
constexpr uint32_t kPic16F877A = 392;

std::vector<std::pair<int32_t, std::string>> g_lines;

// Stores each error line with its kind, which the tests check: for example 2 for the program
// memory heading, 3 for count lines and 0 for word and fuse lines.
void CollectLine(int32_t kind, const char* line) { g_lines.emplace_back(kind, line); }

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::RegisterBuiltinDatabase();
        kiv::ResetLiveSettings();
        kiv_test::PointRunAtLiveState();
        ASSERT_EQ(kiv::ApplyDevice(kPic16F877A, 0), 0);
        // Helper state and the collected lines are reset so that code protection or lines left by
        // an earlier test do not lead the report.
        kiv::StepHelpers() = kiv::StepHelperState{};
        g_lines.clear();
        kiv::Callbacks().errorLine = CollectLine;
    }
    // The callback is set only while a test of this fixture runs, so tests elsewhere in the binary
    // never push to g_lines.
    void TearDown() override { kiv::Callbacks().errorLine = nullptr; }

    int CountStartingWith(const std::string& head) const {
        int n = 0;
        // rfind with start 0 can match only at position 0, so this counts the lines that begin
        // with head.
        for (const auto& l : g_lines) n += l.second.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    bool Has(int32_t kind, const std::string& text) const {
        for (const auto& l : g_lines)
            if (l.first == kind && l.second == text) return true;
        return false;
    }
};

TEST_F(ErrorReportTest, WithoutACallbackNothingIsProduced) {
    kiv::Callbacks().errorLine = nullptr;
    kiv::Errors().pmErrors = 1;
    kiv::PutErrorReport();
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(ErrorReportTest, ProgramMemoryLineShowsAddressGoodAndBadInTheirColumns) {
    auto& e = kiv::Errors();
    e.pmErrors = 1;
    e.pmList[0] = 0x0123;
    // Word 0x123 occupies image bytes 0x246 and 0x247, low byte first, so the good word reads
    // 0x1234 and the copy 0x1235.
    kiv::Images().pm[0x246] = 0x34;
    kiv::Images().pm[0x247] = 0x12;
    kiv::Images().pmCopy[0x246] = 0x35;
    kiv::Images().pmCopy[0x247] = 0x12;
    kiv::PutErrorReport();
    ASSERT_GE(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[0], std::make_pair(int32_t{2}, std::string("#Program memory errors")));
    EXPECT_EQ(g_lines[1].second, "@  Address    Good      Bad");
    EXPECT_EQ(g_lines[2].second, "   0123:      1234      1235");
    EXPECT_EQ(g_lines[3].second, "");
}

// A 24-bit part with auxiliary flash (the dsPIC33EP GS parts keep it at
// 0x7FC000): a word of main flash is named at its own address, a word of the
// auxiliary flash at the auxiliary flash's address.
TEST_F(ErrorReportTest, TwentyFourBitWordsAreNamedAtTheirAddressesInMainAndAuxiliaryFlash) {
    ASSERT_EQ(kiv::ApplyDevice(868, 0), 0);  // dsPIC33EP64MC202
    kiv::DeviceRecord& d = kiv::CurrentDevice();
    d.tlAuxSize = 3 * 0x100;  // the image's last 0x100 words
    d.tlAuxStart = 0x7FC000;
    kiv_test::PointRunAtLiveState();
    // Three bytes per word: main flash holds (PmSize - 0x300) / 3 words. Entry 0x10 shows at 0x10
    // × 2 = 0x000020, and entry mainWords + 2, the auxiliary flash's word 2, shows at 0x7FC000 + 2
    // × 2 = 0x7FC004.
    const uint32_t mainWords = (d.PmSize - d.tlAuxSize) / 3;
    auto& e = kiv::Errors();
    e.pmErrors = 2;
    e.pmList[0] = 0x10;
    e.pmList[1] = mainWords + 2;
    kiv::PutErrorReport();
    EXPECT_EQ(CountStartingWith("   000020:"), 1);
    EXPECT_EQ(CountStartingWith("   7FC004:"), 1);
}

TEST_F(ErrorReportTest, ListsStopAtTheirSizesAndSayHowManyMore) {
    auto& e = kiv::Errors();
    // The error lists are left zero, so every shown entry names address 0. That gives 20 program
    // and 10 data memory lines starting with 0000, while the 5 and 2 beyond those appear only as
    // counts.
    e.pmErrors = 25;
    e.idErrors = 12;
    e.dmErrors = 12;
    kiv::PutErrorReport();
    EXPECT_EQ(CountStartingWith("   0000:"), 20 + 10);  // program and data memory
    EXPECT_TRUE(Has(3, "5 additional error(s) not shown"));
    EXPECT_TRUE(Has(3, "2 additional error(s) not shown"));
    int countLines = 0;
    for (const auto& l : g_lines) countLines += l.first == 3 ? 1 : 0;
    EXPECT_EQ(countLines, 2);  // none for the ID locations
    EXPECT_EQ(CountStartingWith("   2000:"), 10);  // ID entry 0 at IdAbsAddr
}

TEST_F(ErrorReportTest, ConfigurationWordDifferingOnlyOutsideItsMaskIsNotListed) {
    kiv::Errors().cwErrors = 1;
    kiv::ConfigWords()[0] = 0x3FFF;
    kiv::ReportConfigReadWords()[0] = 0x3FFF & ~0x1000;  // bit 12 lies outside CsMaskFu 0x2FCF
    // ConfigWordMatches gives 1 when the written and read words agree under the mask, so no 2007
    // line follows.
    EXPECT_EQ(kiv::ConfigWordMatches(0), 1);
    kiv::PutErrorReport();
    EXPECT_EQ(CountStartingWith("   2007:"), 0);
}

TEST_F(ErrorReportTest, ConfigurationWordListsOnlyTheFusesWhoseSettingsDiffer) {
    kiv::Errors().cwErrors = 1;
    kiv::ConfigWords()[0] = 0x3FFF;                // CP off, WDT on
    kiv::ReportConfigReadWords()[0] = 0x3FFF & ~0x2000;  // CP on
    EXPECT_EQ(kiv::ConfigWordMatches(0), 0);
    kiv::PutErrorReport();
    // The read value starts at column W, the fuse column width plus 19: 7 + 19 = 26. The word line
    // pads "   2007:      3fff" to 26 characters before 1fff, which is 0x3FFF without bit 13.
    const int W = kiv::GetFuseReportColumnWidth() + 19;
    EXPECT_EQ(W, 7 + 19);
    std::string word = "   2007:      3fff";
    word.resize(W, ' ');
    word += "1fff";
    EXPECT_TRUE(Has(0, word));
    // A fuse line puts the written setting at column 17 and the read one at W + 3. WDT reads the
    // same in both words, so only CP is listed.
    std::string fuse = "     CP:";
    fuse.resize(17, ' ');
    fuse += "OFF";
    fuse.resize(W + 3, ' ');
    fuse += "ON";
    EXPECT_TRUE(Has(0, fuse));
    EXPECT_EQ(CountStartingWith("     WDT:"), 0);
}

TEST_F(ErrorReportTest, CodeProtectionAndParityComeFirst) {
    // With code protection and parity errors set, the report opens with the protection notice and
    // a blank line, then the parity heading and the program memory's count line of kind 3.
    kiv::StepHelpers().codeProtected = 1;
    kiv::Errors().parityErrors = 2;
    kiv::PutErrorReport();
    ASSERT_GE(g_lines.size(), 5u);
    EXPECT_EQ(g_lines[0].second, "#ATTENTION: Device is code-protected");
    EXPECT_EQ(g_lines[1].second, "");
    EXPECT_EQ(g_lines[2].second, "#CRC/Parity errors");
    EXPECT_EQ(g_lines[3], std::make_pair(int32_t{3}, std::string("Program memory: 2 error(s)")));
}

}  // namespace
}  // namespace steps_test
