// The dispatcher's map and the general steps that need no programmer: the
// device-support checks in their order, the condition tests, the range loops,
// the serial-EEPROM index check and the area-range modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "steps/general_steps.h"
#include "steps/step_dispatcher.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "run_context_support.h"

namespace {

// Runs steps with no programmer attached: SetUp resets each piece of shared step, link and helper
// state and points the run at this fixture's own settings_ and device_; TearDown points it back at
// the live state so later tests find the globals as they expect.
class GeneralStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::Link() = kiv::LinkState{};
        kiv::Sequencer().subState = 0;
        kiv::Sequencer().condition = 0;
        kiv::GeneralSteps() = kiv::GeneralStepState{};
        kiv::StepHelpers() = kiv::StepHelperState{};
        kiv::LiveProgrammerInfo() = kiv::ProgrammerInfo{};
        // Zeroes the whole device record, so every device field a step reads starts at 0.
        std::memset(&device_, 0, sizeof device_);
        kiv_test::PointRunAt(settings_, device_);
        kiv::State().lastResult = 0;
        // Drains any error text left over from an earlier test.
        kiv::TakeLastErrorText();
    }
    void TearDown() override { kiv_test::PointRunAtLiveState(); }

    kiv::ProgrammerInfo& Info() { return kiv::LiveProgrammerInfo(); }

    KivSettings settings_{};
    kiv::DeviceRecord device_{};
};

TEST_F(GeneralStepsTest, DeviceSupportStopsAtTheFirstFailingTestInItsOrder) {
    // Each case sets just the fields one check reads and keeps the rest passing, so the first
    // failing check in the step's order decides the result. For example, "mismatch first" also has
    // invalid firmware and a low version, yet gives 32, and a first-generation programmer gives 30
    // although its version is below FirmMin.
    struct Case {
        const char* what;
        uint32_t selectedType;
        uint8_t detectedType, second, invalid;
        uint16_t version;
        uint32_t firmMin, firmKiv2Min, subReq;
        uint8_t option;
        uint32_t dsPic, dspType;
        uint16_t prefs;
        int result;
    } cases[] = {
        {"all good", 1, 1, 1, 0, 0x0B00, 0x0300, 0x0A00, 0, 0, 0, 0, 0, 0},
        {"gang as one channel is no mismatch", 3, 2, 1, 0, 0x0B00, 0, 0, 0, 0, 0, 0, 0, 0},
        {"mismatch first", 1, 2, 1, 1, 0x0100, 0x0A00, 0, 0, 0, 0, 0, 0, 32},
        {"invalid firmware", 1, 1, 1, 1, 0x0B00, 0, 0, 0, 0, 0, 0, 0, 23},
        {"first generation before any version test", 0, 0, 0, 0, 0x0100, 0x0A00, 0, 0, 0, 0, 0, 0, 30},
        {"below the second-generation minimum", 1, 1, 1, 0, 0x0A05, 0, 0x0A06, 0, 0, 0, 0, 0, 26},
        {"below the general minimum", 0, 0, 0, 0, 0x0300, 0x0301, 0, 0, 0, 0, 0, 0, 26},
        {"expansion board missing", 1, 1, 1, 0, 0x0B00, 0, 0, 1, 0, 0, 0, 0, 27},
        {"expansion board present", 1, 1, 1, 0, 0x0B00, 0, 0, 1, 1, 0, 0, 0, 0},
        {"row erase on old firmware", 1, 1, 1, 0, 0x0B0B, 0, 0, 0, 0, 1, 0, 0x40, 54},
        {"row erase on 0x0B0C", 1, 1, 1, 0, 0x0B0C, 0, 0, 0, 0, 1, 0, 0x40, 0},
        {"row erase needs DspType 0", 1, 1, 1, 0, 0x0B0B, 0, 0, 0, 0, 1, 2, 0x40, 0},
    };
    // Condition is 1 exactly when the result stays 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kiv::State().lastResult = 0;
        settings_.ProgrammerType = c.selectedType;
        settings_.Preferences = c.prefs;
        Info().detectedType = c.detectedType;
        Info().secondGeneration = c.second;
        Info().firmwareInvalid = c.invalid;
        Info().versionWord = c.version;
        Info().optionTypeBit1 = c.option;
        device_.FirmMin = c.firmMin;
        device_.FirmKiv2Min = c.firmKiv2Min;
        device_.KivSubReq = c.subReq;
        device_.bDsPic = c.dsPic;
        device_.DspType = c.dspType;
        // Re-pointed after the fields change, so the step reads this case's values.
        kiv_test::PointRunAt(settings_, device_);  // the layout resolved as a selection would
        EXPECT_EQ(kiv::RunStep(22), kiv::kStepDone);
        EXPECT_EQ(kiv::LastResult(), c.result);
        EXPECT_EQ(kiv::ConditionFlag(), c.result == 0 ? 1 : 0);
    }
}

