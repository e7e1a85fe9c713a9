// Speed optimisation through the exports: the configuration-data rows, the
// optimiser's choices per family, the verdicts and the summary text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "api_fixture.h"
#include "kiv_api.h"

namespace kivtest {
namespace {

// Walks the menu from index 0 until KivGetMenuItem returns 0 and returns the Id of the first
// kind-2 item with this name; an unknown name fails the test and gives 0.
uint32_t DeviceNumber(const std::string& name) {
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) != 0; ++i)
        if (item.Kind == 2 && item.Name != nullptr && name == item.Name) return item.Id;
    ADD_FAILURE() << name << " is not in the device menu";
    return 0;
}

// rfind(prefix, 0) == 0 holds only when the name starts with the prefix; these three families are
// the ones whose optimised clock the tests rate at level 3.
bool FamilyIsFast(const std::string& device) {
    return device.rfind("PIC18", 0) == 0 || device.rfind("dsPIC", 0) == 0 || device.rfind("PIC24", 0) == 0;
}

// Binary mode keeps the golden file's bytes as stored, with no newline translation, for the exact
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Data {
    int result;
    uint32_t value;
};
// The value is preset to 0xDEADBEEF so that a row returning -2 can be shown to leave it untouched.
Data Get(uint32_t row) {
    Data d{0, 0xDEADBEEF};
    d.result = KivGetCfgData(row, &d.value);
    return d;
}

struct Verdict {
    int level;
    std::string text;
};
// Text and level are preset to junk so the result shows the call wrote both; the call itself must
// return 0.
Verdict Conclude(uint32_t row) {
    char text[256] = "junk";
    int level = -7;
    EXPECT_EQ(KivConclusionCfgData(row, text, &level), 0);
    return {level, text};
}

std::string Validate(uint32_t row, int value) {
    char message[256] = "junk";
    EXPECT_EQ(KivValidateCfgData(row, value, message), 0);
    return message;
}

// Filling with 'x' and measuring with strnlen bounded at 4096 turns a missing terminator into a
// 4096-character result instead of a read past the buffer.
std::string Summary() {
    char text[4096];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(KivGetSpeedSummary(text), 0);
    return std::string(text, strnlen(text, sizeof text));
}

class SpeedExports : public ExportFolderTest {
protected:
    // DeviceNumber reads the device menu, which needs a started session, so the base SetUp is
    // followed by starting on a device.
    void SetUp() override {
        ExportFolderTest::SetUp();
        StartWith(392);  // any device, to read the menu
    }
    void TearDown() override {
        KivEndApplication();
        ExportFolderTest::TearDown();
    }
    // Looks up the number while the current session is still running, then ends it and starts on
    // that device with the extra configuration lines; the assertion checks the device really
    // changed.
    void StartOn(const std::string& name, const std::string& extra = "") {
        const uint32_t number = DeviceNumber(name);
        KivEndApplication();
        StartWith(number, extra);
        ASSERT_EQ(CurrentDeviceName(), name);
    }
    void LoadGapsHex() {
        const std::string hex = std::string(KIV_TEST_DATA) + "/hex/pic18f4550_gaps.hex";
        // The empty second argument loads the HEX file without a serial file.
        ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();
    }
};

