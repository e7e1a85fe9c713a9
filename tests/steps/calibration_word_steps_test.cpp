// The calibration word of a part that keeps one in program memory, through the
// program-memory steps against the emulated target: programming puts back the
// word read from the chip whatever the image holds there, and the compare
// passes it unless programming changed it. And the code-protection test of
// the configuration word against the fuse sets of the built-in database.
#include <gtest/gtest.h>

#include <vector>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "emulator_fixture.h"
#include "engine/selection.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/general_steps.h"
#include "steps/midrange_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace steps_test {
namespace {

constexpr uint32_t kPic12F629 = 214;
constexpr uint32_t kPic12F529T48A = 210;
constexpr uint32_t kCalibration = 0x3FF;  // the PIC12F629's last program word

class CalibrationWordStepsTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
        ASSERT_NO_FATAL_FAILURE(UseDevice(kPic12F629, "PIC12F629", 32));
        kiv::GeneralSteps().ranges.pm = {0, kCalibration};
        factory_ = TargetWord(kCalibration);
        ASSERT_EQ(factory_ >> 8, 0x34);
    }

    // Runs a step until it is done (or the link fails).
    void Run(uint16_t code) { RunSteps(code, 5000); }

    uint16_t TargetWord(uint32_t index) {
        uint16_t v = 0;
        EXPECT_TRUE(emu_->Peek(kivemu::Memory::Program, index, &v));
        return v;
    }

    void SetImageWord(uint32_t index, uint16_t value) {
        auto& pm = kiv::Images().pm;
        pm[2 * index] = static_cast<uint8_t>(value);
        pm[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    }

    uint32_t PmErrorsOf(uint16_t compareModeStep) {
        kiv::RunStep(compareModeStep);
        kiv::ClearErrorCounters();
        Run(146);
        return kiv::Errors().pmErrors;
    }

    uint16_t factory_ = 0;
};

TEST_F(CalibrationWordStepsTest, FullRangeProgramWritesBackTheWordReadFromTheChipNotTheImage) {
    // Blank in the image, and a word of the caller's own: the chip's wins both times.
    for (const uint16_t imageWord : {uint16_t{0x3FFF}, uint16_t{0x3480}}) {
        SetImageWord(kCalibration, imageWord);
        Run(52);
        Run(43);  // the emulator blanks the word on a bulk erase
        Run(145);
        EXPECT_EQ(TargetWord(kCalibration), factory_) << std::hex << imageWord;
        EXPECT_EQ(PmErrorsOf(7), 0u) << "verify within the run";
    }
    // The image is left as the caller gave it.
    const auto& pm = kiv::Images().pm;
    EXPECT_EQ(pm[2 * kCalibration] | pm[2 * kCalibration + 1] << 8, 0x3480);
}

TEST_F(CalibrationWordStepsTest, VerifyCountsACalibrationWordThatProgrammingChanged) {
    Run(52);
    Run(145);
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, kCalibration, 0x3455));
    EXPECT_EQ(PmErrorsOf(7), 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], kCalibration);
}

TEST_F(CalibrationWordStepsTest, WithoutAWordReadInTheRunTheCompareLeavesTheCalibrationWordOut) {
    kiv::MidrangeSteps().calibKept = false;
    EXPECT_EQ(PmErrorsOf(6), 0u) << "blank check of a fresh part";
    EXPECT_EQ(PmErrorsOf(7), 0u) << "verify against the blank image";
    // Any other word still counts.
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, 0x3FE, 0x0000));
    EXPECT_EQ(PmErrorsOf(6), 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], 0x3FEu);
}

TEST_F(CalibrationWordStepsTest, ReadOnlyStoresTheChipsCalibrationWordInTheImage) {
    kiv::RunStep(8);
    Run(146);
    Run(147);
    const auto& pm = kiv::Images().pm;
    EXPECT_EQ(pm[2 * kCalibration] | pm[2 * kCalibration + 1] << 8, factory_);
}

TEST_F(CalibrationWordStepsTest, OnlyThePreservedAddressesAreCalibrationWords) {
    kiv::DeviceRecord& d = kiv::CurrentDevice();
    EXPECT_EQ(kiv::CalibrationWordAt(kCalibration), 1);
    EXPECT_EQ(kiv::CalibrationWordAt(kCalibration - 1), 0);
    d.PmPresOffset2 = 2;
    EXPECT_EQ(kiv::CalibrationWordAt(kCalibration + 2), 2);
    d.SpacePreserve = 0x10;  // band-gap bits only
    EXPECT_EQ(kiv::CalibrationWordAt(kCalibration), 0);
}

// The code-protection fuse of the generated database lists its protected
// setting first ("ON" before "OFF", "ENABLE" before "DISABLE"): only a word
// off the unprotected setting is protected.
TEST_F(CalibrationWordStepsTest, CodeProtectionIsADifferenceFromTheUnprotectedSetting) {
    struct Case {
        uint32_t device;
        uint16_t word0;
        int expected;
    };
    const Case cases[] = {
        {kPic12F629, 0x31C4, 0},      // CP "OFF" (bit 7 set)
        {kPic12F629, 0x3144, 1},      // CP "ON"
        {kPic12F529T48A, 0x0DFF, 0},  // "DISABLE": every CP bit set
        {kPic12F529T48A, 0x0D7F, 1},  // one CP bit clear: not the unprotected setting
        {kPic12F529T48A, 0x097F, 1},  // "ENABLE"
    };
    for (const Case& c : cases) {
        ASSERT_EQ(kiv::ApplyDevice(c.device, 0), 0);
        kiv::SetConfigWord(0, c.word0);
        EXPECT_EQ(kiv::IsCodeProtected(), c.expected) << c.device << " " << std::hex << c.word0;
    }
}

TEST_F(CalibrationWordStepsTest, CodeProtectionStepAgreesWithTheConfigurationWordTest) {
    for (const uint16_t word : {uint16_t{0x21C4}, uint16_t{0x2144}}) {
        ASSERT_TRUE(emu_->Poke(kivemu::Memory::Config, 0, word));
        Run(39);
        Run(10);
        kiv::SetConfigWord(0, word);
        EXPECT_EQ(kiv::StepHelpers().codeProtected, kiv::IsCodeProtected()) << std::hex << word;
        EXPECT_EQ(kiv::ConditionFlag(), (word & 0x80) ? 0 : 1) << std::hex << word;
    }
}

}  // namespace
}  // namespace steps_test
