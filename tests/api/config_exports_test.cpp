// Configuration-file exports: open, save, and the changed test a host asks
// before it closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_fixture.h"
#include "kiv_api.h"

namespace {

using kivtest::CurrentDeviceName;
using kivtest::LiveSettingsCopy;

int openFailCalls = 0;
// Counts calls to OnOpenConfigFail; SetUp resets it and installs the callback before each test.
void KIV_CALL CountOpenFail() { ++openFailCalls; }

class ConfigExports : public kivtest::ExportFolderTest {
protected:
    void SetUp() override {
        ExportFolderTest::SetUp();
        openFailCalls = 0;
        KivInstallCBOnOpenConfigFail(CountOpenFail);
    }
    void TearDown() override {
        // Removes the callback before the base teardown, so later tests start with none installed.
        KivInstallCBOnOpenConfigFail(nullptr);
        ExportFolderTest::TearDown();
    }
};

TEST_F(ConfigExports, OpeningAFileSelectsItsDeviceAndLeavesNothingChanged) {
    // Starts on device 204, so a device of PIC16F877A afterwards can only come from the opened
    // file.
    StartWith(204);
    const std::string path = WriteText("mine.cfg", "Device = 392\nCom = 3\nBaudRate = 2\n");
    ASSERT_EQ(KivOpenConfigFile(path.c_str(), 1), 0) << KivGetLastMessage();
    EXPECT_EQ(CurrentDeviceName(), "PIC16F877A");
    const KivSettings s = LiveSettingsCopy();
    EXPECT_EQ(uint32_t{s.Device}, 392u);
    EXPECT_EQ(uint32_t{s.Com}, 3u);
    EXPECT_EQ(uint32_t{s.BaudRate}, 2u);
    // A file that has just been opened counts as unchanged, even though it replaced every value in
    // force.
    EXPECT_EQ(KivIsConfigChanged(), 0);
    EXPECT_EQ(openFailCalls, 0);
}

TEST_F(ConfigExports, ASpeedChangeAloneIsNoChangeButAPortChangeIs) {
    StartWith(392);
    const std::string path = WriteText("mine.cfg", "Device = 392\nCom = 3\nBaudRate = 1\n");
    ASSERT_EQ(KivOpenConfigFile(path.c_str(), 1), 0) << KivGetLastMessage();
    // Same port 3, speed 1 to 3: the speed alone does not mark the configuration as changed.
    ASSERT_EQ(KivSetCommParm(3, 3), 0);
    EXPECT_EQ(KivIsConfigChanged(), 0);
    // Port 3 to 4 does mark it.
    ASSERT_EQ(KivSetCommParm(4, 3), 0);
    EXPECT_EQ(KivIsConfigChanged(), 1);
}

TEST_F(ConfigExports, TheMemorySelectionCountsAsAChange) {
    StartWith(392);
    const std::string path = WriteText("mine.cfg", "Device = 392\nIDSpace = 1\nDataSpace = 1\n");
    ASSERT_EQ(KivOpenConfigFile(path.c_str(), 1), 0) << KivGetLastMessage();
    // 0x17 matches what the file selects, so nothing changes; 0x01 then clears the ID and data
    // areas, which the settings show as 0.
    KivSetMemorySpace(0x17);
    EXPECT_EQ(KivIsConfigChanged(), 0);
    KivSetMemorySpace(0x01);  // program memory alone: ID and data areas deselected
    EXPECT_EQ(KivIsConfigChanged(), 1);
    EXPECT_EQ(uint32_t{LiveSettingsCopy().IDSpace}, 0u);
    EXPECT_EQ(uint32_t{LiveSettingsCopy().DataSpace}, 0u);
}

TEST_F(ConfigExports, ASavedFileReadsBackToTheSameSettings) {
    StartWith(392);
    ASSERT_EQ(KivSelectDevice(204, 1), 0);
    ASSERT_EQ(KivSetCommParm(6, 1), 0);
    EXPECT_EQ(KivIsConfigChanged(), 1);
    const std::string path = (dir_ / "saved.cfg").string();
    ASSERT_EQ(KivSaveConfigFile(path.c_str()), 0) << KivGetLastMessage();
    // A successful save clears the pending change that the device and port changes made.
    EXPECT_EQ(KivIsConfigChanged(), 0);
    const KivSettings saved = LiveSettingsCopy();

    StartWith(392);
    ASSERT_EQ(KivOpenConfigFile(path.c_str(), 1), 0) << KivGetLastMessage();
    const KivSettings reread = LiveSettingsCopy();
    // The whole settings structure must match byte for byte after saving and reopening, not just a
    // few fields.
    EXPECT_EQ(std::memcmp(&saved, &reread, sizeof saved), 0);
    EXPECT_EQ(CurrentDeviceName(), "PIC12F508");
    EXPECT_EQ(KivIsConfigChanged(), 0);
}

TEST_F(ConfigExports, AFailedSaveReportsOneAndKeepsTheChangePending) {
    StartWith(392);
    ASSERT_EQ(KivSetCommParm(7, 1), 0);
    const std::string nowhere = (dir_ / "no-such-folder" / "x.cfg").string();
    // An unwritable path, a null path and an empty path all return 1, and the change stays
    // pending.
    EXPECT_EQ(KivSaveConfigFile(nowhere.c_str()), 1);
    EXPECT_NE(std::string(KivGetLastMessage()), "");
    EXPECT_EQ(KivSaveConfigFile(nullptr), 1);
    EXPECT_EQ(KivSaveConfigFile(""), 1);
    EXPECT_EQ(KivIsConfigChanged(), 1);
}

TEST_F(ConfigExports, AMissingFileCallsTheHostUnlessQuiet) {
    struct Case {
        uint32_t quiet;
        int result;
        int calls;
    };
    // quiet 0 gives result 0 and one host callback; quiet 1 gives result 1 and no callback.
    for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 0}}) {
        // Each case starts again from Com 2 on device 392, so a change left by the first case
        // cannot hide one made by the second.
        StartWith(392, "Com = 2\n");
        openFailCalls = 0;
        EXPECT_EQ(KivOpenConfigFile("no-such.cfg", c.quiet), c.result) << c.quiet;
        EXPECT_EQ(openFailCalls, c.calls) << c.quiet;
        // The settings in force stay, and with them the device.
        EXPECT_EQ(uint32_t{LiveSettingsCopy().Com}, 2u) << c.quiet;
        EXPECT_EQ(CurrentDeviceName(), "PIC16F877A") << c.quiet;
    }
}

TEST_F(ConfigExports, AFileWithAnUnknownDeviceReturnsOneAndKeepsTheDevice) {
    StartWith(392);
    // A device number inside the accepted range that the table does not hold.
    const std::string path = WriteText("odd.cfg", "Device = 1285\n");
    // The file is refused with 1 and "Unknown device", and the earlier device stays selected.
    EXPECT_EQ(KivOpenConfigFile(path.c_str(), 1), 1);
    EXPECT_STREQ(KivGetLastMessage(), "Unknown device");
    EXPECT_EQ(CurrentDeviceName(), "PIC16F877A");
}

}  // namespace
