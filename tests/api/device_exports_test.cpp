// Device selection, range selection, fuse and ID exports, driven as an
// interactive host drives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "kiv_api.h"

namespace {

using kivtest::CurrentDeviceName;
using kivtest::LiveSettingsCopy;

// Device numbers as the library's table uses them; StartWith and KivSelectDevice take these.
constexpr uint32_t kPic12F508 = 204;
constexpr uint32_t kPic16F877A = 392;

int redrawCalls = 0;
int rangeCalls = 0;
int idChangeCalls = 0;
// Size passed by the last OnManIdChange call; the ID test expects 8 for PIC16F877A.
uint32_t lastIdSize = 0;
int checksumCalls = 0;

void KIV_CALL CountRedraw() { ++redrawCalls; }
void KIV_CALL CountRange() { ++rangeCalls; }
void KIV_CALL CountIdChange(uint32_t size) {
    ++idChangeCalls;
    lastIdSize = size;
}
void KIV_CALL CountChecksum(uint32_t) { ++checksumCalls; }

class DeviceExports : public kivtest::ExportFolderTest {
protected:
    void SetUp() override {
        ExportFolderTest::SetUp();
        // Counters are reset per test; TearDown removes all four callbacks, so none outlives its
        // test.
        redrawCalls = rangeCalls = idChangeCalls = checksumCalls = 0;
        lastIdSize = 0;
    }
    void TearDown() override {
        KivInstallCBOnRedrawChannelList(nullptr);
        KivInstallCBOnRangeChange(nullptr);
        KivInstallCBOnManIdChange(nullptr);
        KivInstallCBOnChecksumChange(nullptr);
        ExportFolderTest::TearDown();
    }
};

// ---- Selection ------------------------------------------------------------

TEST_F(DeviceExports, SelectingByNumberLoadsTheDeviceAndRedrawsTheChannelList) {
    StartWith(kPic16F877A);
    KivInstallCBOnRedrawChannelList(CountRedraw);
    ASSERT_EQ(KivSelectDevice(static_cast<int>(kPic12F508), 1), 0) << KivGetLastMessage();
    EXPECT_EQ(CurrentDeviceName(), "PIC12F508");
    EXPECT_EQ(uint32_t{LiveSettingsCopy().Device}, kPic12F508);
    // One successful selection gives exactly one redraw of the channel list.
    EXPECT_EQ(redrawCalls, 1);
}

TEST_F(DeviceExports, AFailedSelectionKeepsThePreviousDeviceAndSaysWhy) {
    StartWith(kPic16F877A);
    KivInstallCBOnRedrawChannelList(CountRedraw);
    // Number 1, a number past the table and a negative one are all refused with "Unknown device",
    // leave both the device and Settings.Device alone and cause no redraw.
    for (int number : {1, 99999, -5}) {
        EXPECT_EQ(KivSelectDevice(number, 1), 1) << number;
        EXPECT_STREQ(KivGetLastMessage(), "Unknown device") << number;
        EXPECT_EQ(CurrentDeviceName(), "PIC16F877A") << number;
    }
    EXPECT_EQ(uint32_t{LiveSettingsCopy().Device}, kPic16F877A);
    EXPECT_EQ(redrawCalls, 0);
}

TEST_F(DeviceExports, NumberZeroReselectsTheSettingsDeviceWithEveryAreaItHas) {
    struct Case {
        uint32_t device;
        uint16_t spaces;  // PM, ID, configuration, and DM when the device has it
    };
    // The two masks differ only in 0x04, the area that PIC12F508 lacks; reselecting with 0 turns
    // on every area the device has.
    for (const Case& c : {Case{kPic16F877A, 0x17}, Case{kPic12F508, 0x13}}) {
        StartWith(c.device);
        // Narrowed to program memory first, so the mask afterwards shows that the reselection
        // turned the areas back on.
        KivSetMemorySpace(0x01);
        ASSERT_EQ(KivSelectDevice(0, 1), 0) << KivGetLastMessage();
        uint16_t mask = 0;
        ASSERT_EQ(KivGetMemorySpace(&mask), 0);
        EXPECT_EQ(mask, c.spaces) << c.device;
        EXPECT_EQ(uint32_t{LiveSettingsCopy().Device}, c.device);
    }
}

TEST_F(DeviceExports, SelectingByNameIgnoresCaseAndRefusesUnknownNames) {
    StartWith(kPic12F508);
    ASSERT_EQ(KivSelectDeviceByName("pic16f877a", 1), 0) << KivGetLastMessage();
    EXPECT_EQ(CurrentDeviceName(), "PIC16F877A");
    EXPECT_EQ(uint32_t{LiveSettingsCopy().Device}, kPic16F877A);

    // An unknown name, an empty name and a null pointer all give 1 with "Device not supported".
    for (const char* name : {"PIC99X999", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(KivSelectDeviceByName(name, 1), 1);
        EXPECT_STREQ(KivGetLastMessage(), "Device not supported");
    }
    // The device selected by name before the refusals is still in force.
    EXPECT_EQ(CurrentDeviceName(), "PIC16F877A");
}

TEST_F(DeviceExports, DeviceParamsFlagTheFamiliesWithoutTheWordLayout) {
    struct Case {
        const char* name;
        uint32_t flag;
    };
    const Case cases[] = {
        {"PIC16F877A", 1},         {"PIC18F452", 1},          {"PIC18F24J10", 0},
        {"PIC18F65J94", 0},        {"PIC32MX110F016B", 0},    {"PIC24FJ1024GA606", 0},
        {"dsPIC33EP128GP502", 0},  {"PIC24EP256MC204", 0},    {"PIC24HJ128GP202", 1},
        {"dsPIC30F2010", 1},
    };
    StartWith(kPic16F877A);
    for (const Case& c : cases) {
        ASSERT_EQ(KivSelectDeviceByName(c.name, 1), 0) << c.name << ": " << KivGetLastMessage();
        // Pre-filled with values that these devices do not all give, so a field the export left
        // unwritten would show as a mismatch.
        KivDeviceParams params{99, 0};
        KivGetDeviceParams(&params);
        EXPECT_EQ(params.Flag, c.flag) << c.name;
        // DeviceNumber must agree with the Device field of the settings after each selection by
        // name.
        EXPECT_EQ(params.DeviceNumber, uint32_t{LiveSettingsCopy().Device}) << c.name;
    }
    KivGetDeviceParams(nullptr);  // nothing to fill, nothing happens
}

TEST_F(DeviceExports, InfoStringsNameTheProgrammerModelByType) {
    // Types 2 and 3 name the same model, and type 5 gives an empty text that is still a non-null
    // pointer.
    const char* const models[] = {"KIV-01", "KIV2", "KIV2-GANG/KIV2-COMBO", "KIV2-GANG/KIV2-COMBO",
                                  "KIV2-Portable", ""};
    for (int type = 0; type < 6; ++type) {
        StartWith(kPic16F877A, "ProgrammerType = " + std::to_string(type) + "\n");
        KivInfoStrings info{};
        KivGetInfoStrings(&info);
        ASSERT_NE(info.ProgrammerModel, nullptr);
        EXPECT_STREQ(info.ProgrammerModel, models[type]) << type;
        EXPECT_STREQ(info.DeviceName, "PIC16F877A");
    }
    KivGetInfoStrings(nullptr);
}

// ---- Range selection ------------------------------------------------------

constexpr uint16_t kAutoPm = 0x200;
// The bulk-erase bit of Preferences, which automatic PM range selection turns on along with the
// range.
constexpr uint16_t kBulkErase = 0x10;

// A few words at the start of program memory: the used range is far shorter
// than the full one.
std::string SmallHex() {
    // A single short data record at address 0 and an end-of-file record, in Intel HEX form.
    return ":080000000102030405060708D4\n:00000001FF\n";
}

TEST_F(DeviceExports, BestRangeWithoutAutomaticPreferencesChangesNothing) {
    StartWith(kPic16F877A, "Preferences = 0\n");
    const std::string hex = WriteText("small.hex", SmallHex());
    ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(KivSetPmAddr(0, 3), 0);
    KivInstallCBOnRangeChange(CountRange);

    // With Preferences 0, asking for the best range returns 0 but leaves the 0..3 range, sends no
    // range callback and does not touch Preferences.
    EXPECT_EQ(SelectBestOrFullRange(1, 0), 0);
    uint32_t start = 1, end = 1;
    ASSERT_EQ(KivGetPmAddr(&start, &end), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u);
    EXPECT_EQ(rangeCalls, 0);
    EXPECT_EQ(uint32_t{LiveSettingsCopy().Preferences}, 0u);
}

TEST_F(DeviceExports, ForcedFullRangeCoversTheWholeMemoryAndTellsTheHost) {
    StartWith(kPic16F877A, "Preferences = 0\n");
    ASSERT_EQ(KivSetPmAddr(0, 3), 0);
    KivInstallCBOnRangeChange(CountRange);

    // Forced full range always applies: the range must equal KivCalcPmRange with its last argument
    // 0, reach past word 3, and send one range callback.
    EXPECT_EQ(SelectBestOrFullRange(0, 1), 0);
    uint32_t start = 1, end = 1, fullStart = 0, fullEnd = 0;
    ASSERT_EQ(KivGetPmAddr(&start, &end), 0);
    ASSERT_EQ(KivCalcPmRange(&fullStart, &fullEnd, 0), 0);
    EXPECT_EQ(start, fullStart);
    EXPECT_EQ(end, fullEnd);
    EXPECT_GT(end, 3u);
    EXPECT_EQ(rangeCalls, 1);
    EXPECT_EQ(uint32_t{LiveSettingsCopy().Preferences}, 0u);  // no automatic preference: bulk erase untouched
}

TEST_F(DeviceExports, AutomaticPmRangeSelectsTheUsedRangeAndTurnsOnBulkErase) {
    StartWith(kPic16F877A, "Preferences = " + std::to_string(kAutoPm) + "\n");
    const std::string hex = WriteText("small.hex", SmallHex());
    KivInstallCBOnRangeChange(CountRange);
    // With kAutoPm set, loading the file selects the used range by itself, which is why one range
    // callback arrives without any explicit call.
    ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();  // selects the best range
    EXPECT_EQ(rangeCalls, 1);

    uint32_t start = 1, end = 1, usedStart = 0, usedEnd = 0, fullStart = 0, fullEnd = 0;
    ASSERT_EQ(KivGetPmAddr(&start, &end), 0);
    ASSERT_EQ(KivCalcPmRange(&usedStart, &usedEnd, 1), 0);
    ASSERT_EQ(KivCalcPmRange(&fullStart, &fullEnd, 0), 0);
    EXPECT_EQ(start, usedStart);
    EXPECT_EQ(end, usedEnd);
    EXPECT_LT(end, fullEnd);
    // 0x200 | 0x10 = 0x210: bulk erase was added next to the automatic range bit.
    EXPECT_EQ(uint32_t{LiveSettingsCopy().Preferences}, uint32_t{kAutoPm | kBulkErase});
}

TEST_F(DeviceExports, SelectingADeviceRecomputesTheRangesWhenAPreferenceAsks) {
    StartWith(kPic16F877A, "Preferences = " + std::to_string(kAutoPm) + "\n");
    KivInstallCBOnRangeChange(CountRange);
    // Reselecting even the same device recomputes the ranges when kAutoPm is set, and does not
    // when Preferences is 0.
    ASSERT_EQ(KivSelectDevice(static_cast<int>(kPic16F877A), 1), 0);
    EXPECT_EQ(rangeCalls, 1);

    StartWith(kPic16F877A, "Preferences = 0\n");
    rangeCalls = 0;
    ASSERT_EQ(KivSelectDevice(static_cast<int>(kPic16F877A), 1), 0);
    EXPECT_EQ(rangeCalls, 0);
}

// ---- Fuses ----------------------------------------------------------------

struct FuseView {
    std::string name;
    // Number of settings the fuse has; `selected` is an index into them.
    uint32_t count;
    uint32_t selected;
    std::vector<std::string> settings;
};

std::vector<FuseView> WalkFuses() {
    std::vector<FuseView> fuses;
    KivFuseInfo info{};
    // The walk starts with KivGetFirstFuse and goes on while the result is 0; a nonzero result
    // ends it.
    for (int r = KivGetFirstFuse(&info); r == 0; r = KivGetNextFuse(&info)) {
        FuseView view{info.Name ? info.Name : "", info.SettingCount, info.Selected, {}};
        // Copies at most 32 setting names, however large SettingCount is.
        for (uint32_t i = 0; i < info.SettingCount && i < 32; ++i) view.settings.emplace_back(info.SettingNames[i]);
        fuses.push_back(view);
        if (fuses.size() > 64) break;  // a walk that never ends is a fault of its own
    }
    return fuses;
}

TEST_F(DeviceExports, TheFuseWalkVisitsEveryFuseOnceAndThenStops) {
    StartWith(kPic16F877A);
    const std::vector<FuseView> fuses = WalkFuses();
    ASSERT_FALSE(fuses.empty());
    ASSERT_LE(fuses.size(), 64u);
    for (const FuseView& f : fuses) {
        EXPECT_FALSE(f.name.empty());
        EXPECT_GT(f.count, 0u) << f.name;
        EXPECT_LE(f.selected, f.count) << f.name;
        for (const std::string& s : f.settings) EXPECT_FALSE(s.empty()) << f.name;
    }
    KivFuseInfo info{};
    // Past the end the walk keeps returning 1, a null pointer also gives 1, and a new walk returns
    // the same count again.
    EXPECT_EQ(KivGetNextFuse(&info), 1);  // still past the end
    EXPECT_EQ(KivGetNextFuse(&info), 1);
    EXPECT_EQ(KivGetFirstFuse(nullptr), 1);
    EXPECT_EQ(WalkFuses().size(), fuses.size());  // a new walk starts from the first
}

TEST_F(DeviceExports, FuseSelectionsReachTheConfigurationWordsAndComeBackFromAHexFile) {
    StartWith(kPic16F877A);
    std::vector<FuseView> before = WalkFuses();
    ASSERT_FALSE(before.empty());
    // Every fuse to its last setting, but the first, which gets an index
    // beyond its settings and so keeps what it had.
    std::vector<uint32_t> selections;
    // Every fuse gets its last setting, count - 1; the first gets count + 7, out of range, and
    // must keep the setting it had.
    for (const FuseView& f : before) selections.push_back(f.count - 1);
    selections[0] = before[0].count + 7;

    KivInstallCBOnChecksumChange(CountChecksum);
    KivSetFuses(selections.data());
    EXPECT_GE(checksumCalls, 1);
    std::vector<FuseView> after = WalkFuses();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].selected, before[0].selected);
    for (size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i].selected, selections[i]) << after[i].name;

    // The words were encoded: a saved image decodes to the same selections.
    const std::string hex = (dir_ / "fuses.hex").string();
    ASSERT_EQ(KivSaveHexFile(hex.c_str()), 0) << KivGetLastMessage();
    // Reselects the device between saving and loading, so that the walk afterwards reads fuses
    // decoded from the file.
    ASSERT_EQ(KivSelectDevice(0, 1), 0);
    ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
    std::vector<FuseView> reloaded = WalkFuses();
    ASSERT_EQ(reloaded.size(), after.size());
    for (size_t i = 0; i < reloaded.size(); ++i) {
        // Two fuses may share bits; the decode then names the first match.
        EXPECT_EQ(reloaded[i].settings[reloaded[i].selected < reloaded[i].count ? reloaded[i].selected : 0],
                  after[i].settings[after[i].selected < after[i].count ? after[i].selected : 0])
            << after[i].name;
    }
    // A null array is ignored, and the fuse list keeps its size.
    KivSetFuses(nullptr);  // nothing to read, nothing changes
    EXPECT_EQ(WalkFuses().size(), after.size());
}

