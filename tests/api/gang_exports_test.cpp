// Programmer selection, the gang configuration and the channel texts; the
// standalone exports against an emulated gang of two boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "emulator.h"
#include "kiv_api.h"

namespace {

using kivtest::LiveSettingsCopy;

class GangExports : public kivtest::ExportFolderTest {
protected:
    void SetUp() override {
        ExportFolderTest::SetUp();
        // Device 392 is selected at the start of each test, so settings changed by an earlier test
        // are not seen here.
        StartWith(392);
    }
    // A gang with the boxes' channel flags (one byte per channel).
    void Configure(const std::vector<uint8_t>& flags) {
        // Each box has four flags, so the box count is flags.size() / 4; an 8-byte vector gives
        // two boxes. A nonzero return fails the test with the library's last message.
        ASSERT_EQ(KivGangConfigurationSet(static_cast<int>(flags.size() / 4), flags.data()), 0)
            << KivGetLastMessage();
    }
};

TEST_F(GangExports, SelectProgRefusesTheFirstArgumentOutOfRangeAndStoresNothing) {
    // A known selection (type 2, mode 1, channel 5) that every refused call below must leave as it
    // is.
    ASSERT_EQ(KivDllSelectProg(2, 1, 5), 0);
    const struct {
        int type, mode, channel, result;
    } cases[] = {{5, 0, 70, -1}, {-1, 0, 0, -1}, {1, 2, 70, -2}, {1, -1, 0, -2}, {1, 0, 70, -3}, {1, 0, -1, -3}};
    for (const auto& c : cases) {
        EXPECT_EQ(KivDllSelectProg(c.type, c.mode, c.channel), c.result) << c.type << c.mode << c.channel;
        const KivSettings s = LiveSettingsCopy();
        // Copies: the record is packed.
        const uint32_t type = s.ProgrammerType, mode = s.ProgrammerMode, channel = s.GangChannelInSingleType;
        // After each refusal the stored type, mode and single-type channel still read 2, 1 and 5.
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(mode, 1u);
        EXPECT_EQ(channel, 5u);
    }
    // The getters read the same stored selection, so they agree with the record after all the
    // refusals.
    EXPECT_EQ(KivGetProgrammerType(), 2u);
    EXPECT_EQ(KivSelectProgrammerGet(), 2u);
    EXPECT_EQ(KivGetProgMode(), 1u);
    // An unknown mode returns 1 and sets the last message; the mode stays 1.
    EXPECT_EQ(KivSetProgMode(2), 1);
    EXPECT_STREQ(KivGetLastMessage(), "Attempt to set an unknown prog. mode");
    EXPECT_EQ(KivGetProgMode(), 1u);
}

TEST_F(GangExports, ConfigurationKeepsBox1sFirstChannelsAndAtMostSixteenBoxes) {
    // Two boxes with box 2's second channel (flag index 5) absent; each refusal below must leave
    // exactly this pattern.
    Configure({1, 1, 1, 1, 1, 0, 1, 1});
    const struct {
        const char* name;
        int boxes;
        std::vector<uint8_t> flags;
        const char* refusal;
    } refused[] = {
        {"nothing selected", 2, std::vector<uint8_t>(8, 0), "At least 1 channel must be selected"},
        {"box 1 without channel 2", 1, {1, 0, 1, 1}, "Channels 1 and 2 of box 1 must be always selected"},
        {"box 1 without channel 1", 2, {0, 1, 0, 0, 1, 1, 1, 1}, "Channels 1 and 2 of box 1 must be always selected"},
        {"no boxes", 0, {1, 1, 1, 1}, "At least 1 channel must be selected"},
    };
    // Each refused call returns 1 with its text. Zero boxes is refused with the same text as
    // all-zero flags. The stored configuration stays two boxes with index 5 absent and index 6
    // present.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KivGangConfigurationSet(c.boxes, c.flags.data()), 1);
        EXPECT_STREQ(KivGetLastMessage(), c.refusal);
        uint32_t boxes = 0;
        uint8_t present[64] = {};
        KivGangConfigurationGet(&boxes, present);
        EXPECT_EQ(boxes, 2u);  // unchanged
        EXPECT_EQ(present[5], 0);
        EXPECT_EQ(present[6], 1);
    }