// Step 23 accepts a selected type 3 when type 2 is detected; a selected type 4 fails with
// condition 0 and the same result 32 that step 22 gives for a mismatch.
TEST_F(GeneralStepsTest, ProgrammerMatchAcceptsTypeThreeDetectedAsTwo) {
    settings_.ProgrammerType = 3;
    Info().detectedType = 2;
    kiv::RunStep(23);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    settings_.ProgrammerType = 4;
    kiv::RunStep(23);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::LastResult(), 32);
}

TEST_F(GeneralStepsTest, NoOpsAndLabelsAreDone) {
    // The listed codes and the ends of the 2000–2599 block finish at once with result 0.
    for (uint16_t code : {0, 144, 185, 186, 198, 199, 213, 217, 234, 2000, 2599}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(kiv::RunStep(code), kiv::kStepDone);
        EXPECT_EQ(kiv::LastResult(), 0);
    }
    // Step 5 is done as well, and also reports a user break.
    EXPECT_EQ(kiv::RunStep(5), kiv::kStepDone | kiv::kStepUserBreak);
}

TEST_F(GeneralStepsTest, CodesOutsideTheTableAreNotAllowedNeverSilentlyDone) {
    // The list includes codes just past known ones (237, 1600, 2600) and large values; each
    // returns done plus not-allowed rather than plain done.
    for (uint16_t code : {237, 999, 1600, 1999, 2600, 3000, 9999, 10003, 65535}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(kiv::RunStep(code), kiv::kStepDone | kiv::kStepNotAllowed);
    }
}

TEST_F(GeneralStepsTest, CompareModeStepsAndPreferenceTests) {
    const struct {
        uint16_t code;
        uint8_t mode;
    } modes[] = {{6, 1}, {7, 0}, {8, 2}, {9, 0}};
    for (const auto& m : modes) {
        kiv::RunStep(m.code);
        EXPECT_EQ(kiv::StepHelpers().compareMode, m.mode) << m.code;
    }
    // With these preferences steps 17 and 21 hold; step 18 also needs bNoEepgdCfgs set on the
    // device.
    settings_.Preferences = 0x51;
    kiv::RunStep(17);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    device_.bNoEepgdCfgs = 0;
    kiv::RunStep(18);
    EXPECT_EQ(kiv::ConditionFlag(), 0);  // bulk erase needs the device byte
    device_.bNoEepgdCfgs = 1;
    kiv::RunStep(18);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    kiv::RunStep(21);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
}

// Step 20 sets condition 1 when VddMin equals VddMax or the target powers itself; with 4.5 V and
// 5.5 V from the programmer it gives 0.
TEST_F(GeneralStepsTest, OneVerifyPassWhenLevelsAreEqualOrTheTargetPowersItself) {
    settings_.VddMin = 4.5f;
    settings_.VddMax = 5.5f;
    kiv::RunStep(20);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    settings_.PowerFromTarget = 1;
    kiv::RunStep(20);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    settings_.PowerFromTarget = 0;
    settings_.VddMax = 4.5f;
    kiv::RunStep(20);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
}

// Step 30 sums the error counters into total and sets condition 1 when the sum is not zero; step
// 29 clears the counters, so summing again gives condition 0.
TEST_F(GeneralStepsTest, ErrorStepsClearAndSumTheCounters) {
    kiv::Errors().dmErrors = 2;
    kiv::RunStep(30);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(kiv::Errors().total, 2);
    kiv::RunStep(29);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::Errors().dmErrors, 0);
    kiv::RunStep(30);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
}

TEST_F(GeneralStepsTest, EepromOffsetOutsideTheUserBytesGives24AndSendsNothing) {
    // 64 + 32 = 96 is past the user bytes: both the write (64) and the read (65) fail with result
    // 24 before any frame goes out, so framesSent stays 0.
    kiv::Run().params.eepromOffset = 64;  // index 96
    for (uint16_t code : {64, 65}) {
        kiv::State().lastResult = 0;
        // Reset so each step starts from its first sub-step.
        kiv::StepSubState() = 0;
        EXPECT_EQ(kiv::RunStep(code), kiv::kStepDone);
        EXPECT_EQ(kiv::LastResult(), 24);
    }
    EXPECT_EQ(kiv::Link().framesSent, 0u);
}

// With pmRangeCount 0, step 180 keeps the operation range and the first 181 ends the loop with
// condition 1, leaving 0x10 to 0x20 unchanged.
TEST_F(GeneralStepsTest, RangeLoopWithoutExtraRangesRunsOnceWithTheOperationRange) {
    auto& r = kiv::GeneralSteps().ranges;
    r.pm = {0x10, 0x20};
    kiv::RunStep(180);
    kiv::RunStep(181);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(r.pm.start, 0x10u);
    EXPECT_EQ(r.pm.end, 0x20u);
}

