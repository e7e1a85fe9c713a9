// Device selection and application against a small fixture database and the
// built-in one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database_test_util.h"
#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "device/database_parser.h"
#include "device/fuse_set.h"
#include "device/memory_space.h"
#include "device/param_rules.h"
#include "engine/selection.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "ui/message_box.h"

namespace kiv {
namespace {

using testing::WithTrailer;

// DEVA is a flash part with 64 program bytes, 8 ID bytes, 16 data bytes and the single-fuse set
// Fu1; DEVB is a 12-bit part with neither data nor ID memory.
const std::string kPieceA = WithTrailer(
    " Fu1 NumWords 1 BytesInWord 2 {1L CP: \"ON\" xxxx_xxxx_x0xx_xxxx \"OFF\" xxxx_xxxx_x1xx_xxxx }"
    " [DEVA] PmSize 64 PmInitW 0x3FFF FuInitW 0x3FF0 Mode84 1 VddMin 2.5 VddMax 5.5 VppDef 13.0"
    " VddToVpp 4 FlashProgDur 3 IdSize 8 IdInitW 0x3FFF IdMask 0x3FFF DmSize 16 DmInitB 0xFF"
    " FuQuan 1 FuseSet Fu1"
    " [DEVB] PmSize 32 PmInitW 0x0FFF FuInitW 0x0FFF Bit12 1 VddMin 3.0 VddMax 5.0 VppDef 12.5"
    " FuQuan 1 FuseSet Fu1");
// No trailer and a fractional PmSize: selecting its section DEVC ends in "Database error".
const std::string kBrokenPiece = " Fu1 {1L } [DEVC] PmSize 5.0 ::0";
// One device of each program-memory word width, sizes that are no whole
// number of doublings of the word and one smaller than the word.
const std::string kFamilyPiece = WithTrailer(
    " Fu1 {1L } [P24] bDsPic 1 PmSize 33 PmInitW 0x123456"
    " [P24SHORT] bDsPic 1 PmSize 2 PmInitW 0x123456"
    " [P32] bPosPmCnt 1 PmSize 44 PmInitW 0x89ABCDEF"
    " [P18] bPic18F 1 PmSize 30 PmInitW 0xA5C3"
    " [EEPROM] I2cProg 131 PmSize 7 PmInitW 0xEE"
    " [MID] PmSize 6 PmInitW 0x3FFF"
    " [MICROWIRE] I2cProg 0x180 PmSize 128 PmInitW 0xFF"
    " [UNIO] I2cProg 0x280 PmSize 128 PmInitW 0xFF"
    " [ELSEWHERE] I2cProg 0x780 PmSize 128 PmInitW 0xFF"
    " [P18FIXED] bPic18F 1 PmSize 64 PmInitW 0xFFFF FuInitW 0xA5F0 FuQuan 14");

// Filled from the strings in SetUp, because SetBuiltinDatabase takes C strings and the pieces are
// std::string objects.
const char* gPieces[3];
// Each row gives a device number, a section name and the gPieces index of the piece holding that
// section; MISSING names a section no piece has, and the row with a null name ends the table.
const DeviceTableEntry kTable[] = {
    {1, "DEVA", 0},
    {2, "DEVB", 0},
    {3, "DEVC", 1},
    {4, "MISSING", 0},
    {10, "P24", 2},
    {11, "P24SHORT", 2},
    {12, "P32", 2},
    {13, "P18", 2},
    {14, "EEPROM", 2},
    {15, "MID", 2},
    {16, "MICROWIRE", 2},
    {17, "UNIO", 2},
    {18, "ELSEWHERE", 2},
    {1069, "P18FIXED", 2},
    {0, nullptr, 0},
};

// Holds the text of every warning box; a function-local static lets the capture-free lambda in
// SetUp append to it.
std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

// Registers the fixture database, captures warning boxes and gives each test
// fresh settings and no selected device; the built-in database comes back after.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        gPieces[0] = kPieceA.c_str();
        gPieces[1] = kBrokenPiece.c_str();
        gPieces[2] = kFamilyPiece.c_str();
        // The fixture database has to be registered before any selection in the test.
        SetBuiltinDatabase(gPieces, 3, kTable);
        SetDatabaseWarningHandler(nullptr);
        Boxes().clear();
        SetMessageBoxTextWriterForTest([](const char* text, uint32_t) { Boxes().emplace_back(text); });
        ResetLiveSettings();
        ReleaseDevice();
        // Device release and a fresh LibraryState leave each test with no selected device and
        // default state.
        State() = LibraryState{};
    }
    void TearDown() override {
        ReleaseDevice();
        SetMessageBoxTextWriterForTest({});
        // Puts the built-in database back for the tests that come after.
        RegisterBuiltinDatabase();
    }
};