    // Twenty boxes' worth of flags (80 bytes) are accepted but capped at sixteen: the count reads
    // 16, the last of the 64 entries (index 63) is set, and the stored NumberOfGangBoxes is 16 as
    // well.
    std::vector<uint8_t> twenty(80, 1);
    ASSERT_EQ(KivGangConfigurationSet(20, twenty.data()), 0);
    uint32_t boxes = 0;
    uint8_t present[64] = {};
    KivGetGangBoxList(&boxes, present);
    EXPECT_EQ(boxes, 16u);
    EXPECT_EQ(present[63], 1);
    const uint32_t stored = LiveSettingsCopy().NumberOfGangBoxes;
    EXPECT_EQ(stored, 16u);
}

TEST_F(GangExports, GangChannelStaysWithinTheSixtyFourChannels) {
    // A box and a channel within it; box 2, channel 3 reads back as given.
    EXPECT_EQ(KivSetGangChannel(2, 3), 0);
    uint32_t box = 99, channel = 99;
    KivGetGangChannel(&box, &channel);
    EXPECT_EQ(box, 2u);
    EXPECT_EQ(channel, 3u);
    // Box 16 would be position 16 * 4 = 64, past the last channel, and gives -1; channel 4 lies
    // past the four channels of a box and gives -2.
    EXPECT_EQ(KivSetGangChannel(16, 0), -1);
    EXPECT_EQ(KivSetGangChannel(0, 4), -2);
    KivGetGangChannel(&box, &channel);
    // Neither refusal stored anything: the pair is still box 2, channel 3, and 2 * 4 + 3 = 11.
    EXPECT_EQ(box * 4 + channel, 11u);
}

TEST_F(GangExports, ChannelListShowsAnAbsentChannelAsDashesAndTheOthersAskForInformation) {
    // Type 2 with mode 1 lists the gang; with flags {1, 1, 1, 1, 1, 0, 1, 1} seven of the eight
    // channels are present, which the header counts.
    ASSERT_EQ(KivDllSelectProg(2, 1, 0), 0);
    Configure({1, 1, 1, 1, 1, 0, 1, 1});
    // The buffers are prefilled with 0x7F and the map with 0xEE so that any byte the call leaves
    // alone shows up.
    std::string list(KIV_CHANNEL_LIST_SIZE, '\x7F'), header(KIV_CHANNEL_HEADER_SIZE, '\x7F');
    std::vector<uint8_t> map(64, 0xEE);
    KivGetChannelList(0, list.data(), map.data(), header.data());
    EXPECT_STREQ(header.c_str(), "Control Center: KIV2-GANG/KIV2-COMBO, 7 Channels");
    const std::string press = "Press \"Envir. Info\"";
    const std::string row = "=" + press + "=" + press + "=" + press + ";";
    std::string expected;
    for (int channel = 1; channel <= 8; ++channel)
        expected += "Channel " + std::to_string(channel) + (channel == 6 ? "=-=-=-;" : row);
    EXPECT_STREQ(list.c_str(), expected.c_str());
    // The map has an entry for each configured channel: index 7 holds 7, while index 8, past the
    // eight channels of two boxes, keeps 0xEE.
    EXPECT_EQ(map[7], 7);
    EXPECT_EQ(map[8], 0xEE);

    char name[KIV_PROJECT_NAME_SIZE];
    // The channel index is zero-based: 5 is channel 6 and gives "-", 4 gives the press text, and
    // 64, past the last channel, gives an empty string.
    KivGetProjectName(5, name);
    EXPECT_STREQ(name, "-");
    KivGetProjectName(4, name);
    EXPECT_STREQ(name, press.c_str());
    KivGetProjectName(64, name);
    EXPECT_STREQ(name, "");

    const struct {
        int type;
        const char* list;
        const char* header;
    } others[] = {
        {0, "KIV-01=1=[Not Supported]=[Not Supported]", "Control Center: KIV-01"},
        {3, "Channel 1=Press \"Envir. Info\"=Press \"Envir. Info\"=Press \"Envir. Info\"",
         "Control Center: KIV2-GANG/COMBO(Single)"},
        {4, "KIV2-Portable=Press \"Envir. Info\"=Press \"Envir. Info\"=Press \"Envir. Info\"",
         "Control Center: KIV2-Portable"},
    };
    // The non-gang types list a single row with no trailing ';' and a header of their own; type 0
    // shows "1" and "[Not Supported]" fields.
    for (const auto& c : others) {
        ASSERT_EQ(KivDllSelectProg(c.type, 1, 0), 0);
        KivGetChannelList(0, list.data(), map.data(), header.data());
        EXPECT_STREQ(list.c_str(), c.list);
        EXPECT_STREQ(header.c_str(), c.header);
    }
    // Type 1 names the selected device in its header instead of a channel count.
    ASSERT_EQ(KivDllSelectProg(1, 0, 0), 0);
    KivGetChannelList(0, list.data(), map.data(), header.data());
    EXPECT_STREQ(header.c_str(), "Control Center: KIV2, PIC16F877A");
}

