// The environment transfer in a run against the emulated programmer: the
// branch of the transfer script that the environment-transferred flag
// chooses, and the transfer export's file checks, results file and the
// device marks it undoes on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/test_folder.h"
#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "emulator.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "engine_test_util.h"
#include "files/environment_image.h"
#include "frames/command_frames.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "steps/general_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_dispatcher.h"
#include "steps/transfer_steps.h"
#include "run_context_support.h"

namespace {

using engine_test::Load;

constexpr int kPort = 43;  // COM44
constexpr uint32_t kPic16F877A = 392;

class EnvironmentTransferRun : public kivtest::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        engine_test::ResetEngineState();
        kiv::RegisterBuiltinDatabase();
        kiv::State().sleepOnWaiting = 1;
        kiv::State().quietMode = 1;
        kiv::LiveSettings().Com = kPort;
        ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
        kiv::SetLinkByte();
        KivEnableProgressWindow(0);
        ASSERT_EQ(kiv::ApplyDevice(kPic16F877A, 0), 0);
        emu_.ClearLog();
    }
    void TearDown() override {
        KivEnableProgressWindow(1);
        kiv::CloseLinkPort();
        kiv::State().sleepOnWaiting = 0;
        kiv::ReleaseDevice();
        FolderTest::TearDown();
    }

    // The run aimed at the programmer's own flash, as the transfer aims it,
    // for runs the test drives itself.
    void AimAtProgrammersFlash() {
        kiv::PublishDeviceBuffers(kiv::Images());
        kiv_test::PointRunAtLiveState();
        kiv::Run().params.target.programmerFlash = true;
    }

    void SetEnvironment(std::vector<uint8_t> image) {
        kiv::EnvironmentRequest& env = kiv::Run().params.environment;
        env.image = std::move(image);
        env.base = kiv::EnvironmentBase(0);
    }

    std::vector<int> Commands() const { return kivtest::CommandsToProgrammer(emu_); }
    static bool Has(const std::vector<int>& commands, int code) {
        return std::find(commands.begin(), commands.end(), code) != commands.end();
    }

    kivemu::Emulator emu_;
    kivtest::InProcessLine wire_{emu_};
    kivtest::LineClock clock_;
    kiv::ScopedLinkTransport scopedWire_{wire_};
    kiv::ScopedClock scopedClock_{clock_};
};

// The transfer script's part after the transfer: with the flag set the
// portable settings go out at once; without it the environment is read back
// and compared first.
const std::initializer_list<uint16_t> kAfterTransfer = {25, 235, 1003, 93, 1004, 2003, 90, 92, 235, 93, 28, 2004};

TEST_F(EnvironmentTransferRun, AFinishedTransferTakesTheTransferredBranch) {
    AimAtProgrammersFlash();
    std::vector<uint8_t> image(700);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    SetEnvironment(image);
    std::vector<uint16_t> script = {32, 89, 29};
    script.insert(script.end(), kAfterTransfer);
    script.push_back(10000);
    kiv::LoadStepList(script);
    kiv::RunWithProgress("Environment Transfer", false);
    EXPECT_EQ(kiv::LastResult(), 0) << kiv::PeekLastErrorText();
    const std::vector<int> c = Commands();
    EXPECT_TRUE(Has(c, 2));
    EXPECT_TRUE(Has(c, 16));   // the portable settings
    EXPECT_FALSE(Has(c, 3));   // no read-back
    EXPECT_EQ(kiv::GeneralSteps().environmentTransferred, 0);  // step 25 took it
    const std::vector<uint8_t> stored = emu_.StoredEnvironment(0);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 557, stored.begin()));
}

TEST_F(EnvironmentTransferRun, ATransferThatDidNotFinishLeavesTheFlagClearAndTheEnvironmentIsVerified) {
    AimAtProgrammersFlash();
    // An earlier transfer set the flag; this one stops after two blocks.
    kiv::GeneralSteps().environmentTransferred = 1;
    std::vector<uint8_t> image(700, 0x5A);
    SetEnvironment(image);
    kiv::StepSubState() = 0;
    for (int call = 0; call < 3; ++call) {
        kiv::RunStep(89);
        kiv::Link().prefixArmed = false;
    }
    kiv::StepSubState() = 0;
    EXPECT_EQ(kiv::GeneralSteps().environmentTransferred, 0);
    emu_.ClearLog();

    std::vector<uint16_t> script = {32, 29};
    script.insert(script.end(), kAfterTransfer);
    script.push_back(10000);
    kiv::LoadStepList(script);
    kiv::RunWithProgress("Environment Transfer", false);
    const std::vector<int> c = Commands();
    EXPECT_TRUE(Has(c, 3));    // read back
    EXPECT_FALSE(Has(c, 16));  // the compare failed: no portable settings
    EXPECT_GT(kiv::Errors().pmErrors, 0u);  // the bytes that never arrived
}

TEST_F(EnvironmentTransferRun, TheExportRefusesABadFileWritesTheResultsFileAndKeepsTheDevice) {
    std::ofstream("bad.env") << "not an environment";
    EXPECT_EQ(KivTransferEnvironmentToKiv("bad.env"), 40);
    EXPECT_EQ(kiv::LastResult(), 40u);
    std::ifstream results("auto01.res");
    std::string line;
    ASSERT_TRUE(std::getline(results, line));
    EXPECT_EQ(line, "40");
    EXPECT_EQ(Commands(), std::vector<int>{});  // nothing sent

    // A good file goes into the programmer's flash whole, and the device is
    // as it was after the run.
    ASSERT_EQ(KivSaveEnvironment("good.env"), 0);
    const uint32_t shift18 = kiv::CurrentDevice().Shift18;
    const int result = KivTransferEnvironmentToKiv("good.env");
    EXPECT_EQ(result, 0) << kiv::PeekLastErrorText();
    std::ifstream saved("good.env", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> stored = emu_.StoredEnvironment(0);
    ASSERT_GE(stored.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), stored.begin()));
    EXPECT_EQ(kiv::CurrentDevice().bIntAt45, 0u);
    EXPECT_EQ(kiv::CurrentDevice().Shift18, shift18);
    std::ifstream again("auto01.res");
    ASSERT_TRUE(std::getline(again, line));
    EXPECT_EQ(line, std::to_string(result));
    // Its buffers are released.
    EXPECT_TRUE(kiv::Run().params.environment.image.empty());
    EXPECT_TRUE(kiv::EnvironmentTransfer().readBack.empty());
}

}  // namespace
