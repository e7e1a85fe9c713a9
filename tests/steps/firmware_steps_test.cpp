// The firmware steps one by one: their status texts (with the gang channel's
// name), the header stash and its restore after an interrupted run (and the
// header such a run hands back in its results), and the compare of an empty
// range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "emulator_fixture.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/firmware_steps.h"
#include "steps/run_results.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace steps_test {
namespace {

class FirmwareStepsTest : public EmulatorTest {
protected:
    void SelectFirmwareDevice(int number) {
        ASSERT_EQ(KivSelectDevice(number, 0), 0);
        std::vector<uint8_t>& pm = kiv::Device().images.pm;
        for (size_t i = 0; i < pm.size(); ++i) pm[i] = static_cast<uint8_t>(i * 7);
    }
    // Status line 1 after the step's first call.
    std::string FirstStatus(uint16_t code) {
        kiv::StepSubState() = 0;
        kiv::RunStep(code);
        const std::string text = kiv::CurrentStatusLines().line1;
        kiv::StepSubState() = 0;
        return text;
    }
};

TEST_F(FirmwareStepsTest, StatusTextsNameTheVersionAndTheGangChannel) {
    SelectFirmwareDevice(344);
    std::vector<uint8_t>& pm = kiv::Device().images.pm;
    pm[16376] = 14;  // minor
    pm[16378] = 18;  // major
    kiv::LiveProgrammerInfo().bufferSize = 0x40;
    struct Row {
        uint32_t type;
        int channel;
        uint16_t code;
        const char* text;
    };
    const Row rows[] = {
        {3, 5, 79, "Downloading firmware 18.14 channel 6 (box 2.2)"},
        {2, 0, 80, "Verifying firmware channel 1 (box 1.1)"},
        {1, 5, 79, "Downloading firmware 18.14 "},
        {1, 5, 80, "Verifying firmware "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "step " << row.code << ", type " << row.type);
        kiv::LiveSettings().ProgrammerType = row.type;
        kiv::CurrentChannel() = row.channel;
        EXPECT_EQ(FirstStatus(row.code), row.text);
    }
    SelectFirmwareDevice(250);
    kiv::Device().images.pm[76] = 7;
    kiv::Device().images.pm[78] = 4;
    EXPECT_EQ(FirstStatus(73), "Downloading firmware 4.7");
    EXPECT_EQ(FirstStatus(77), "Verifying firmware");
}

TEST_F(FirmwareStepsTest, TheStashedHeaderComesBackAfterARunThatStoppedInBetween) {
    SelectFirmwareDevice(250);
    const std::vector<uint8_t> before = kiv::Device().images.pm;
    EXPECT_EQ(kiv::RunStep(74), kiv::kStepDone);
    const std::vector<uint8_t>& pm = kiv::Device().images.pm;
    for (uint32_t a = 64; a < 80; ++a) EXPECT_EQ(pm[a], a % 2 == 0 ? 0 : before[a]) << a;
    EXPECT_EQ(pm[80], before[80]);
    kiv::RestoreStashedFirmwareHeader();
    EXPECT_EQ(pm, before);
    // Restored once: a second restore does not put an old header over a new image.
    kiv::Device().images.pm[64] = 0xEE;
    kiv::RestoreStashedFirmwareHeader();
    EXPECT_EQ(pm[64], 0xEE);
}

// A run that ends between the stash and the restore hands the header back
// in its results, and its compare counts with it: the upgrade reads both
// there once the run is over.
TEST_F(FirmwareStepsTest, ARunCutOffAfterTheStashHandsTheHeaderBackInItsResults) {
    SelectFirmwareDevice(250);
    const std::vector<uint8_t> before = kiv::Device().images.pm;
    EXPECT_EQ(kiv::RunStep(74), kiv::kStepDone);
    kiv::Errors().pmErrors = 3;
    kiv::HandOverRunResults();
    const kiv::OperationResults& results = kiv::Run().results;
    EXPECT_TRUE(results.firmwareHeaderStashed);
    EXPECT_EQ(std::vector<uint8_t>(results.firmwareHeader, results.firmwareHeader + 16),
              std::vector<uint8_t>(before.begin() + 64, before.begin() + 80));
    EXPECT_EQ(results.compare.errors.pmErrors, 3u);

    kiv::StepSubState() = 0;
    EXPECT_EQ(kiv::RunStep(75), kiv::kStepDone);  // the restore: nothing is left to hand back
    kiv::HandOverRunResults();
    EXPECT_FALSE(kiv::Run().results.firmwareHeaderStashed);
    EXPECT_EQ(kiv::Device().images.pm, before);
}

TEST_F(FirmwareStepsTest, AnEmptyRangeComparesWithoutErrors) {
    SelectFirmwareDevice(344);
    kiv::Errors().pmErrors = 5;
    kiv::ConditionFlag() = 1;
    EXPECT_EQ(kiv::StepCompareFirmwareBytes(100, 98), kiv::kStepDone);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
}

}  // namespace
}  // namespace steps_test