// Sixteen boxes: all 64 rows, each whole, in a buffer of the documented size.
TEST_F(GangExports, ChannelListOfSixteenBoxesHoldsEverySixtyFourthRow) {
    // All sixteen boxes with every flag set: the list must hold channels 1 through 64, and map
    // index 63 holds 63.
    ASSERT_EQ(KivDllSelectProg(2, 1, 0), 0);
    Configure(std::vector<uint8_t>(64, 1));
    std::string list(KIV_CHANNEL_LIST_SIZE, '\x7F'), header(KIV_CHANNEL_HEADER_SIZE, '\x7F');
    std::vector<uint8_t> map(64, 0xEE);
    KivGetChannelList(0, list.data(), map.data(), header.data());
    const std::string press = "Press \"Envir. Info\"";
    std::string expected;
    for (int channel = 1; channel <= 64; ++channel)
        expected += "Channel " + std::to_string(channel) + "=" + press + "=" + press + "=" + press + ";";
    // The whole text is compared, so a row cut at the buffer's end or a missing terminator fails
    // here.
    EXPECT_STREQ(list.c_str(), expected.c_str());
    EXPECT_EQ(map[63], 63);
    // The longest fields (a status text in each) still leave room for all 64.
    EXPECT_LE(64 * std::string("Channel 64=Loading Environment...=Loading Environment...=Loading Environment...;").size(),
              size_t{KIV_CHANNEL_LIST_SIZE} - 1);
}