TEST_F(SpeedExports, APic18ConfigurationWithAGappedHexIsTunedToTheFastestSafeValues) {
    // The extra lines start from values other than the tuned ones, with no preferences set, so
    // each result below is the optimiser's choice.
    StartOn("PIC18F4550", "Vdd-to-Vpp = 50\nVddOff = 200\nTargetClockDataSpeed = 0\nPreferences = 0\n");
    LoadGapsHex();
    ASSERT_EQ(KivSpeedOptim(), 0);

    EXPECT_EQ(Get(0).value, 3u);    // 2.5MHz
    EXPECT_EQ(Get(1).value, 100u);  // 10.0 ms in tenths
    EXPECT_EQ(Get(2).value, 40u);   // the programmer powers the target
    EXPECT_EQ(Get(3).result, -2);   // no enhanced ICSP on PIC18
    EXPECT_EQ(Get(4).value, 0u);    // one automatic range gives way to gap elimination
    EXPECT_EQ(Get(5).value, 0x1000u);
    EXPECT_EQ(Get(6).value, 0u);
    EXPECT_EQ(Get(7).value, 0x2000u);
    EXPECT_EQ(Get(8).value, 2u);    // the HEX file fills the ID locations
    EXPECT_EQ(Get(9).value, 0x10u);
    const KivSettings s = LiveSettingsCopy();
    // The optimiser leaves the row-erase preference off.
    EXPECT_EQ(s.Preferences & KIV_PREF_ROW_ERASE, 0u);

    EXPECT_EQ(Conclude(0).level, 3);
    EXPECT_EQ(Conclude(1).level, 3);
    EXPECT_EQ(Conclude(2).level, 3);
    EXPECT_EQ(Conclude(4).level, 0);
    const Verdict pm = Conclude(5);
    EXPECT_EQ(pm.level, 3) << pm.text;
    // The program-memory verdict's text reports the share of memory that the range settings
    // exclude.
    EXPECT_NE(pm.text.find("% excluded"), std::string::npos) << pm.text;
    EXPECT_EQ(Conclude(8).level, 0);
    EXPECT_EQ(Conclude(9).level, 0);
    EXPECT_EQ(Conclude(9).text, "");  // chosen by the optimiser, not forced

    const std::string golden = ReadFile(std::string(KIV_TEST_DATA) + "/speed/pic18f4550_gaps_summary.txt");
    ASSERT_FALSE(golden.empty());
    // The summary comes back without the trailing newline the golden file ends with, so one is
    // appended before comparing.
    EXPECT_EQ(Summary() + "\n", golden);

}

TEST_F(SpeedExports, TheSummaryKeepsItsDecimalPointUnderAGermanLocale) {
    StartOn("PIC18F4550");
    LoadGapsHex();
    KivSpeedOptim();
    // The current locale's name is copied into a string, because the pointer setlocale returns may
    // be overwritten by the next setlocale call.
    const std::string before = setlocale(LC_ALL, nullptr);
    const char* german = nullptr;
    // Tries common spellings of a German locale; the first one accepted ends the loop.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
        if ((german = setlocale(LC_ALL, name)) != nullptr) break;
    if (german == nullptr) GTEST_SKIP() << "no German locale on this machine";
    char check[16];
    // Formatting 10.0 under the new locale shows whether the comma decimal is really in force; the
    // assertion waits until the locale is restored, so a failure leaves it unchanged.
    std::snprintf(check, sizeof check, "%.1f", 10.0);
    const std::string summary = Summary();
    setlocale(LC_ALL, before.c_str());
    ASSERT_STREQ(check, "10,0");  // the locale really is in force
    EXPECT_NE(summary.find("Vdd-to-Vpp=10.0 ms;"), std::string::npos) << summary;
    EXPECT_NE(summary.find("excluded;"), std::string::npos);
    // No "0," anywhere in the summary means no number was written with the locale's comma.
    EXPECT_EQ(summary.find("0,"), std::string::npos) << summary;
}

// Which rows apply, by device; '-' marks a row that gives -2.
TEST_F(SpeedExports, RowsApplyByTheDevicesFamilyAndMemories) {
    struct Case {
        const char* device;
        // A space marks a row not checked for that device.
        const char* rows;  // rows 0..10: 'y' applies, '-' does not
    };
    const Case cases[] = {
        {"PIC18F4550", "yyy-yyyyyy-"},
        {"dsPIC30F2010", "yyy yyyy-yy"},  // 24-bit of the first kind: row erase
        {"PIC16F877A", "yyy-yyyyyy-"},   // midrange with data EEPROM
        {"PIC16F54", "yyy-yy--yy-"},     // no data EEPROM
        {"24LC256", "yyy--------"},      // serial EEPROM: no range features, no ID
        {"HCS301", "yyy----- - "},       // encoder: no range features
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        StartOn(c.device);
        for (uint32_t row = 0; row < 11; ++row) {
            if (c.rows[row] == ' ') continue;
            const Data d = Get(row);
            EXPECT_EQ(d.result, c.rows[row] == 'y' ? 0 : -2) << "row " << row;
            if (d.result == -2) {
                // A row that does not apply must not write the value, so the 0xDEADBEEF preset
                // from Get survives.
                EXPECT_EQ(d.value, 0xDEADBEEFu) << "row " << row << " must be left untouched";
            }
        }
    }
}