// CONFIG1L..CONFIG7H of the image: the low bytes of its configuration words,
// under each register's implemented bits (PIC18F4550, DS39632).
std::vector<uint8_t> Pic18F4550ConfigBytes() {
    // One implemented-bits mask per configuration register; each is applied to the low byte of one
    // configuration word.
    static const uint8_t kImplemented[14] = {0x3F, 0xCF, 0x3F, 0x1F, 0x00, 0x87, 0xE5,
                                             0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    BufferInfo info{};
    KivGetBuffers(&info);
    const uint8_t* words = info.ConfigBuffer;
    std::vector<uint8_t> bytes;
    // Words are two bytes apart, so the low byte of word i sits at 2 * i; with no buffer the
    // result is empty and the comparison fails.
    for (size_t i = 0; words != nullptr && i < 14; ++i) bytes.push_back(words[2 * i] & kImplemented[i]);
    return bytes;
}

const FuseView* FuseNamed(const std::vector<FuseView>& fuses, const std::string& name) {
    for (const FuseView& f : fuses)
        if (f.name == name) return &f;
    return nullptr;
}

std::string SelectedSetting(const FuseView* f) {
    // Gives "(none)" for a fuse that was not found or an index out of range, so a failed lookup
    // shows up as a wrong setting in the test.
    return f != nullptr && f->selected < f->settings.size() ? f->settings[f->selected] : "(none)";
}

// A fresh PIC18F4550 image holds the data sheet's unprogrammed values (the
// extended instruction set off, the PLL prescaler at divide-by-1); setting
// fuses starts from them, and a setting of 1s over default 0s is taken.
TEST_F(DeviceExports, APic18PartsFusesStartFromItsUnprogrammedConfiguration) {
    constexpr uint32_t kPic18F4550 = 852;
    const std::vector<uint8_t> unprogrammed{0x00, 0x05, 0x1F, 0x1F, 0x00, 0x83, 0x85,
                                            0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    StartWith(kPic18F4550);
    EXPECT_EQ(Pic18F4550ConfigBytes(), unprogrammed);
    const std::vector<FuseView> fresh = WalkFuses();
    EXPECT_EQ(SelectedSetting(FuseNamed(fresh, "Extended Instruction Set")), "OFF");
    EXPECT_EQ(SelectedSetting(FuseNamed(fresh, "PLL Prescaler Selection")), "1");

    // Every fuse as it is, but the PLL prescaler to 12 (CONFIG1L bits 2-0: 111).
    std::vector<uint32_t> selections;
    // Keeps every other fuse's current index, so CONFIG1L is the only byte expected to change:
    // 0x00 becomes 0x07 for the prescaler setting named "12".
    for (const FuseView& f : fresh) selections.push_back(f.name == "PLL Prescaler Selection" ? 7 : f.selected);
    KivSetFuses(selections.data());
    std::vector<uint8_t> expected = unprogrammed;
    expected[0] = 0x07;
    EXPECT_EQ(Pic18F4550ConfigBytes(), expected);
    const std::vector<FuseView> after = WalkFuses();
    EXPECT_EQ(SelectedSetting(FuseNamed(after, "PLL Prescaler Selection")), "12");
    EXPECT_EQ(SelectedSetting(FuseNamed(after, "Extended Instruction Set")), "OFF");
}

// ---- ID locations ---------------------------------------------------------

std::string IdAfter(const char* text) {
    KivSetIdFromString(text);
    // Returns the ID as read back after setting it, so two input texts can be compared by what
    // they leave behind.
    return KivGetIdString();
}

TEST_F(DeviceExports, ShortIdTextsArePaddedWithZerosAndLongOnesCut) {
    StartWith(kPic16F877A);
    KivInstallCBOnManIdChange(CountIdChange);
    EXPECT_EQ(IdAfter("12"), IdAfter("00000012"));
    EXPECT_EQ(IdAfter("A"), IdAfter("0000000A"));
    EXPECT_EQ(IdAfter(""), IdAfter("00000000"));
    // The 25-character text and its first 19 characters give the same ID.
    EXPECT_EQ(IdAfter("1234567890ABCDEF123FFFFFF"), IdAfter("1234567890ABCDEF123"));
    EXPECT_NE(IdAfter("00000012"), IdAfter("00000000"));
    // Ten calls: each of the five checks above calls IdAfter twice, and every KivSetIdFromString
    // reports one ID change.
    EXPECT_EQ(idChangeCalls, 10);
    EXPECT_EQ(lastIdSize, 8u);  // four 14-bit ID words
    // A null text leaves the same ID as eight zeros.
    KivSetIdFromString(nullptr);
    EXPECT_EQ(std::string(KivGetIdString()), IdAfter("00000000"));
}

TEST_F(DeviceExports, TheIdCanCarryTheDeviceChecksum) {
    StartWith(kPic16F877A);
    KivInstallCBOnManIdChange(CountIdChange);
    const uint16_t checksum = KivCalcChecksum();
    KivSetIdFromChecksum();
    EXPECT_EQ(idChangeCalls, 1);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", checksum);
    const std::string id = KivGetIdString();
    // Compare with the same words written as text: one nibble per word.
    const std::string asText = std::string("0") + digits[0] + "0" + digits[1] + "0" + digits[2] + "0" + digits[3];
    EXPECT_EQ(id, IdAfter(asText.c_str()));
    // A checksum of 0 would give the all-zero ID, so the difference is only checked otherwise.
    if (checksum != 0) {
        EXPECT_NE(id, IdAfter("00000000"));
    }
}

TEST_F(DeviceExports, ADeviceWithoutIdLocationsReportsErr) {
    StartWith(kPic16F877A);
    // PIC24FJ1024GA606 has no ID locations; setting an ID there is ignored, and the read-back text
    // is "err".
    ASSERT_EQ(KivSelectDeviceByName("PIC24FJ1024GA606", 1), 0);
    KivSetIdFromString("1234");
    EXPECT_STREQ(KivGetIdString(), "err");
}

// ---- Serialization file ---------------------------------------------------

int serDisabledCalls = 0;
void KIV_CALL CountSerDisabled() { ++serDisabledCalls; }

TEST_F(DeviceExports, SerializationFilesAreRefusedWhileSerializationIsNotAvailable) {
    StartWith(kPic16F877A);
    for (const char* path : {"", static_cast<const char*>(nullptr)}) {
        // An empty or null path is refused with "Bad parameter" before any file is read.
        EXPECT_EQ(KivLoadSerFile(path), 1);
        EXPECT_STREQ(KivGetLastMessage(), "Bad parameter");
    }
    const std::string ser = WriteText("numbers.ser", "SerialNumber = 1\n");
    // An existing file is still refused with 1, and the message then holds the reason.
    EXPECT_EQ(KivLoadSerFile(ser.c_str()), 1);  // the reader's result; its reason below
    EXPECT_NE(std::string(KivGetLastMessage()), "");

    serDisabledCalls = 0;
    KivInstallCBOnSerDisabled(CountSerDisabled);
    // With serialization already off there is nothing to switch, so the OnSerDisabled callback is
    // not called.
    KivDisableSqtp();  // already off: nothing to switch, nobody to tell
    KivInstallCBOnSerDisabled(nullptr);
    EXPECT_EQ(serDisabledCalls, 0);
}

}  // namespace