TEST_F(GangExports, ChannelInfoWithoutProgrammerInformationSaysSoForEveryKey) {
    // A channel no run in this program reaches: it has no programmer information.
    std::string info(KIV_CHANNEL_INFO_SIZE + 16, '\x7F');
    // Channel 40 lies within the 64 and returns 0 even though it has no information.
    EXPECT_EQ(KivGetChannelInfo(40, info.data()), 0);
    const std::string text = info.c_str();
    // rfind(..., 0) == 0 checks that the text starts with the Programmer section; each section
    // opens as ":Name:" followed by key=value; pairs.
    EXPECT_EQ(text.rfind(":Programmer:Programmer=Press \"Environments Info\";Firmware Version=Not available;", 0), 0u)
        << text;
    for (const char* section : {":Environment/Counter:", ":Device/Hex File:", ":Lacunex(TM), PM:",
                                ":Lacunex(TM), DM:", ":Voltages:", ":Misc.:", ":Security:", ":Serialization:"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    // Every value but the first is the stand-in.
    size_t values = 0;
    // Each '=' starts a value that runs to the next ';'. values++ compares the old count, so the
    // first pass (0) skips the Programmer value and every later value is checked.
    for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
        const size_t end = text.find(';', at);
        const std::string value = text.substr(at + 1, end - at - 1);
        if (values++ > 0) {
            EXPECT_EQ(value, "Not available") << text.substr(0, at);
        }
    }
    // More than sixty keys across the sections are expected.
    EXPECT_GT(values, 60u);
    // The byte at KIV_CHANNEL_INFO_SIZE keeps 0x7F: nothing is written past the documented size.
    EXPECT_EQ(info[KIV_CHANNEL_INFO_SIZE], '\x7F');
    // Channel 64 is past the last channel and gives -1.
    EXPECT_EQ(KivGetChannelInfo(64, info.data()), -1);
}

TEST_F(GangExports, SummaryPutsItsPartsAtFixedOffsets) {
    // Type 0 returns 1 for the summary and sets the message.
    ASSERT_EQ(KivDllSelectProg(0, 0, 0), 0);
    std::string out(KIV_SUMMARY_SIZE + 16, '\x7F');
    EXPECT_EQ(KivGetSummary(out.data()), 1);
    EXPECT_STREQ(KivGetLastMessage(), "Operation not supported for KIV-01 programmer");

    ASSERT_EQ(KivDllSelectProg(2, 0, 0), 0);
    // One box with its third channel absent.
    Configure({1, 1, 0, 1});
    EXPECT_EQ(KivGetSummary(out.data()), 0);
    // The summary uses fixed slots: a label at 0, the programmer name at 64, the column heads at
    // 128, the channel rows at 384 and a plain text at 4480. Each slot is terminated, so c_str()
    // plus an offset reads just that slot.
    EXPECT_STREQ(out.c_str(), "Programmer:");
    EXPECT_STREQ(out.c_str() + 64, "KIV2-GANG/KIV2-COMBO");
    EXPECT_EQ(std::string(out.c_str() + 128).rfind("Channel=Selected=Firmware ID=", 0), 0u);
    // Present channels give their programmer's row (what an earlier run
    // left of it), the absent one a row of dashes.
    const std::string rows = out.c_str() + 384;
    // The row pattern accepts any values of this shape, because they come from whatever an earlier
    // run left.
    const std::string row = "=[0-9A-F]{6}-00[0-9A-F]{2}-[0-9A-F]{2}(=(Yes|No)){5}=([0-9]+\\.[0-9]+|N/A)=[0-9]+\\.[0-9]+;";
    EXPECT_THAT(rows, ::testing::MatchesRegex("Channel 1=Yes" + row + "Channel 2=Yes" + row +
                                              "Channel 3=No=-=-=-=-=-=-;Channel 4=Yes" + row))
        << rows;
    // The plain text starts with the programmer and the channel count, and it marks the absent
    // channel "[not selected],".
    EXPECT_EQ(std::string(out.c_str() + 4480).rfind("Programmer: KIV2-GANG/KIV2-COMBO, 4 channels\n\n", 0), 0u);
    EXPECT_NE(std::string(out.c_str() + 4480).find("[not selected],\n"), std::string::npos);
    // Nothing is written past KIV_SUMMARY_SIZE.
    EXPECT_EQ(out[KIV_SUMMARY_SIZE], '\x7F');
}

TEST_F(GangExports, ProgrammerNamesInTypeOrder) {
    const char* names[5] = {};
    // Five pointers, indexed by type number, match the types 0 through 4 that KivDllSelectProg
    // accepts.
    KivEnumProgrammerNames(names);
    const std::vector<std::string> got(names, names + 5);
    EXPECT_EQ(got, (std::vector<std::string>{"KIV-01", "KIV2/KIV2(HC)", "KIV2-GANG/KIV2-COMBO",
                                             "KIV2-GANG/COMBO(Single)", "KIV2-Portable"}));
}

TEST_F(GangExports, SelectingAProgrammerKeepsTheLastPortableEnvironmentOnlyForAPortable) {
    struct Case {
        uint32_t type;
        uint32_t before;
        uint32_t after;
    };
    // Each case is {type, index set, index expected}: only type 4 keeps the index it was given;
    // types 1, 2 and 0 reset it to 0.
    const Case cases[] = {{4, 3, 3}, {4, 5, 5}, {1, 3, 0}, {2, 5, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        // Each case starts from type 1 before the index is set, so no case depends on the one
        // before it.
        ASSERT_EQ(KivSelectProgrammerSet(1), 0);
        ASSERT_EQ(KivSetPortableLastEnv(c.before), 0);
        ASSERT_EQ(KivSelectProgrammerSet(c.type), 0);
        EXPECT_EQ(KivGetPortableLastEnv(), c.after) << "type " << c.type << ", index " << c.before;
        EXPECT_EQ(KivSelectProgrammerGet(), c.type);
    }
}

// ---- Standalone runs against an emulated gang -----------------------------------

class StandaloneExports : public kivtest::ExportFolderTest {
protected:
    void Start(const kivemu::Options& options, const std::string& config) {
        // Order matters: the emulator has to run before KIV_COM8 names its slave device, and the
        // configuration (Com = 7) has to be read before KivInitCom opens the port. Port index 7
        // reads KIV_COM8.
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        setenv("KIV_COM8", emulator_->SlavePath().c_str(), 1);
        StartWith(392, "Com = 7\nBaudRate = 1\nProgrammerMode = 1\n" + config);
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    }
    void TearDown() override {
        // The port is released before the emulator stops, and the variable is unset so later tests
        // do not find the device.
        KivReleaseCom();
        unsetenv("KIV_COM8");
        if (emulator_) emulator_->Stop();
        ExportFolderTest::TearDown();
    }
    // Stays null in a test that never calls Start, which TearDown checks.
    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(StandaloneExports, ProgramCountsProcessedAndPassedChannels) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    // Six channels present (bits 0 to 5); GangMapBox values are four-bit channel masks per box, so
    // 15 takes all of box 1 and 3 the first two channels of box 2. Verify fails on index 2, and
    // indexes 3 and 5 are given their own finish results.
    o.presentChannels = 0x3F;
    o.standalone.failVerify = 1u << 2;
    o.standalone.finishResult[3] = 2;
    o.standalone.finishResult[5] = 11;
    Start(o, "ProgrammerType = 2\nNumberOfGangBoxes = 2\nGangMapBox1 = 15\nGangMapBox2 = 3\n");
    uint32_t processed = 99, passed = 99;
    EXPECT_EQ(KivStaProgram(&processed, &passed), 2048) << KivGetLastMessage();
    EXPECT_EQ(processed, 5u);
    EXPECT_EQ(passed, 3u);
}

// Assigning a box address moves the configured single channel to the new
// box and keeps its channel within the box; the programmer is told the new
// address in the assignment frame.
TEST_F(StandaloneExports, AssigningABoxAddressMovesTheConfiguredChannelToTheNewBox) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    o.presentChannels = 0xFF;
    Start(o, "ProgrammerType = 2\nNumberOfGangBoxes = 2\nGangMapBox1 = 15\nGangMapBox2 = 15\n");
    // Box 1, channel 2 before the assignment.
    ASSERT_EQ(KivSetGangChannel(1, 2), 0);
    EXPECT_EQ(KivGangAssignBoxAddress(3), 0) << KivGetLastMessage();
    // The message shows address 4 for the zero-based box 3 passed in.
    EXPECT_NE(std::string(KivGetLastMessage()).find("Box address 4 was assigned"), std::string::npos)
        << KivGetLastMessage();
    uint32_t box = 99, channel = 99;
    KivGetGangChannel(&box, &channel);
    EXPECT_EQ(box, 3u);
    EXPECT_EQ(channel, 2u);
    bool sent = false;
    // The emulator's log is scanned for a frame sent to the programmer with command 15.
    for (const auto& e : emulator_->Log())
        if (e.direction == kivemu::Direction::ToProgrammer && e.command == 15) sent = true;
    EXPECT_TRUE(sent) << "no box-address assignment frame reached the programmer";
}

// A global because the callback is a plain function pointer with no user data.
std::vector<std::pair<int32_t, std::string>> g_rows;
void KIV_CALL RecordRow(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t channel,
                        const char* row) {
    // Null or empty rows are skipped, so only rows that were shown are checked.
    if (row != nullptr && row[0] != '\0') g_rows.emplace_back(channel, row);
}

// Twelve channels, the second failing: the gang window places each row by
// the channel it is given, so every row must come with its own channel,
// also the last one shown when the walk has ended.
TEST_F(StandaloneExports, EveryChannelRowComesWithItsOwnChannel) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    // Twelve channels present (0xFFF) over three boxes of mask 15; verify fails on bit 1, channel
    // 2.
    o.presentChannels = 0xFFF;
    o.standalone.failVerify = 1u << 1;
    Start(o, "ProgrammerType = 2\nNumberOfGangBoxes = 3\nGangMapBox1 = 15\nGangMapBox2 = 15\nGangMapBox3 = 15\n");
    g_rows.clear();
    KivInstallCBTestWindow(RecordRow);
    uint32_t processed = 0, passed = 0;
    EXPECT_EQ(KivStaProgram(&processed, &passed), 2048) << KivGetLastMessage();
    // Uninstalled before the checks so later runs do not add to g_rows.
    KivInstallCBTestWindow(nullptr);
    EXPECT_EQ(processed, 12u);
    EXPECT_EQ(passed, 11u);
    ASSERT_FALSE(g_rows.empty());
    std::map<int32_t, std::string> last;
    for (const auto& [channel, row] : g_rows) {
        // The callback's channel is zero-based and the row text one-based: channel 0 must start
        // "Channel 1=".
        EXPECT_EQ(row.rfind("Channel " + std::to_string(channel + 1) + "=", 0), 0u) << channel << ": " << row;
        // Later rows overwrite earlier ones, so last keeps each channel's final row.
        last[channel] = row;
    }
    ASSERT_EQ(last.size(), 12u);
    EXPECT_NE(last[1].find("Fail"), std::string::npos) << last[1];
    for (int32_t channel = 0; channel < 12; ++channel) {
        if (channel == 1) continue;
        EXPECT_NE(last[channel].find("Pass"), std::string::npos) << last[channel];
    }
}