TEST_F(SpeedExports, TheEdgeCasesOfTheRowsHoldAsATable) {
    StartOn("PIC18F4550");
    // Values in and out.
    ASSERT_EQ(KivSetCfgData(1, 100), 0);
    // Row 1 holds tenths of a millisecond: 100 gives 10.0 and 25 gives 2.5.
    EXPECT_FLOAT_EQ(LiveSettingsCopy().VddToVpp, 10.0f);
    EXPECT_EQ(Get(1).value, 100u);
    ASSERT_EQ(KivSetCfgData(1, 25), 0);
    EXPECT_FLOAT_EQ(LiveSettingsCopy().VddToVpp, 2.5f);
    ASSERT_EQ(KivSetCfgData(1, 23), 0);
    // 23 becomes 2.3f, stored as 2.29999995; reading it back must round, or it would give 22.
    EXPECT_EQ(Get(1).value, 23u);  // the float holds 2.29999995: not 22
    ASSERT_EQ(KivSetCfgData(2, 77), 0);
    EXPECT_EQ(Get(2).value, 77u);

    struct Check {
        uint32_t row;
        int value;
        const char* message;
    };
    // Row 1 accepts 1..2500 tenths, row 2 accepts 5..250, row 0 accepts indices 0..9, and row 5
    // takes 12345 without a message.
    const Check checks[] = {
        {1, 1, ""},
        {1, 2500, ""},
        {1, 0, "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms"},
        {1, 2501, "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms"},
        {2, 4, "VddOff delay must be 5...250ms"},
        {2, 5, ""},
        {2, 250, ""},
        {2, 251, "VddOff delay must be 5...250ms"},
        {0, 3, ""},
        {0, 4, ""},
        {0, 10, "\"Clock Speed\" index 10 is out of range 0...9"},
        {0, -1, "\"Clock Speed\" index -1 is out of range 0...9"},
        {5, 12345, ""},
    };
    for (const Check& c : checks) EXPECT_EQ(Validate(c.row, c.value), c.message) << c.row << " " << c.value;

    uint32_t min = 9, max = 9, step = 9;
    // Row 0 reports no limits: it returns -1 yet still sets min 0, max 0 and step 1.
    EXPECT_EQ(KivGetCfgLimits(0, &min, &max, &step), -1);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 0u);
    EXPECT_EQ(step, 1u);
    EXPECT_EQ(KivGetCfgLimits(1, &min, &max, &step), 0);
    EXPECT_EQ(min, 100u);
    EXPECT_EQ(max, 2500u);
    EXPECT_EQ(step, 100u);
    EXPECT_EQ(KivGetCfgLimits(2, &min, &max, &step), 0);
    EXPECT_EQ(min, 10u);
    EXPECT_EQ(max, 250u);
    EXPECT_EQ(step, 10u);
    // Row 7 tops out at 1.
    EXPECT_EQ(KivGetCfgLimits(7, &min, &max, &step), 0);
    EXPECT_EQ(max, 1u);

    char text[16] = "junk";
    const struct {
        int level;
        const char* text;
    } levels[] = {{0, "OK"}, {1, "Bad"}, {2, "Good"}, {3, "Very Good"}, {7, "OK"}, {-1, "OK"}};
    for (const auto& l : levels) {
        EXPECT_EQ(KivDefaultStrForConcl(l.level, text), 0);
        EXPECT_STREQ(text, l.text);
    }
}

TEST_F(SpeedExports, ARowOutOfRangeIsRefusedWithEmptyOutputs) {
    StartOn("PIC18F4550");
    char text[64] = "junk";
    // Row 11 is one past the last; each call refuses it with -1 and empties its text.
    EXPECT_EQ(KivGetCfgTitle(11, text), -1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "junk");
    EXPECT_EQ(KivGetCfgHelp(11, text), -1);
    EXPECT_STREQ(text, "");
    const Data d = Get(11);
    EXPECT_EQ(d.result, -1);
    // Unlike a row that gives -2, an out-of-range row writes 0 into the value.
    EXPECT_EQ(d.value, 0u);
    EXPECT_EQ(KivSetCfgData(11, 1), -1);
    std::strcpy(text, "junk");
    EXPECT_EQ(KivValidateCfgData(11, 1, text), -1);
    EXPECT_STREQ(text, "");
    int level = 5;
    std::strcpy(text, "junk");
    EXPECT_EQ(KivConclusionCfgData(0xFFFFFFFFu, text, &level), -1);
    EXPECT_STREQ(text, "");
}

