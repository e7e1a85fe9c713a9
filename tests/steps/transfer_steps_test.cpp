// The byte-range transfer steps against the emulated programmer: an
// environment sent into the programmer's own flash in blocks of 128 bytes,
// read back and compared; a serial-flash device programmed, verified, read
// and blank-checked; the status texts and the channel names they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "emulator_fixture.h"
#include "engine/selection.h"
#include "files/environment_image.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/channel_names.h"
#include "steps/general_steps.h"
#include "steps/step_dispatcher.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "steps/transfer_steps.h"

namespace steps_test {
namespace {

constexpr uint32_t kInt45Db081x32K = 1167;  // INT_AT45DB081_32K

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

// A checked environment image of about `pmBytes` + 3 KB.
std::vector<uint8_t> EnvironmentImageOf(size_t pmBytes) {
    kiv::EnvironmentSources s;
    s.device.PmSize = static_cast<uint32_t>(pmBytes);
    std::snprintf(s.device.Name, sizeof s.device.Name, "%s", "PIC16F84A");
    s.pm = Pattern(pmBytes, 5);
    s.envName = "test.env";
    return kiv::CreateEnvImage(s);
}

class TransferStepsTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
    }

    // A serial-flash device selected in the library; the emulator's target
    // is `emulated` (the programmer's own flash unless it is one itself).
    void UseSerialFlash(const char* emulated) {
        UseDevice(kInt45Db081x32K, emulated, 128);
        kiv::GeneralSteps().ranges.pm = {0, kiv::CurrentDevice().PmSize - 1};
        // Programming mode: the target options tell the programmer the words
        // go to a serial flash in bytes.
        Run(32);
        emu_->ClearLog();
    }

    std::vector<uint16_t> Run(uint16_t code) { return RunSteps(code, 100000); }

    void SetEnvironment(std::vector<uint8_t> image, uint32_t slot = 0) {
        kiv::EnvironmentRequest& env = kiv::Run().params.environment;
        env.image = std::move(image);
        env.base = kiv::EnvironmentBase(slot);
    }

    // The payload lengths of the write frames (command 2) in order.
    std::vector<int> WriteLengths() const {
        std::vector<int> lengths;
        for (const Bytes& f : FramesToProgrammer())
            if (f.size() > 2 && f[2] == 2) lengths.push_back(f[0] - 2);
        return lengths;
    }
};

TEST_F(TransferStepsTest, AThousandByteEnvironmentGoesAsSevenBlocksOf128AndOneOf104) {
    UseSerialFlash("PIC16F877A");
    SetEnvironment(Pattern(1000, 1), 1);
    Run(89);
    EXPECT_EQ(WriteLengths(), (std::vector<int>{128, 128, 128, 128, 128, 128, 128, 104}));
    const std::vector<int> commands = CommandsToProgrammer();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), 1);  // the start address first
    EXPECT_STREQ(kiv::StatusLine1(), "Transfering , environment number 1, 1000 bytes");
    EXPECT_EQ(kiv::GeneralSteps().environmentTransferred, 1);
    // It landed in the second environment's place of the programmer's flash.
    kivemu::TargetMemory target = emu_->TargetMemoryOf();
    EXPECT_EQ(target.wordsWritten, 0u);  // the target itself saw nothing
}

TEST_F(TransferStepsTest, TheEnvironmentInTheProgrammersFlashEqualsTheFileAndPassesItsChecks) {
    UseSerialFlash("PIC16F877A");
    const std::vector<uint8_t> image = EnvironmentImageOf(2048);
    SetEnvironment(image, 0);
    Run(89);
    EXPECT_EQ(emu_->StoredEnvironment(0), image);
    const kivemu::EnvironmentCheck good = emu_->CheckEnvironment(0);
    EXPECT_EQ(good.state, 3);
    EXPECT_EQ(good.result, 0);
    EXPECT_EQ(emu_->CheckEnvironment(1).result, 33);  // nothing stored there

    // Read back and compared: no errors.
    kiv::ClearErrorCounters();
    Run(90);
    Run(92);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::EnvironmentTransfer().readBack, image);
    EXPECT_STREQ(kiv::StatusLine1(), ("Verifying environment , " + std::to_string(image.size()) + " bytes").c_str());

    // One stored byte changed: the programmer's check finds a checksum
    // error, and the PC's read-back finds the byte.
    ASSERT_TRUE(emu_->CorruptFlashByte(1500, 0x10));
    EXPECT_EQ(emu_->CheckEnvironment(0).state, 2);
    EXPECT_EQ(emu_->CheckEnvironment(0).result, 37);
    kiv::ClearErrorCounters();
    Run(90);
    Run(92);
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], 1500u);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
}