TEST_F(StandaloneExports, RunStartedAloneIsPolledWhileBusyAndCollectedLater) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    // A single KIV2 whose run stays busy for three result reads.
    o.standalone.busyReads = 3;
    Start(o, "ProgrammerType = 1\n");
    // Start only: the programmer is left programming.
    EXPECT_EQ(KivDoAction(8, 0, 0, 0, 0, 0, ""), 0) << KivGetLastMessage();
    EXPECT_EQ(emulator_->Channel(1).standalone.starts, 1u);
    EXPECT_EQ(emulator_->Channel(1).standalone.state, kivemu::kRunProgramming);
    // Each collection reads the result once: busy until the busy period is over.
    std::vector<uint8_t> states;
    for (int poll = 0; poll < 5; ++poll) {
        EXPECT_EQ(KivStaGetResults(), 0) << KivGetLastMessage();
        states.push_back(emulator_->Channel(1).standalone.state);
    }
    // The first three polls see the state the start left, and the fourth and fifth see state 2.
    EXPECT_EQ(states, (std::vector<uint8_t>{1, 1, 1, 2, 2}));
}

TEST_F(StandaloneExports, EnvironmentsReadFromTheChannelsFillTheTexts) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    // presentChannels 0xB and GangMapBox1 = 11 are both 0b1011: channels 1, 2 and 4, with channel
    // 3 absent.
    o.presentChannels = 0xB;
    Start(o, "ProgrammerType = 2\nNumberOfGangBoxes = 1\nGangMapBox1 = 11\n");
    int redraws = 0;
    // static so the captureless lambda can reach redraws; only a lambda without captures converts
    // to the callback's function pointer.
    static int* counter = nullptr;
    counter = &redraws;
    KivInstallCBOnRedrawChannelList([] { ++*counter; });
    EXPECT_EQ(KivStaGetProjAll(), 0) << KivGetLastMessage();
    KivInstallCBOnRedrawChannelList(nullptr);
    // One redraw for the whole read of all the channels.
    EXPECT_EQ(redraws, 1);
    std::string list(KIV_CHANNEL_LIST_SIZE, '\0'), header(KIV_CHANNEL_HEADER_SIZE, '\0');
    std::vector<uint8_t> map(64, 0);
    KivGetChannelList(0, list.data(), map.data(), header.data());
    EXPECT_STREQ(list.c_str(),
                 "Channel 1=1=gang.hex=1234 (hex);Channel 2=1=gang.hex=1234 (hex);Channel 3=-=-=-;"
                 "Channel 4=1=gang.hex=1234 (hex);");
    char name[KIV_PROJECT_NAME_SIZE];
    // Index 3 is channel 4, one of the present channels.
    KivGetProjectName(3, name);
    EXPECT_STREQ(name, "GANGENV");
    std::string info(KIV_CHANNEL_INFO_SIZE, '\0');
    // Channel 0 now has an environment, so its information carries the values read from it.
    EXPECT_EQ(KivGetChannelInfo(0, info.data()), 0);
    for (const char* item : {"Environment Name=GANGENV;", "Device=PIC16F877A;", "Hex File Checksum=1234 (hex);",
                             "Environment Number=1;", "Serialization=Serialization Off;"})
        EXPECT_NE(std::string(info.c_str()).find(item), std::string::npos) << item << "\n" << info.c_str();
}