TEST_F(SpeedExports, TitlesAndHelpTextsAreTheProgramsOwnIncludingTheAnsiEllipsis) {
    char text[1024];
    ASSERT_EQ(KivGetCfgTitle(0, text), 0);
    EXPECT_STREQ(text, "Clock Speed");
    ASSERT_EQ(KivGetCfgTitle(10, text), 0);
    EXPECT_STREQ(text, "Row/block erase device before program.");
    ASSERT_EQ(KivGetCfgHelp(9, text), 0);
    // \x85 is the ellipsis in the Windows ANSI code page, kept as a single byte in the help text.
    EXPECT_NE(std::strstr(text, "\"Auto select\x85\" \nor/and \"Lacunex(TM)\x85\" is enabled"), nullptr) << text;
    ASSERT_EQ(KivGetCfgHelp(1, text), 0);
    // 54 is the length of the quoted sentence, so only the help text's opening is compared.
    EXPECT_EQ(std::strncmp(text, "Delay between Vdd and Vpp can be in range 0.1...250ms.", 54), 0) << text;
}

TEST_F(SpeedExports, TheClockVerdictFollowsTheFamilyAndTheDevicesClockLimit) {
    struct Case {
        const char* device;
        int index;
        int level;
        const char* text;
        const char* validation;
    };
    // On the PIC18 index 3 rates 3, 9 rates 2, 4 is too high, and 1 rates 1 with no text; the
    // PIC16F877A rates 0 at any index and validates only index 0, "Software".
    const Case cases[] = {
        {"PIC18F4550", 3, 3, "", ""},
        {"PIC18F4550", 9, 2, "", ""},
        {"PIC18F4550", 4, 1, "Too high", ""},
        {"PIC18F4550", 1, 1, "", ""},
        {"PIC16F877A", 0, 0, "", ""},
        {"PIC16F877A", 3, 0, "", "\"Clock Speed\" should be set to \"Software\" for PIC16F877A"},
        {"dsPIC30F2010", 4, 1, "Too high", ""},
        {"dsPIC30F2010", 3, 3, "", ""},
        // Parts that accept no more than 1.67 MHz: that is their best, and
        // 2.5 MHz is as wrong as 10 MHz.
        {"dsPIC33EP128GP502", 9, 3, "", ""},
        {"dsPIC33EP128GP502", 3, 1, "Too high", "Maximum \"Clock Speed\" should be set to \"1.67MHz\" for dsPIC33EP128GP502"},
        {"PIC24EP128GP202", 4, 1, "Too high", "Maximum \"Clock Speed\" should be set to \"1.67MHz\" for PIC24EP128GP202"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " index " + std::to_string(c.index));
        StartOn(c.device);
        // The index is stored first, so both the verdict and the validation judge the value now in
        // force.
        ASSERT_EQ(KivSetCfgData(0, c.index), 0);
        const Verdict v = Conclude(0);
        EXPECT_EQ(v.level, c.level);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(Validate(0, c.index), c.validation);
    }
}

TEST_F(SpeedExports, TheOptimiserPicksTheClockAndDelaysEachFamilyAccepts) {
    struct Case {
        const char* device;
        const char* extra;
        uint32_t clock;
        uint32_t vddOff;
    };
    // On the PIC16F877A the optimiser picks index 0 even when the configuration asks for 3; VddOff
    // is 40 unless the target supplies power, when it is 20.
    const Case cases[] = {
        {"PIC18F4550", "", 3, 40},
        {"PIC16F877A", "TargetClockDataSpeed = 3\n", 0, 40},
        {"dsPIC30F2010", "", 3, 40},
        {"dsPIC33EP128GP502", "", 9, 40},
        {"PIC16F877A", "Power(Vdd)ComesFromTarget = 1\n", 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.extra);
        StartOn(c.device, c.extra);
        ASSERT_EQ(KivSpeedOptim(), 0);
        EXPECT_EQ(Get(0).value, c.clock);
        EXPECT_EQ(Get(2).value, c.vddOff);
        EXPECT_EQ(Validate(0, static_cast<int>(Get(0).value)), "");  // what it picks passes its own check
        // The fast families' pick rates 3, and all others rate 0.
        EXPECT_EQ(Conclude(0).level, FamilyIsFast(c.device) ? 3 : 0);
    }
}