// After selection the parsed database is unloaded, so walking the fuse set works only because the
// device holds its own copy.
TEST_F(SelectionTest, SelectsADeviceByNumberWithItsOwnFuseSetCopy) {
    ASSERT_EQ(SelectDeviceByNumber(1), 0);
    EXPECT_STREQ(SelectedDeviceName(), "DEVA");
    EXPECT_EQ(CurrentDevice().PmSize, 64u);
    ASSERT_NE(CurrentDevice().FuseSet, nullptr);
    // The parsed database is gone; the copy still walks.
    EXPECT_FALSE(IsDatabaseLoaded());
    FuseDescriptor* fuse = FirstFuse(CurrentDevice().FuseSet);
    ASSERT_NE(fuse, nullptr);
    EXPECT_STREQ(GetFuseShortName(fuse), "CP:");
}

// Each failing number must leave DEVA selected with the very same program buffer and fuse-set
// pointers, so a failed selection neither reallocates nor frees them.
TEST_F(SelectionTest, AFailedSelectionKeepsThePreviousDeviceAndItsBuffers) {
    ASSERT_EQ(SelectDeviceByNumber(1), 0);
    ApplyDevice(1);
    const uint8_t* pm = Images().pm.data();
    const FuseSetRecord* fuses = CurrentDevice().FuseSet;
    struct Case {
        uint32_t number;
        const char* text;
    };
    // A serial EEPROM on a bus the programmers do not have is refused with
    // that reason, before it could be driven as an I2C part.
    for (const Case& c : {Case{99, "Unknown device"}, Case{3, "Database error"}, Case{4, "Database error"},
                          Case{16, "Microwire serial EEPROM: no programmer has a Microwire bus to drive it"},
                          Case{17, "UNI/O serial EEPROM: no programmer has a UNI/O bus to drive it"},
                          Case{18, "Serial EEPROM on a bus no programmer has: it cannot be driven"}}) {
        EXPECT_EQ(SelectDeviceByNumber(c.number), 1) << c.number;
        EXPECT_STREQ(TakeLastErrorText(), c.text) << c.number;
        EXPECT_STREQ(SelectedDeviceName(), "DEVA");
        EXPECT_EQ(Images().pm.data(), pm);
        EXPECT_EQ(CurrentDevice().FuseSet, fuses);
        EXPECT_NE(FirstFuse(CurrentDevice().FuseSet), nullptr);
        EXPECT_TRUE(IsDeviceSelected());
    }
}