// Step 180 saves pm and loads range 0; each 181 loads the next range with condition 0 while one
// remains; the 181 after the last range restores the saved 0 to 0xFFF and returns condition 1.
TEST_F(GeneralStepsTest, RangeLoopWalksEachDeviceRangeThenRestoresTheOperationRange) {
    auto& r = kiv::GeneralSteps().ranges;
    r.pm = {0, 0xFFF};
    r.pmRangeCount = 3;
    r.pmRanges[0] = {0x100, 0x1FF};
    r.pmRanges[1] = {0x400, 0x4FF};
    r.pmRanges[2] = {0x800, 0x8FF};
    kiv::RunStep(180);
    EXPECT_EQ(r.pm.start, 0x100u);
    for (uint32_t start : {0x400u, 0x800u}) {
        kiv::RunStep(181);
        EXPECT_EQ(kiv::ConditionFlag(), 0);
        EXPECT_EQ(r.pm.start, start);
    }
    kiv::RunStep(181);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(r.pm.start, 0u);
    EXPECT_EQ(r.pm.end, 0xFFFu);
}

TEST_F(GeneralStepsTest, DataRangeLoopEndsAtOnceWithoutDataMemory) {
    auto& r = kiv::GeneralSteps().ranges;
    r.dm = {0, 0x7F};
    r.dmRangeCount = 2;
    r.dmRanges[0] = {0x10, 0x1F};
    // Although two data ranges are recorded, step 209 leaves dm.start at 0 and step 210 ends the
    // loop at once, as the test name says, without data memory.
    kiv::RunStep(209);
    EXPECT_EQ(r.dm.start, 0u);
    kiv::RunStep(210);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
}

TEST_F(GeneralStepsTest, AreaRangeModesFollowTheSecureBufferAndTheSpecialPass) {
    auto& g = kiv::GeneralSteps();
    struct Case {
        uint8_t enabled;
        uint32_t length;
        uint8_t bufferArea, kind, pass, area, mode;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, kiv::kAreaNormal},
        {0, 0, 0, 0, 1, 0, kiv::kAreaSkip},
        {1, 16, 0, 1, 1, 0, kiv::kAreaBufferOnly},
        {1, 16, 0, 2, 1, 0, kiv::kAreaSkip},
        {1, 16, 0, 1, 0, 0, kiv::kAreaNormalOutsideBuffer},
        {1, 0, 0, 1, 0, 0, kiv::kAreaNormal},
        {1, 16, 1, 1, 0, 0, kiv::kAreaNormal},
    };
    for (const auto& c : cases) {
        // The secure buffer is {enabled, length, bufferArea, kind}; step 142 marks the special
        // pass and step 143 the normal one. Area 0 is queried: outside the buffer, or with length
        // 0, it is normal; a special pass skips it unless kind 1 makes it buffer-only; a normal
        // pass with the buffer on area 0 writes normally outside the buffer.
        g.secure = {c.enabled, c.length, c.bufferArea, c.kind};
        kiv::RunStep(c.pass ? 142 : 143);
        EXPECT_EQ(kiv::GetAreaRangeMode(c.area), c.mode);
        // IsAreaSkipped is true only for the skip mode.
        EXPECT_EQ(kiv::IsAreaSkipped(c.area), c.mode == kiv::kAreaSkip);
    }
}

TEST_F(GeneralStepsTest, IndicatorFlagStepsAndConfiguredChannel) {
    // Steps 82 and 84 set the busy and result indicator flags, and steps 83 and 85 clear them.
    kiv::RunStep(82);
    kiv::RunStep(84);
    EXPECT_EQ(kiv::StepHelpers().busyIndicatorFlag, 1);
    EXPECT_EQ(kiv::StepHelpers().resultIndicatorFlag, 1);
    kiv::RunStep(83);
    kiv::RunStep(85);
    EXPECT_EQ(kiv::StepHelpers().busyIndicatorFlag, 0);
    EXPECT_EQ(kiv::StepHelpers().resultIndicatorFlag, 0);
    settings_.ProgrammerType = 3;
    settings_.GangChannelInSingleType = 6;
    // For type 3, step 96 takes the channel from GangChannelInSingleType (6); for type 1 it gives
    // channel 1.
    kiv::RunStep(96);
    EXPECT_EQ(kiv::CurrentChannel(), 6);
    settings_.ProgrammerType = 1;
    kiv::RunStep(96);
    EXPECT_EQ(kiv::CurrentChannel(), 1);
}

}  // namespace