TEST_F(TransferStepsTest, TheProgrammerRefusesAnEnvironmentOfAnotherDatabase) {
    UseSerialFlash("PIC16F877A");
    std::vector<uint8_t> image = EnvironmentImageOf(1024);
    image[kiv::kEnvDeviceBlock] = 2;
    image[kiv::kEnvOffChecksum] = 0;
    image[kiv::kEnvOffChecksum + 1] = 0;
    const uint16_t sum = kiv::EnvChecksum(image);
    image[kiv::kEnvOffChecksum] = static_cast<uint8_t>(sum);
    image[kiv::kEnvOffChecksum + 1] = static_cast<uint8_t>(sum >> 8);
    SetEnvironment(image, 0);
    Run(89);
    EXPECT_EQ(emu_->CheckEnvironment(0).result, 35);
}

TEST_F(TransferStepsTest, TheStatusLineNamesWhereTheEnvironmentGoes) {
    struct Case {
        uint32_t dontSwitch;
        uint16_t environment;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "Transfering , environment number 1, 300 bytes"},
        {0, 4, "Transfering , environment number 5, 300 bytes"},
        {1, 4, "Transfering , env. number set by hardware, 300 bytes"},
    };
    UseSerialFlash("PIC16F877A");
    for (const Case& c : cases) {
        kiv::LiveSettings().DontSwitchEnvByPc = c.dontSwitch;
        kiv::LiveSettings().Environment = c.environment;
        SetEnvironment(Pattern(300, 2));
        Run(89);
        EXPECT_STREQ(kiv::StatusLine1(), c.line);
    }
    kiv::Run().params.environment.secure = true;
    Run(89);
    EXPECT_STREQ(kiv::StatusLine1(), "Transfering secure environment ");
}

TEST_F(TransferStepsTest, GangChannelsAreNamedByBoxAndPlace) {
    EXPECT_STREQ(kiv::ChannelNameOf(5), "channel 6 (box 2.2)");
    EXPECT_STREQ(kiv::ChannelNameOf(0), "channel 1 (box 1.1)");
    EXPECT_STREQ(kiv::ChannelNameOf(63), "channel 64 (box 16.4)");
    for (uint32_t type : {2u, 3u}) {
        kiv::LiveSettings().ProgrammerType = type;
        kiv::CurrentChannel() = 5;
        EXPECT_STREQ(kiv::GetChannelName(), "channel 6 (box 2.2)") << type;
    }
    kiv::LiveSettings().ProgrammerType = 1;
    EXPECT_STREQ(kiv::GetChannelName(), "");
}

TEST_F(TransferStepsTest, ASerialFlashDeviceIsProgrammedVerifiedReadAndBlankChecked) {
    UseSerialFlash("INT_AT45DB081_32K");
    std::vector<uint8_t>& pm = kiv::Images().pm;
    ASSERT_EQ(pm.size(), 0x8000u);
    kiv::GeneralSteps().ranges.pm = {0, 0x8000 - 1};

    // Blank at first.
    kiv::ClearErrorCounters();
    Run(166);
    Run(168);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
    EXPECT_EQ(kiv::ConditionFlag(), 0);

    const std::vector<uint8_t> image = Pattern(pm.size(), 9);
    pm = image;
    kiv::PublishDeviceBuffers(kiv::Images());
    Run(165);
    const std::map<uint32_t, uint8_t> stored = emu_->DumpImage();
    ASSERT_EQ(stored.size(), image.size() - static_cast<size_t>(std::count(image.begin(), image.end(), 0xFF)));
    for (const auto& [address, byte] : stored) ASSERT_EQ(byte, image[address]) << address;

    // Verify passes; the blank check now finds every non-blank byte.
    kiv::ClearErrorCounters();
    Run(166);
    Run(169);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
    Run(168);
    EXPECT_GT(kiv::Errors().pmErrors, 0u);
    EXPECT_EQ(kiv::ConditionFlag(), 1);

    // One byte changed in the part: the compare names it.
    kiv::ClearErrorCounters();
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, 0x1234, static_cast<uint16_t>(image[0x1234] ^ 0x01)));
    Run(166);
    Run(169);
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], 0x1234u);

    // Read: the read-back becomes the image.
    std::fill(pm.begin(), pm.end(), uint8_t{0});
    Run(166);
    Run(167);
    std::vector<uint8_t> expected = image;
    expected[0x1234] ^= 0x01;
    EXPECT_EQ(pm, expected);
}

TEST_F(TransferStepsTest, CompareCountsEveryDifferenceAndListsTheFirstTwenty) {
    std::vector<uint8_t> a = Pattern(200, 3), b = a;
    for (uint32_t i = 0; i < 25; ++i) b[i * 7] ^= 0xFF;
    kiv::ClearErrorCounters();
    kiv::StepCompareRange(0, 199, a, b);
    EXPECT_EQ(kiv::Errors().pmErrors, 25u);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(kiv::Errors().pmList[i], i * 7);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    // A range past one buffer's end counts the missing bytes as differences.
    kiv::ClearErrorCounters();
    kiv::StepCompareRange(190, 209, a, a);
    EXPECT_EQ(kiv::Errors().pmErrors, 10u);
}

}  // namespace
}  // namespace steps_test