// With keep set to 0 the device defaults replace the settings: the program image is the blank word
// 0x3FFF low byte first, the copy matches it, and data blanks to 0xFF while its copy stays 0.
TEST_F(SelectionTest, ApplyingADeviceBlanksItsBuffersAndLoadsItsDefaults) {
    LiveSettings().Preferences = 0xFFFF;
    ASSERT_EQ(ApplyDevice(1u, 0), 0);
    EXPECT_EQ(LiveSettings().Device, 1u);
    ASSERT_EQ(Images().pm.size(), 64u);
    EXPECT_EQ(Images().pm[0], 0xFF);
    EXPECT_EQ(Images().pm[1], 0x3F);
    EXPECT_EQ(Images().pmCopy, Images().pm);
    ASSERT_EQ(Images().dm.size(), 16u);
    EXPECT_EQ(Images().dm[5], 0xFF);
    EXPECT_EQ(Images().dmCopy[5], 0x00);
    ASSERT_EQ(Images().id.size(), 8u);
    EXPECT_EQ(Images().id[6], 0xFF);
    EXPECT_EQ(Images().id[7], 0x3F);
    // Every configuration word starts at DEVA's FuInitW, 0x3FF0.
    for (int i = 0; i < kConfigWordTotal; ++i) EXPECT_EQ(ConfigWords()[i], 0x3FF0) << i;
    // Word 0x3FF0 has CP bit 6 set: "OFF".
    EXPECT_EQ(FirstFuse(CurrentDevice().FuseSet)->selected, 1u);

    // Packed fields are read by value, never through a reference.
    const KivSettings& s = LiveSettings();
    // Low-voltage programming takes one Vdd, the device's VddMax (2.5 V
    // to 5.5 V in its record): the range closes up to it.
    EXPECT_FLOAT_EQ(float{s.VddMin}, 5.5f);
    EXPECT_FLOAT_EQ(float{s.VddMax}, 5.5f);
    EXPECT_FLOAT_EQ(float{s.Vpp}, 13.0f);
    EXPECT_FLOAT_EQ(float{s.VddToVpp}, 4.0f);
    // VddOff is not in DEVA's record, so 80 is the value the selection supplies by default.
    EXPECT_FLOAT_EQ(float{s.VddOff}, 80.0f);
    EXPECT_EQ(uint32_t{s.FlashDuration}, 3u);
    // A flash device with data memory: LVP and bulk erase on, row erase off,
    // no calibration word, no enhanced ICSP; the range bits stay.
    EXPECT_EQ(uint16_t{s.Preferences}, 0xFFFF & ~(0x40 | 0x80 | 0x100 | 0x400));
    // DEVB, which lacks data and ID memory, expects 0x7C in the same low byte where DEVA expects
    // 0x7F.
    EXPECT_EQ(KivGetCmdsEnable() & 0xFF, 0x7Fu);
    // Both ranges come out full: 64 bytes are 32 words, so the program range ends at 31, and 16
    // data bytes end at 15.
    EXPECT_EQ(Device().pmRange.end, 31u);
    EXPECT_EQ(Device().dmRange.end, 15u);
}

TEST_F(SelectionTest, TheBlankImageRepeatsTheFamilysBlankWordLowByteFirst) {
    struct Case {
        uint32_t number;
        size_t size;
        std::vector<uint8_t> word;
    };
    for (const Case& c : {Case{10, 33, {0x56, 0x34, 0x12}}, Case{11, 2, {0x56, 0x34, 0x12}},
                          Case{12, 44, {0xEF, 0xCD, 0xAB, 0x89}}, Case{13, 30, {0xC3, 0xA5}}, Case{14, 7, {0xEE}},
                          Case{15, 6, {0xFF, 0x3F}}}) {
        ASSERT_EQ(ApplyDevice(c.number, 0), 0) << c.number << " " << PeekLastErrorText();
        ASSERT_EQ(Images().pm.size(), c.size) << c.number;
        for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(Images().pm[i], c.word[i % c.word.size()]) << c.number << " byte " << i;
        EXPECT_EQ(Images().pmCopy, Images().pm) << c.number;
    }
}

TEST_F(SelectionTest, ANonFlashDeviceLosesTheFlashPreferences) {
    LiveSettings().Preferences = 0xFFFF;
    ASSERT_EQ(ApplyDevice(2u, 0), 0);
    // Bits 0x3FF0 of the preferences are cleared for DEVB while bits 0xC00F survive; its blank
    // word 0x0FFF gives the bytes FF 0F.
    EXPECT_EQ(LiveSettings().Preferences & 0x3FF0, 0u);
    EXPECT_EQ(LiveSettings().Preferences & 0xC00F, 0xC00Fu);
    EXPECT_EQ(Images().pm[0], 0xFF);
    EXPECT_EQ(Images().pm[1], 0x0F);
    EXPECT_TRUE(Images().dm.empty());
    EXPECT_TRUE(Images().id.empty());
    EXPECT_EQ(KivGetCmdsEnable() & 0xFF, 0x7Cu);
}

TEST_F(SelectionTest, KeepSettingsLeavesTheVoltagesAndPreferences) {
    LiveSettings().VddMin = 1.25f;
    LiveSettings().Preferences = 0x1234;
    // Keep set to 1 leaves the voltages and preferences the user had.
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    EXPECT_FLOAT_EQ(LiveSettings().VddMin, 1.25f);
    EXPECT_EQ(LiveSettings().Preferences, 0x1234);
}