TEST_F(StandaloneExports, ChannelInformationKeepsTheDecimalPointUnderAHostLocale) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    o.presentChannels = 0xB;
    Start(o, "ProgrammerType = 2\nNumberOfGangBoxes = 1\nGangMapBox1 = 11\n");
    ASSERT_EQ(KivStaGetProjAll(), 0) << KivGetLastMessage();
    // A Qt host sets the user's locale; German writes 4,5 for 4.5.
    const std::string before = setlocale(LC_ALL, nullptr);
    const char* german = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
        if ((german = setlocale(LC_ALL, name)) != nullptr) break;
    if (german == nullptr) GTEST_SKIP() << "no German locale on this machine";
    std::string info(KIV_CHANNEL_INFO_SIZE, '\0');
    const int rc = KivGetChannelInfo(0, info.data());
    // The locale is restored before any assertion, so a failure cannot leave the process in the
    // German locale.
    setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(rc, 0);
    const std::string text = info.c_str();
    for (const char* key : {"VddMin=", "VddMax=", "Vpp="}) {
        const size_t at = text.find(std::string(";") + key);
        ASSERT_NE(at, std::string::npos) << key << "\n" << text;
        // at is the ';' before the key, so the value starts at at + 1 + strlen(key) and ends at
        // the next ';'; for ";Vpp=12.5;" at 0, it starts at 5 and is 4 long.
        const std::string value = text.substr(at + 1 + std::strlen(key), text.find(';', at + 1) - at - 1 - std::strlen(key));
        EXPECT_NE(value.find('.'), std::string::npos) << key << value;
        EXPECT_EQ(value.find(','), std::string::npos) << key << value;
    }
}

}  // namespace
