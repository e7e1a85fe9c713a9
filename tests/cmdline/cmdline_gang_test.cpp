// KivWinComLine driving a gang programmer of two boxes on a pseudo-terminal:
// a standalone run of every present channel, one result per channel in
// "auto01.res" (/G2), and one channel's result read back with /N into
// "ch_i.res".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmdline_process.h"
#include "emulator.h"
#include "emulator_fixture.h"

namespace {

using kivtest::SplitArgs;

// Box 1 full, box 2 without its second channel (channel 6).
constexpr uint64_t kPresent = 0xDF;
constexpr const char* kGangConfig =
    "Com = 0\n"
    "Device = 392\n"
    "Preferences = 276\n"
    "BaudRate = 1\n"
    "ProgrammerType = 2\n"
    "ProgrammerMode = 1\n"
    "NumberOfGangBoxes = 2\n"
    "GangMapBox1 = 15\n"
    "GangMapBox2 = 13\n";

class GangCommandLine : public ::testing::Test {
protected:
    void Start(uint64_t failVerify = 0) {
        kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
        o.device = kivtest::kDevice;
        o.presentChannels = kPresent;
        o.standalone.busyReads = 2;
        o.standalone.failVerify = failVerify;
        emulator_ = std::make_unique<kivemu::Emulator>(o);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        dir_.Write("gang.cfg", kGangConfig);
        dir_.Write("sample.hex", kivtest::SampleHex());
    }
    kivtest::ProcessResult Run(const std::string& line) {
        return kivtest::RunCommandLine(SplitArgs(line), dir_.Path(), {{"KIV_COM1", emulator_->SlavePath()}});
    }

    kivtest::ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(GangCommandLine, EveryPresentChannelGetsItsResultLineInChannelOrder) {
    Start();
    const auto run = Run("/I /Cgang.cfg sample.hex /G2 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"),
              "0\nChannel1=0\nChannel2=0\nChannel3=0\nChannel4=0\nChannel5=0\nChannel7=0\nChannel8=0\n");
    // Each present channel was started once and polled through its busy period.
    for (int channel : {0, 1, 2, 3, 4, 6, 7}) {
        const kivemu::StandaloneChannel ch = emulator_->Channel(channel).standalone;
        EXPECT_EQ(ch.starts, 1u) << channel;
        EXPECT_GE(ch.resultReads, 3u) << channel;
    }
    EXPECT_EQ(emulator_->Channel(5).standalone.starts, 0u);
}

TEST_F(GangCommandLine, ChannelFailingVerifyGives7AndItsOwnLine) {
    Start(uint64_t{1} << 4);
    const auto run = Run("/I /Cgang.cfg sample.hex /G2 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"),
              "7\nChannel1=0\nChannel2=0\nChannel3=0\nChannel4=0\nChannel5=7\nChannel7=0\nChannel8=0\n");

    const struct {
        const char* line;
        int exitStatus;
        const char* channelFile;
    } queries[] = {
        {"/N5 /G", 7, "7"},
        {"/N2 /G", 0, "0"},
        {"/N6 /G", -1, nullptr},  // the absent channel has no line
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.line);
        const auto query = Run(q.line);
        EXPECT_EQ(static_cast<int8_t>(query.exitStatus), q.exitStatus) << query.err;
        if (q.channelFile != nullptr) {
            EXPECT_EQ(dir_.Read("ch_i.res").rfind(q.channelFile, 0), 0u) << dir_.Read("ch_i.res");
        }
    }
}

}  // namespace