TEST_F(SpeedExports, BulkEraseSwitchedOnByGapEliminationAloneIsReportedAsForced) {
    StartOn("PIC18F4550", "Preferences = 0\n");
    LoadGapsHex();
    ASSERT_EQ(KivSetCfgData(9, 0), 0);
    // With the gapped HEX file, bulk erase switched off rates 1.
    EXPECT_EQ(Conclude(9).level, 1);
    ASSERT_EQ(KivSetCfgData(5, 1), 0);
    Conclude(5);  // recomputes the ranges with gap elimination on, which forces bulk erase
    // Gap elimination has put bulk erase back to 0x10, the value the optimiser chose in the first
    // test.
    EXPECT_EQ(Get(9).value, 0x10u);
    const Verdict v = Conclude(9);
    EXPECT_EQ(v.level, 0);
    EXPECT_EQ(v.text, "Yes (forced)");
    ASSERT_EQ(KivSetCfgData(9, 1), 0);  // now the host's choice
    EXPECT_EQ(Conclude(9).text, "");
}

TEST_F(SpeedExports, ARangeVerdictLooksAheadWithoutChangingThePreferences) {
    StartOn("PIC18F4550", "Preferences = 0\n");
    LoadGapsHex();
    // Preferences are read before and after: concluding rows 5 and 4 weighs gap elimination and
    // the automatic range without storing either.
    const uint16_t before = KivGetPreferences();
    EXPECT_EQ(Conclude(5).level, 1);  // gap elimination would be worth it
    EXPECT_EQ(Conclude(4).level, 1);
    EXPECT_EQ(KivGetPreferences(), before);
}

TEST_F(SpeedExports, WithDataMemoryLeftOutTheDmGroupListsNothing) {
    StartOn("PIC18F4550");
    // Selecting only 0x01 and 0x10 leaves data memory out; the summary must still name every DM
    // entry, with zero ranges and "Not available".
    KivSetMemorySpace(0x01 | 0x10);
    const std::string s = Summary();
    EXPECT_NE(s.find(":Lacunex(TM), DM:Lacunex(TM) for DM (EEPROM)="), std::string::npos) << s;
    EXPECT_NE(s.find("Number of DM (EEPROM) Ranges=0;DM Range 1=Not available;DM Range 2=Not available;"
                     "DM Range 3=Not available;DM Range 4=Not available;DM Optimization Summary=Not available;"
                     ":Summary:"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("Auto select one DM (EEPROM) range=Not available;Lacunex(TM) for DM (EEPROM)=Not available;"),
              std::string::npos)
        << s;
}

TEST_F(SpeedExports, ADeviceWithoutDataMemoryRatesTheDmRowsAtZero) {
    StartOn("PIC16F54");
    // The PIC16F54 has no data EEPROM, so both DM rows rate 0.
    EXPECT_EQ(Conclude(6).level, 0);
    EXPECT_EQ(Conclude(7).level, 0);
}

TEST_F(SpeedExports, TheSummaryStaysWithinTheCallersBuffer) {
    StartOn("PIC18F4550");
    LoadGapsHex();
    KivSpeedOptim();
    // Concluding rows 4..7 first puts their range verdicts into the summary.
    for (uint32_t row = 4; row < 8; ++row) Conclude(row);
    // The 64 spare bytes past 4096 are filled with '#', so any write beyond 4096 shows up as a
    // changed byte; the string must also end inside the 4096.
    char buffer[4096 + 64];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(KivGetSpeedSummary(buffer), 0);
    for (size_t i = 4096; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
    EXPECT_LT(std::strlen(buffer), 4096u);
}

}  // namespace
}  // namespace kivtest
