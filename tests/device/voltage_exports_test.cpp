/*
 * Tests the library's exported voltage, advanced-data and preference calls, which read and write a
 * library-wide current device, settings block and programmer info. The fixture saves those
 * globals, installs default settings and a known device, and routes message boxes and range-change
 * notices to recorders so a test can inspect the boxes shown and count recomputations. TearDown
 * removes the callbacks and then puts every saved global back. A refused call returns nonzero and
 * leaves its reason in KivGetLastMessage, which the tests compare word for word.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "ui/message_box.h"

namespace kiv {

// Read by the fixture: pulls the export file out of the static archive ahead
// of any stand-in for an unbuilt export.
extern const int kVoltageExportsLinked;

namespace {

// Packed record fields are compared by value: the assertions take references.
template <typename T>
T Val(T value) {
    return value;
}

// One message box the library asked to show: its text and its style flags.
struct Box {
    std::string text;
    uint32_t style;
};
// Null outside a test, so a box raised then is answered but not recorded.
std::vector<Box>* shownBoxes = nullptr;

// Answers IDOK for every box and records a null text as an empty string.
int32_t KIV_CALL RecordBox(const char* text, const char*, uint32_t style) {
    if (shownBoxes) shownBoxes->push_back({text ? text : "", style});
    return IDOK;
}

// Counts range-change notices; SetUp zeroes it so each test counts only its own calls.
int rangeChanges = 0;
void KIV_CALL CountRangeChange() { ++rangeChanges; }

// The selected device and the settings are library-wide; each test starts
// from a known device and puts everything back afterwards.
class VoltageExports : public ::testing::Test {
protected:
    void SetUp() override {
        // Reading kVoltageExportsLinked here is what pulls the real export file into the link.
        ASSERT_EQ(kVoltageExportsLinked, 1);
        savedDevice_ = CurrentDevice();
        savedSettings_ = LiveSettings();
        savedInfo_ = LiveProgrammerInfo();
        savedQuiet_ = State().quietMode;
        // Default settings, programmer type 1, a programmer that is not high-current and quiet
        // mode off, so message boxes are raised.
        LiveSettings() = DefaultSettings();
        LiveSettings().ProgrammerType = 1;
        LiveProgrammerInfo().highCurrent = 0;
        State().quietMode = 0;
        UseDevice("PIC16F877A");
        CurrentDevice().Mode84 = 1;
        CurrentDevice().DmSize = 256;
        shownBoxes = &boxes_;
        KivInstallCBMessageBox(RecordBox);
        rangeChanges = 0;
        KivInstallCBOnRangeChange(CountRangeChange);
        // Fetches and drops any message left by earlier code before the test begins.
        KivGetLastMessage();
    }
    // The callbacks are removed and shownBoxes nulled before the globals are restored, so nothing
    // is pushed into boxes_ once the test is over.
    void TearDown() override {
        KivInstallCBMessageBox(nullptr);
        KivInstallCBOnRangeChange(nullptr);
        shownBoxes = nullptr;
        CurrentDevice() = savedDevice_;
        LiveSettings() = savedSettings_;
        LiveProgrammerInfo() = savedInfo_;
        State().quietMode = savedQuiet_;
    }

    // Only the fields these exports read; the fuse set stays as it was.
    void UseDevice(const char* name) {
        // The record is zeroed except for its FuseSet pointer, and strncpy copies at most size - 1
        // bytes so the zeroed last byte always ends the name.
        DeviceRecord& d = CurrentDevice();
        FuseSetRecord* fuses = d.FuseSet;
        std::memset(&d, 0, sizeof d);
        d.FuseSet = fuses;
        std::strncpy(d.Name, name, sizeof d.Name - 1);
        d.VddDef = 5.0f;
        d.VddMin = 4.5f;
        d.VddMax = 5.5f;
        d.VppDef = 13.0f;
        d.VddToVpp = 4;
    }
    // 24-bit part with bNoEepgdCfgs 0x10; with DspType 0 the enhanced-programming test expects the
    // bit to be accepted.
    void UsePic24(uint32_t dspType) {
        UseDevice("dsPIC33FJ128GP706");
        CurrentDevice().Mode84 = 1;
        CurrentDevice().bDsPic = 1;
        CurrentDevice().DspType = dspType;
        CurrentDevice().bNoEepgdCfgs = 0x10;
    }
    void UsePic32() {
        UseDevice("PIC32MX360F512L");
        CurrentDevice().Mode84 = 1;
        CurrentDevice().bPosPmCnt = 1;
    }

    // The host gives voltages in thousandths of a volt and the delay in microseconds: 3000 is
    // stored as 3.0 V and 4000 as 4.0 in the settings; the rest of the record, Items included, is
    // zeroed.
    static KivVoltData Volts(uint32_t vddMin, uint32_t vddMax, uint32_t vpp, uint32_t delayUs,
                             uint32_t fromTarget = 0) {
        KivVoltData v;
        std::memset(&v, 0, sizeof v);
        v.VddMin = vddMin;
        v.VddMax = vddMax;
        v.Vpp = vpp;
        v.VddToVpp = delayUs;
        v.VddSource = fromTarget;
        return v;
    }

    std::vector<Box> boxes_;

private:
    DeviceRecord savedDevice_{};
    KivSettings savedSettings_{};
    ProgrammerInfo savedInfo_{};
    uint8_t savedQuiet_ = 0;
};

TEST_F(VoltageExports, StoreValidVoltagesAndRefuseInvalidOnes) {
    // 3000, 3000, 13000 and 4000 are all in range, so the call succeeds and stores 3.0 and 4.0.
    KivVoltData v = Volts(3000, 3000, 13000, 4000);
    ASSERT_EQ(KivSetVoltData(&v), 0) << KivGetLastMessage();
    EXPECT_FLOAT_EQ(Val(LiveSettings().VddMin), 3.0f);
    EXPECT_FLOAT_EQ(Val(LiveSettings().VddToVpp), 4.0f);

    const KivSettings before = LiveSettings();
    // Vpp 13600 is above 13.50 V, so the call fails and the memcmp shows the settings are byte for
    // byte as before.
    v.Vpp = 13600;
    EXPECT_EQ(KivSetVoltData(&v), 1);
    EXPECT_STREQ(KivGetLastMessage(), "Vpp range must be 2.00...13.50V");
    EXPECT_EQ(std::memcmp(&LiveSettings(), &before, sizeof before), 0);
}

TEST_F(VoltageExports, ValidateRefillsTheRecordWithoutTouchingTheSettings) {
    const KivSettings before = LiveSettings();
    // A 1499 microsecond delay comes back as 1000, the value it would be stored as, while the
    // settings stay untouched.
    KivVoltData v = Volts(3000, 3300, 12500, 1499);
    ASSERT_EQ(KivValidateVoltData(&v), 0) << KivGetLastMessage();
    EXPECT_EQ(Val(v.VddToVpp), 1000u) << "the delay as it would be stored";
    EXPECT_EQ(Val(v.VddMin), 3000u);
    EXPECT_EQ(Val(v.VddMax), 3300u);
    EXPECT_NE(Val(v.Items), nullptr);
    EXPECT_EQ(std::memcmp(&LiveSettings(), &before, sizeof before), 0);

    // 251000 microseconds is refused, and a refused record keeps the values the host gave.
    KivVoltData bad = Volts(3000, 3300, 12500, 251000);
    EXPECT_EQ(KivValidateVoltData(&bad), 1);
    EXPECT_EQ(Val(bad.VddToVpp), 251000u) << "a refused record is left as the host gave it";
}

TEST_F(VoltageExports, AskTheConnectedProgrammerWhetherItIsAHighCurrentModel) {
    // Vdd 1.7 V from the target is accepted by an ordinary programmer, but a high-current one
    // needs at least 1.80 V.
    KivVoltData v = Volts(1700, 1700, 13000, 4000, 1);
    EXPECT_EQ(KivSetVoltData(&v), 0) << KivGetLastMessage();
    LiveProgrammerInfo().highCurrent = 1;
    EXPECT_EQ(KivSetVoltData(&v), 1);
    EXPECT_STREQ(KivGetLastMessage(), "Vdd can't be lower than 1.80V for KIV2(HC)/KIV2-GANG(HC)");
}

TEST_F(VoltageExports, RefuseMissingRecords) {
    // Null records make the setters return 1 and the getters return without output; preference
    // item 4 still answers with its mask 0x10 when both outputs are null.
    EXPECT_EQ(KivSetVoltData(nullptr), 1);
    EXPECT_EQ(KivValidateVoltData(nullptr), 1);
    EXPECT_EQ(KivSetAdvancedData(nullptr), 1);
    KivGetVoltData(nullptr, 0);
    KivGetAdvancedData(nullptr, 1);
    EXPECT_EQ(KivGetPreferenceItem(4, nullptr, nullptr), 0x10u);
}

TEST_F(VoltageExports, MapTheClockSpeedBothWays) {
    // For DspType 8 the stored speed 9 maps to clock code 7; code 8 exceeds the part's limit and
    // is refused, and code 7 is stored back as speed 9.
    UsePic24(8);
    LiveSettings().TargetClockDataSpeed = 9;
    KivAdvancedData a;
    KivGetAdvancedData(&a, 0);
    EXPECT_EQ(Val(a.ClockCode), 7u);

    a.ClockCode = 8;
    EXPECT_EQ(KivSetAdvancedData(&a), 1);
    EXPECT_STREQ(KivGetLastMessage(),
                 "Maximum \"Clock Speed\" should be set to \"1.67MHz\" for dsPIC33FJ128GP706");
    a.ClockCode = 7;
    LiveSettings().TargetClockDataSpeed = 0;
    EXPECT_EQ(KivSetAdvancedData(&a), 0);
    EXPECT_EQ(Val(LiveSettings().TargetClockDataSpeed), 9u);
}

TEST_F(VoltageExports, SetPreferencesLetsGapEliminationWinAndForcesBulkErase) {
    // From this table: 0x1000 clears 0x0200, 0x2000 clears 0x0800, every input carrying any of
    // those four bits gains 0x0010, and inputs without them are stored unchanged.
    const struct {
        uint16_t in, stored;
    } cases[] = {{0x1200, 0x1010}, {0x2800, 0x2010}, {0x0A00, 0x0A10}, {0x3A00, 0x3010},
                 {0x0001, 0x0001}, {0x4048, 0x4048}};
    for (const auto& c : cases) {
        LiveSettings().Preferences = 0;
        KivSetPreferences(c.in);
        EXPECT_EQ(KivGetPreferences(), c.stored) << std::hex << c.in;
    }
}

TEST_F(VoltageExports, SetPreferencesRecomputesNothingWhenTheAutomaticBitsStay) {
    // The first call stores 0x1010; setting it again, or adding only bit 0x0001, leaves the
    // automatic bits as they are and raises no range-change notice.
    KivSetPreferences(0x1200);
    ASSERT_EQ(KivGetPreferences(), 0x1010);
    const int after = rangeChanges;
    KivSetPreferences(0x1010);
    KivSetPreferences(0x1011);
    EXPECT_EQ(rangeChanges, after);
}

TEST_F(VoltageExports, GivePreferenceItemsAndRefuseOtherIndexes) {
    const char* text = nullptr;
    uint32_t available = 9;
    // Item 12 is mask 0x800, and it is offered only while the device has data memory.
    EXPECT_EQ(KivGetPreferenceItem(12, &text, &available), 0x800u);
    EXPECT_STREQ(text, "Auto select one DM (EEPROM) range");
    EXPECT_EQ(available, 1u);
    CurrentDevice().DmSize = 0;
    EXPECT_EQ(KivGetPreferenceItem(12, &text, &available), 0x800u);
    EXPECT_EQ(available, 0u);

    // Out-of-range indexes return 0 and leave both outputs untouched.
    for (int index : {15, -1}) {
        text = "untouched";
        available = 9;
        EXPECT_EQ(KivGetPreferenceItem(index, &text, &available), 0u);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(available, 9u);
    }
}

TEST_F(VoltageExports, SetAndReadSingleBits) {
    LiveSettings().Preferences = 0;
    // Any nonzero argument reads back as 1; the three setters together give bits 0x8, 0x10 and
    // 0x40.
    KivSetSound(5);
    EXPECT_EQ(KivGetSound(), 1);
    KivSetChipEraseBeforeProg(1);
    EXPECT_EQ(KivGetChipEraseBeforeProg(), 1);
    KivSetRowEraseBeforeProg(1);
    EXPECT_EQ(KivGetPreferences(), 0x8 | 0x10 | 0x40);
    KivSetSound(0);
    KivSetChipEraseBeforeProg(0);
    KivSetRowEraseBeforeProg(0);
    EXPECT_EQ(KivGetSound(), 0);
    EXPECT_EQ(KivGetChipEraseBeforeProg(), 0);
    EXPECT_EQ(KivGetPreferences(), 0);
}

TEST_F(VoltageExports, SetEnhancedProgrammingOnlyWhereTheDeviceAllowsIt) {
    // Midrange device: no enhanced ICSP.
    LiveSettings().Preferences = 0;
    // A midrange part refuses enabling with -1 but still allows clearing the bit.
    EXPECT_EQ(KivSetEnhancedProg(1), -1);
    EXPECT_EQ(KivGetPreferences() & 0x400, 0);
    LiveSettings().Preferences = 0x400;
    EXPECT_EQ(KivSetEnhancedProg(0), 0);
    EXPECT_EQ(KivGetPreferences() & 0x400, 0);

    UsePic24(0);
    EXPECT_EQ(KivSetEnhancedProg(1), 0);
    EXPECT_EQ(KivGetPreferences() & 0x400, 0x400);

    // A 32-bit part refuses clearing with -2 and keeps the bit set.
    UsePic32();
    EXPECT_EQ(KivSetEnhancedProg(0), -2);
    EXPECT_EQ(KivGetPreferences() & 0x400, 0x400) << "the 32-bit family keeps it";
}

TEST_F(VoltageExports, InfoPreferencesShowsOnlyTheEraseWarningForAFlashDeviceWithNothingSet) {
    // Default preferences select neither bulk nor row erase, so only the endurance warning
    // appears, as an exclamation box.
    KivInfoPreferences(0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text,
              "IMPORTANT: bulk or row erase should be selected to keep endurance of the flash");
    EXPECT_EQ(boxes_[0].style & MB_ICONMASK, MB_ICONEXCLAMATION);
}

TEST_F(VoltageExports, InfoPreferencesShowsInformationBoxesAndChangesNothing) {
    // With preferences 0x0116 and flags 0x1, 0x10 and 0x1000, exactly two information boxes
    // appear, and the preferences are left unchanged.
    LiveSettings().Preferences = 0x0116;
    KivInfoPreferences(0x1 | 0x10 | 0x1000);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, "Blank check is not useful for flash devices -> increases programming time");
    EXPECT_EQ(boxes_[1].text,
              "You selected auto PM/DM range or/and Lacunex(TM) for PM/DM. See Speed "
              "Optimization->Optimization Summary for details");
    for (const Box& b : boxes_) EXPECT_EQ(b.style & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(KivGetPreferences(), 0x0116);
}

TEST_F(VoltageExports, InfoPreferencesIsSilentInQuietMode) {
    // Quiet mode suppresses every box, even for flags that would otherwise raise them.
    State().quietMode = 1;
    KivInfoPreferences(0x1 | 0x1200);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace kiv
