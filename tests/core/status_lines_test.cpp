/*
 * Tests the two shared status-line texts: each setter's wording, the Vdd figure appended to it and
 * where that figure comes from, the decimal point under a comma locale, the 255-character cut, and
 * formatting a line from itself. A few small library accessors are covered too: the
 * disabled-device lookup, the quiet flag and the link timeout. Before each test the fixture
 * snapshots the live settings and puts a known sent Vdd level and known old texts in place.
 * Afterwards it restores the settings and zeroes the Vdd state. Unless a test changes the Vdd
 * source, it therefore sees Vdd=5.0V.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "device/device_menu.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"

namespace kiv {
namespace {

// This sentinel is matched by address in the case table, not by its text, so a case must use this
// constant itself to mean that a line is left alone.
constexpr const char* kUnchanged = "<unchanged>";

class StatusLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests below change PowerFromTarget; this copy lets TearDown put the whole settings
        // struct back.
        savedSettings_ = LiveSettings();
        // Clears any reported measurement, so the Vdd text comes from the sent level that is set
        // next.
        SetReportedVdd(0, false);
        SetLastSentVddLevel(32768);  // 5.0 V
        // Known old texts let the setter table tell a line that was rewritten from one that was
        // left untouched.
        SetStatusLine1("old line 1");
        SetStatusLine2("old line 2");
    }
    void TearDown() override {
        LiveSettings() = savedSettings_;
        SetReportedVdd(0, false);
        SetLastSentVddLevel(0);
    }

    KivSettings savedSettings_{};
};

struct SetterCase {
    const char* name;
    std::function<void()> set;
    const char* line1;  // kUnchanged: the setter leaves it
    const char* line2;
};

TEST_F(StatusLinesTest, EachSetterWritesItsTextsAndKeepsTheOtherLine) {
    // Program-memory addresses print with at least six hex digits and data-memory addresses with
    // four: 0x1FFF gives 001FFF and 0xFF gives 00FF, while 0x1D000000 prints all eight.
    const SetterCase cases[] = {
        {"shutting down", SetShuttingDownStatus, "Shutting down...", ""},
        {"please wait", SetPleaseWaitStatus, kUnchanged, "Please wait..."},
        {"program PM", [] { SetProgramPmStatus(0x0, 0x1FFF); },
         "Programming program memory 000000-001FFFhex, Vdd=5.0V", kUnchanged},
        {"read PM", [] { SetReadPmStatus(0x1D000000, 0x1D07FFFF); },
         "Reading program memory 1D000000-1D07FFFFhex, Vdd=5.0V", kUnchanged},
        {"verify PM CRC", [] { SetVerifyPmCrcStatus(0x200, 0xABCDE); },
         "Verifying PM (CRC) 000200-0ABCDEhex, Vdd=5.0V", kUnchanged},
        {"read DM", [] { SetReadDmStatus(0, 0xFF); }, "Reading data memory 0000-00FFhex, Vdd=5.0V",
         kUnchanged},
        {"program DM", [] { SetProgramDmStatus(0x10, 0x3FF); },
         "Programming data memory 0010-03FFhex, Vdd=5.0V", kUnchanged},
        {"read config", SetReadConfigStatus, "Reading configuration word, Vdd=5.0V", kUnchanged},
        {"program config", SetProgramConfigStatus, "Programming configuration word, Vdd=5.0V",
         kUnchanged},
        {"assign address", SetAssignAddressStatus, "Assigning new address", "Please wait..."},
        {"communicating", SetCommunicatingStatus, "Communicating with the programmer",
         "Please wait..."},
        {"wait only", SetWaitOnlyStatus, "Please wait...", ""},
        {"restarting", SetRestartingStatus, "Restarting programmer", "Please wait..."},
        {"row erase", SetRowEraseStatus, kUnchanged, "Executing row/block erase. Please wait..."},
        {"loading PE", SetLoadingPeStatus, "Loading PE", "Please wait..."},
    };
    for (const SetterCase& c : cases) {
        // Each case starts from the same old texts, so a line that one setter leaves alone cannot
        // show what the previous case wrote.
        SetStatusLine1("old line 1");
        SetStatusLine2("old line 2");
        c.set();
        // Where a case says kUnchanged, the line must still read the old text; the case name tags
        // any failure.
        EXPECT_STREQ(StatusLine1(), c.line1 == kUnchanged ? "old line 1" : c.line1) << c.name;
        EXPECT_STREQ(StatusLine2(), c.line2 == kUnchanged ? "old line 2" : c.line2) << c.name;
    }
}

TEST_F(StatusLinesTest, ShowsTheMeasuredVddOfASecondGenerationProgrammerPoweredFromTheTarget) {
    const struct {
        const char* name;
        uint8_t reported;
        bool secondGeneration;
        uint32_t powerFromTarget;
        uint16_t lastSent;
        const char* text;
    } cases[] = {
        {"measured 128", 128, true, 1, 0, "Reading configuration word, Vdd=5.0V"},
        {"measured 84", 84, true, 1, 0, "Reading configuration word, Vdd=3.3V"},
        {"not from target: level sent", 128, true, 0, 21627,
         "Reading configuration word, Vdd=3.3V"},
        {"first generation: level sent", 128, false, 1, 39322,
         "Reading configuration word, Vdd=6.0V"},
        {"nothing sent yet", 0, false, 0, 0, "Reading configuration word, Vdd=0.0V"},
    };
    // The measured value is expected only for a second-generation programmer with PowerFromTarget
    // set; otherwise the last sent level is used. The expected texts fit reported*5/128 (84 gives
    // 3.28, printed 3.3) and level*10/65536 (21627 gives 3.30, 39322 gives 6.00).
    for (const auto& c : cases) {
        SetReportedVdd(c.reported, c.secondGeneration);
        SetLastSentVddLevel(c.lastSent);
        // Set per case; TearDown restores the saved value.
        LiveSettings().PowerFromTarget = c.powerFromTarget;
        SetReadConfigStatus();
        EXPECT_STREQ(StatusLine1(), c.text) << c.name;
    }
}

TEST_F(StatusLinesTest, DisplayVddFollowsBothScales) {
    SetReportedVdd(128, true);
    LiveSettings().PowerFromTarget = 1;
    EXPECT_DOUBLE_EQ(GetDisplayVdd(), 5.0);
    // With PowerFromTarget off, the sent level is used even though a measurement is reported; the
    // full-scale 65535 gives 9.99985, just under 10 V.
    LiveSettings().PowerFromTarget = 0;
    SetLastSentVddLevel(65535);
    EXPECT_NEAR(GetDisplayVdd(), 9.99985, 1e-5);
}

// Puts a locale with a decimal comma in force for LC_NUMERIC: an installed
// German one, else one built with localedef into a scratch folder.
bool UseCommaLocale() {
    // Tries the common spellings of an installed German locale first; the first spelling setlocale
    // accepts stays in force.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return true;
    }
    // The process id keeps concurrent test runs from sharing one scratch folder.
    const std::string dir = "/tmp/kiv_status_locale_" + std::to_string(getpid());
    const std::string command = "mkdir -p " + dir + " && localedef -c -i de_DE -f UTF-8 " + dir +
                                "/de_DE.UTF-8 >/dev/null 2>&1";
    // If localedef is missing or fails, no comma locale is available and the caller skips.
    if (std::system(command.c_str()) != 0) return false;
    // LOCPATH points setlocale at the scratch folder for this one call only, and is dropped
    // straight after.
    setenv("LOCPATH", dir.c_str(), 1);
    const bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    // The folder is removed whether or not setlocale succeeded; a failed removal is reported but
    // does not change the result.
    if (std::system(("rm -rf " + dir).c_str()) != 0) {
        ADD_FAILURE() << "scratch folder left: " << dir;
    }
    return ok;
}

TEST_F(StatusLinesTest, PrintsTheVddWithAPointUnderACommaLocale) {
    if (!UseCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
    // The probe confirms the locale really prints a comma, so the point checks below cannot pass
    // merely because a point-printing locale is in force.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 5.0);
    EXPECT_STREQ(probe, "5,0") << "the comma locale is in force";
    SetProgramPmStatus(0, 0xFF);
    FormatStatusLine2("%.2f", 1.5);
    // The C locale is put back before the checks, so a failing assertion cannot leave later tests
    // printing commas; both lines were already formatted under the comma locale.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(StatusLine1(), "Programming program memory 000000-0000FFhex, Vdd=5.0V");
    EXPECT_STREQ(StatusLine2(), "1.50");
}

TEST_F(StatusLinesTest, CutsLongTextsAt255Characters) {
    const std::string longText(400, 'x');
    SetStatusLine1(longText.c_str());
    // The trailing '!' falls past the cut, so it must vanish along with characters 255 to 399.
    FormatStatusLine2("%s!", longText.c_str());
    EXPECT_EQ(std::string(StatusLine1()), longText.substr(0, 255));
    EXPECT_EQ(std::string(StatusLine2()), longText.substr(0, 255));
    // A null text clears the line instead of being rejected.
    SetStatusLine1(nullptr);
    EXPECT_STREQ(StatusLine1(), "");
}

TEST_F(StatusLinesTest, ALineMayBeFormattedFromItself) {
    SetStatusLine2("Verify");
    // Both arguments point into the status lines themselves, including the one being written; the
    // expected text shows that they are read whole before the second line is overwritten.
    FormatStatusLine2("%s: %s", StatusLine1(), StatusLine2());
    EXPECT_STREQ(StatusLine2(), "old line 1: Verify");
}

TEST(InitiallyDisabledDevice, HasOneEntryZeroAndGivesZeroForAnyOtherIndex) {
    // Zero, its neighbours, a large index and both int32 extremes all give 0, so no index is out
    // of range in a way that yields a different value.
    for (int32_t index : {0, 1, -1, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(GetInitiallyDisabledDevice(index), 0u) << index;
    }
}

TEST(QuietMode, FollowsTheLibraryFlag) {
    // The flag is saved and put back because State() is shared by every test in the process.
    const uint8_t saved = State().quietMode;
    State().quietMode = 1;
    EXPECT_TRUE(IsQuietMode());
    State().quietMode = 0;
    EXPECT_FALSE(IsQuietMode());
    State().quietMode = saved;
}

TEST(LinkTimeout, SettingItRestartsTheTickDownCounter) {
    LinkWatchdog& watchdog = SequencerLinkWatchdog();
    const LinkWatchdog saved = watchdog;
    // waitTicks starts at 7, so the check below can only pass if setting the timeout reloads the
    // counter.
    watchdog.waitTicks = 7;
    SetLinkTimeout(300);
    EXPECT_EQ(LinkTimeout(), 300);
    EXPECT_EQ(watchdog.waitTicks, 300u);
    SetLinkTimeout(100);
    EXPECT_EQ(watchdog.timeout, 100);
    EXPECT_EQ(watchdog.waitTicks, 100u);
    // The whole watchdog, counter included, is restored for other tests.
    watchdog = saved;
}

}  // namespace
}  // namespace kiv