TEST_F(SelectionTest, ApplyingAnUnknownNumberWarnsAndKeepsThePreviousDevice) {
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    Images().pm[0] = 0x12;
    // An unknown number with keep set returns 1 and shows exactly one warning box, while the
    // previous device, the stored device number and an edited image byte all survive.
    EXPECT_EQ(ApplyDevice(77u, 1), 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Unknown device");
    EXPECT_STREQ(SelectedDeviceName(), "DEVA");
    EXPECT_EQ(LiveSettings().Device, 1u);
    EXPECT_EQ(Images().pm[0], 0x12);
}

TEST_F(SelectionTest, ApplyingWithNoDeviceEverSelectedLeavesNothingSelected) {
    EXPECT_EQ(ApplyDevice(77u, 0), 1);
    EXPECT_FALSE(IsDeviceSelected());
    EXPECT_STREQ(SelectedDeviceName(), "");
}

TEST_F(SelectionTest, TheInvalidDeviceNumberFlagIsReportedOnceBySelection) {
    // The flag set beforehand is reported as one box and then cleared by the successful selection.
    InvalidDeviceNumberFlag() = true;
    ASSERT_EQ(SelectDeviceByNumber(1), 0);
    EXPECT_FALSE(InvalidDeviceNumberFlag());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Invalid device number in CFG file. Default device was selected");
}

TEST_F(SelectionTest, SelectionForgetsTheHexFileName) {
    std::strcpy(State().hexFileName, "a.hex");
    ASSERT_EQ(SelectDeviceByNumber(1), 0);
    EXPECT_STREQ(State().hexFileName, "");
}

TEST_F(SelectionTest, ApplyingClearsTheHexFileCommandBit) {
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    // The bit is set by hand so that reapplying the same device is seen to clear it.
    Device().cmdsEnable |= kCmdHexFile;
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    EXPECT_EQ(KivGetCmdsEnable() & kCmdHexFile, 0u);
}

TEST_F(SelectionTest, TheDefaultMemorySpaceFollowsTheDeviceAndTheSettings) {
    struct Case {
        uint32_t device;
        uint32_t idSpace, dataSpace;
        uint16_t expected;
    };
    // For DEVA, bit 0x02 follows IDSpace and bit 0x04 follows DataSpace on top of 0x11; DEVB has
    // neither memory and gets 0x11 whatever the settings say.
    for (const Case& c : {Case{1, 1, 1, 0x17}, Case{1, 0, 1, 0x15}, Case{1, 1, 0, 0x13}, Case{1, 0, 0, 0x11},
                          Case{2, 1, 1, 0x11}}) {
        LiveSettings().IDSpace = c.idSpace;
        LiveSettings().DataSpace = c.dataSpace;
        ASSERT_EQ(ApplyDevice(c.device, 1), 0);
        EXPECT_EQ(DefaultMemorySpace(), c.expected) << c.device << c.idSpace << c.dataSpace;
        EXPECT_EQ(State().selectedMemorySpaces, c.expected);
    }
}

TEST_F(SelectionTest, ClampingClearsMissingMemoriesAndTheCalibrationArea) {
    ASSERT_EQ(ApplyDevice(2u, 1), 0);
    uint16_t mask = 0x1F;
    // From 0x1F, DEVB keeps 0x11 and DEVA keeps 0x17, so bit 0x08, the calibration area, is
    // cleared for both.
    ClampMemorySpace(&mask);
    EXPECT_EQ(mask, 0x11);
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    mask = 0x1F;
    ClampMemorySpace(&mask);
    EXPECT_EQ(mask, 0x17);
}

TEST_F(SelectionTest, StoringTheMemorySelectionLeavesDataSpaceAloneWithoutDataMemory) {
    ASSERT_EQ(ApplyDevice(2u, 1), 0);
    LiveSettings().DataSpace = 1;
    // Without data memory the 0x04 bit cannot state anything, so DataSpace keeps its 1 and only
    // IDSpace follows the mask.
    State().selectedMemorySpaces = 0x11;
    StoreMemorySelection();
    EXPECT_EQ(LiveSettings().IDSpace, 0u);
    EXPECT_EQ(LiveSettings().DataSpace, 1u);
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    State().selectedMemorySpaces = 0x13;
    StoreMemorySelection();
    EXPECT_EQ(LiveSettings().IDSpace, 1u);
    EXPECT_EQ(LiveSettings().DataSpace, 0u);
}

TEST_F(SelectionTest, ReleasingTheDeviceFreesEverything) {
    ASSERT_EQ(ApplyDevice(1u, 1), 0);
    ReleaseDevice();
    EXPECT_FALSE(IsDeviceSelected());
    EXPECT_EQ(CurrentDevice().FuseSet, nullptr);
    EXPECT_TRUE(Images().pm.empty());
    ReleaseDevice();  // twice is harmless
}

// ---- The built-in database -------------------------------------------------

class BuiltinSelectionTest : public ::testing::Test {
protected:
    // Uses the built-in database; the message-box writer throws boxes away, because these tests
    // read errors through the last-error text instead.
    void SetUp() override {
        RegisterBuiltinDatabase();
        SetDatabaseWarningHandler(nullptr);
        SetMessageBoxTextWriterForTest([](const char*, uint32_t) {});
        ResetLiveSettings();
        State() = LibraryState{};
    }
    void TearDown() override {
        ReleaseDevice();
        SetMessageBoxTextWriterForTest({});
    }
};

// The built-in table gives 1069 to a UNI/O part, which is refused (below);
// the fixed pattern belongs to whatever record a database numbers 1069.
TEST_F(SelectionTest, Device1069GetsTheFixedLowByteOfConfigurationWord8) {
    // This test runs against the fixture database, where 1069 is P18FIXED with FuInitW 0xA5F0 and
    // FuQuan 14: word 8 keeps 0xA5 as its high byte but gets the fixed low byte 194, while word 7
    // stays 0xA5F0.
    ASSERT_EQ(ApplyDevice(1069u, 0), 0) << PeekLastErrorText();
    EXPECT_EQ(ConfigWords()[8] & 0xFF, 194);
    EXPECT_EQ(ConfigWords()[8] >> 8, 0xA5);
    EXPECT_EQ(ConfigWords()[7], 0xA5F0);
}

TEST_F(BuiltinSelectionTest, TheClockSpeedDefaultFollowsTheFamilyAndTheProgrammerType) {
    struct Case {
        uint32_t device, programmerType, speed;
    };
    // Device 852 expects speed 3 with programmer type 1 and 0 with type 0, and 392 expects 0.
    for (const Case& c : {Case{852, 1, 3}, Case{852, 0, 0}, Case{392, 1, 0}}) {
        LiveSettings().ProgrammerType = c.programmerType;
        LiveSettings().TargetClockDataSpeed = 77;
        ASSERT_EQ(ApplyDevice(c.device, 0), 0);
        EXPECT_EQ(uint32_t{LiveSettings().TargetClockDataSpeed}, c.speed) << c.device << " " << c.programmerType;
        // Two applications with keep set to 1, the second after the speed is reset to 77, show
        // that keeping the settings leaves the speed alone.
        ASSERT_EQ(ApplyDevice(c.device, 1), 0);
        LiveSettings().TargetClockDataSpeed = 77;
        ASSERT_EQ(ApplyDevice(c.device, 1), 0);
        EXPECT_EQ(uint32_t{LiveSettings().TargetClockDataSpeed}, 77u);
    }
}

TEST_F(BuiltinSelectionTest, TheMenuExportEndsAtItsLastEntry) {
    KivMenuItem item{};
    // Index 0 is a group entry (Kind 1) and index 1 is its first device (Kind 2).
    ASSERT_EQ(KivGetMenuItem(0, &item), 1);
    EXPECT_EQ(item.Id, 0u);
    EXPECT_STREQ(item.Name, "PIC12C MCU (OTP)");
    EXPECT_EQ(item.Kind, 1u);
    ASSERT_EQ(KivGetMenuItem(1, &item), 1);
    EXPECT_EQ(item.Id, 115u);
    EXPECT_STREQ(item.Name, "PIC12C508");
    EXPECT_EQ(item.Kind, 2u);
    EXPECT_EQ(KivGetMenuItem(1163, &item), 1);
    const KivMenuItem last = item;
    // Past the last index, 1163, or below 0, the call returns 0 and leaves item as it was; the
    // name is compared as a pointer, to show it was not rewritten.
    EXPECT_EQ(KivGetMenuItem(1164, &item), 0);
    EXPECT_EQ(KivGetMenuItem(-1, &item), 0);
    EXPECT_EQ(item.Id, last.Id);
    EXPECT_TRUE(item.Name == last.Name);
}

TEST_F(BuiltinSelectionTest, TheFixedDevicesSelectUnderTheirNames) {
    struct Case {
        uint32_t number;
        const char* name;
    };
    for (const Case& c : {Case{115, "PIC12C508"}, Case{116, "PIC12C509"}, Case{155, "PIC12C508A"},
                          Case{186, "PIC16C52"}, Case{387, "PIC16F873A_LVP"}, Case{392, "PIC16F877A"}}) {
        ASSERT_EQ(SelectDeviceByNumber(c.number), 0) << c.number << PeekLastErrorText();
        EXPECT_STREQ(SelectedDeviceName(), c.name);
    }
}

// The 11xx (UNI/O) and 93xx (Microwire) serial EEPROMs of the part list have
// no bus on any programmer: they are refused with the bus named, and the
// device before them stays selected. So are the PIC32MM parts, whose data put
// the configuration words (0x1FC01700) outside their 4 KB boot flash. Every
// other number selects and applies.
TEST_F(BuiltinSelectionTest, EveryNumberOfTheDeviceTableSelectsAndAppliesButThePartsNoBusDrives) {
    int count = 0;
    std::vector<std::string> refused;
    // Scans every number up to 1299 and skips those the table lacks, counting the entries it
    // finds.
    for (uint32_t number = 1; number < 1300; ++number) {
        const DeviceTableEntry* entry = FindDeviceTableEntry(number);
        if (entry == nullptr) continue;
        ++count;
        const std::string name = entry->name;
        // rfind with position 0 is a prefix test on the section name.
        if (name.rfind("93", 0) == 0 || name.rfind("11", 0) == 0 || name.rfind("PIC32MM", 0) == 0) {
            const uint32_t before = LiveSettings().Device;
            EXPECT_EQ(ApplyDevice(number, 0), 1) << name;
            const std::string text = PeekLastErrorText();
            const char* why = name.rfind("93", 0) == 0   ? "Microwire"
                              : name.rfind("11", 0) == 0 ? "UNI/O"
                                                         : "configuration words at 1FC01700, outside the boot flash";
            EXPECT_NE(text.find(why), std::string::npos) << name << ": " << text;
            EXPECT_EQ(LiveSettings().Device, before) << name;
            refused.push_back(name);
            continue;
        }
        // ASSERT stops the whole sweep at the first number that fails to apply, with its error
        // text.
        ASSERT_EQ(ApplyDevice(number, 0), 0) << number << " " << PeekLastErrorText();
        EXPECT_EQ(Images().pm.size(), CurrentDevice().PmSize) << number;
        EXPECT_EQ(Images().dm.size(), CurrentDevice().DmSize) << number;
        EXPECT_EQ(Images().id.size(), CurrentDevice().IdSize) << number;
    }
    EXPECT_EQ(count, 1172);
    EXPECT_EQ(refused.size(), 19u);
    // The device numbered 1069 among them.
    EXPECT_NE(std::find(refused.begin(), refused.end(), "11LC010"), refused.end());
}

// What a new device gives is what the voltage page takes with plain OK and
// with Defaults then OK: low-voltage programming comes with one Vdd.
TEST_F(BuiltinSelectionTest, TheVoltagesASelectionGivesPassTheVoltagePagesCheck) {
    // Programmer type 1 is set once for the whole sweep over the table.
    LiveSettings().ProgrammerType = 1;
    int lowVoltage = 0;
    std::vector<std::string> refused;
    for (uint32_t number = 1; number < 1300; ++number) {
        // Numbers that are missing or refused are skipped, so only devices that apply are checked.
        if (FindDeviceTableEntry(number) == nullptr || ApplyDevice(number, 0) != 0) continue;
        const DeviceRecord& d = CurrentDevice();
        const bool lvp = (LiveSettings().Preferences & KIV_PREF_LVP) != 0;
        lowVoltage += lvp ? 1 : 0;
        // Both sources, the live settings and the device defaults, must give the same Lvp flag,
        // and for an LVP device the voltage page's validation has to accept them.
        for (const int source : {kFromSettings, kFromDeviceDefaults}) {
            KivVoltData v{};
            FillVoltData(v, LiveSettings(), source, d);
            EXPECT_EQ(v.Lvp, lvp ? 1u : 0u) << d.Name;
            KivSettings out = LiveSettings();
            if (ValidateVoltData(v, d, false, out) != 0 && lvp)
                refused.push_back(std::string(d.Name) + " (source " + std::to_string(source) +
                                  "): " + PeekLastErrorText());
        }
        // The Vdd a selection gives is VddMax for an LVP device and the record's VddMin otherwise.
        if (lvp) EXPECT_FLOAT_EQ(float{LiveSettings().VddMin}, d.VddMax) << d.Name;
        else EXPECT_FLOAT_EQ(float{LiveSettings().VddMin}, d.VddMin) << d.Name;
    }
    // More than 100 LVP devices must turn up, so the validation checks above cannot pass with
    // nothing to check.
    EXPECT_GT(lowVoltage, 100);
    std::string all;
    for (const std::string& r : refused) all += r + "\n";
    // All refusals are joined into one failure message, so a single run lists every device that
    // was refused.
    EXPECT_TRUE(refused.empty()) << all;
}

TEST_F(BuiltinSelectionTest, The11LC010IsRefusedThroughTheSelectionExportWithItsReason) {
    ASSERT_EQ(KivSelectDevice(392, 0), 0) << PeekLastErrorText();
    // The export returns 1 and leaves the reason as its last message.
    EXPECT_EQ(KivSelectDevice(1069, 0), 1);
    EXPECT_STREQ(KivGetLastMessage(), "UNI/O serial EEPROM: no programmer has a UNI/O bus to drive it");
    EXPECT_STREQ(SelectedDeviceName(), "PIC16F877A") << "the device before stays";
}

// The serial EEPROMs no programmer has a bus for give their reason on every
// road: by number, through a configuration file, and by name (which the
// device menu does not offer them under), in any case of the name and
// without the database section's suffix.
TEST_F(BuiltinSelectionTest, APartNoBusDrivesGivesItsReasonByNumberByConfigurationFileAndByName) {
    const char* const kUnio = "UNI/O serial EEPROM: no programmer has a UNI/O bus to drive it";
    const char* const kMicrowire = "Microwire serial EEPROM: no programmer has a Microwire bus to drive it";
    struct Case {
        const char* name;
        uint32_t number;
        const char* reason;
    };
    // Lower-case names and the section name with its suffix, 93lc46b_c_x16, map to the same part
    // as 93LC46B.
    const Case cases[] = {
        {"11LC010", 1069, kUnio},     {"11lc010", 1069, kUnio},           {"11LC160", 1151, kUnio},
        {"93LC46B", 1153, kMicrowire}, {"93lc46b_c_x16", 1153, kMicrowire}, {"93LC86A", 1160, kMicrowire},
    };
    const std::string cfg = ::testing::TempDir() + "unselectable.cfg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PIC16F877A is selected again before each case, so "the device before" is always the same
        // known device.
        ASSERT_EQ(KivSelectDevice(392, 0), 0) << PeekLastErrorText();
        EXPECT_EQ(KivSelectDevice(static_cast<int>(c.number), 0), 1);
        EXPECT_STREQ(KivGetLastMessage(), c.reason) << "by number";
        EXPECT_EQ(KivSelectDeviceByName(c.name, 0), 1);
        // By name, the reason comes after the prefix "Device not supported: ".
        EXPECT_EQ(std::string(KivGetLastMessage()), std::string("Device not supported: ") + c.reason) << "by name";
        FILE* f = std::fopen(cfg.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // A configuration file made only of a Device line for the refused number.
        std::fprintf(f, "Device = %u\n", static_cast<unsigned>(c.number));
        std::fclose(f);
        EXPECT_EQ(KivOpenConfigFile(cfg.c_str(), 1), 1);
        EXPECT_STREQ(KivGetLastMessage(), c.reason) << "by configuration file";
        EXPECT_STREQ(SelectedDeviceName(), "PIC16F877A") << "the device before stays";
    }
    // Removes the temporary configuration file once all cases are done.
    std::remove(cfg.c_str());
    // A name of no part, and one that leaves several sections open, stay
    // plainly unsupported; a part a programmer drives is selected by name.
    for (const char* name : {"PIC99X999", "93LC", "11LC"}) {
        EXPECT_EQ(KivSelectDeviceByName(name, 0), 1) << name;
        EXPECT_STREQ(KivGetLastMessage(), "Device not supported") << name;
    }
    // A lower-case name of a part a programmer drives still selects.
    EXPECT_EQ(KivSelectDeviceByName("24lc256", 0), 0) << KivGetLastMessage();
}

}  // namespace
}  // namespace kiv
