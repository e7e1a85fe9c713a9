// The result and setting steps: the result texts, the gang channel walk and
// the key request's refusal of old firmware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/callbacks.h"
#include "device/current_device.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/encoder_steps.h"
#include "steps/result_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "ui/message_box.h"
#include "run_context_support.h"

namespace steps_test {
namespace {

// Every piece of step state a test touches is reset here, so no test depends on the order tests
// run in. Taking the last error text discards any text left by an earlier test.
class ResultStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::ResetLiveSettings();
        kiv_test::PointRunAtLiveState();
        kiv::StepHelpers() = kiv::StepHelperState{};
        kiv::ResultSteps() = kiv::ResultStepState{};
        kiv::State().lastResult = 0;
        kiv::Run().quiet = false;
        kiv::StepSubState() = 0;
        kiv::TakeLastErrorText();
    }
    // Restores quiet mode so a test that fails half-way cannot leave later tests in quiet mode.
    void TearDown() override { kiv::Run().quiet = false; }
};

// Step 27 sums the area counters for its headline: 2 + 1 = 3 cells. With all counters cleared it
// reports the device blank instead.
TEST_F(ResultStepsTest, BlankCheckTextCountsEveryArea) {
    auto& e = kiv::Errors();
    e.pmErrors = 2;
    e.cwErrors = 1;
    EXPECT_EQ(kiv::RunStep(27), kiv::kStepDone);
    EXPECT_STREQ(kiv::TakeLastErrorText(),
                 "3 cell(s) are not blank:\nPM-2,  ID-0,  DM-0,  CW-1,  CRC/PAR-0");
    kiv::ClearErrorCounters();
    kiv::RunStep(27);
    EXPECT_STREQ(kiv::TakeLastErrorText(), "Device is blank");
}

// Total is 1 + 4 + 2 + 3 = 10. The verify text lists CW before DM, while the blank-check text
// lists DM before CW. A verify with errors leaves resultReported at 0.
TEST_F(ResultStepsTest, VerifyTextPutsConfigurationBeforeDataMemory) {
    auto& e = kiv::Errors();
    e.pmErrors = 1;
    e.dmErrors = 4;
    e.cwErrors = 2;
    e.parityErrors = 3;
    kiv::RunStep(28);
    EXPECT_STREQ(kiv::TakeLastErrorText(),
                 "Verification error (10 errors):\nPM-1,  ID-0,  CW-2,  DM-4,  CRC/PAR-3");
    EXPECT_EQ(kiv::ResultSteps().resultReported, 0);
}

// With no errors step 28 sets resultReported whether or not the run is quiet. In quiet mode it
// leaves the previous error text untouched instead of writing "Success".
TEST_F(ResultStepsTest, VerifyWithoutErrorsSaysSuccessUnlessQuietAndIsReportedEitherWay) {
    kiv::RunStep(28);
    EXPECT_STREQ(kiv::TakeLastErrorText(), "Success");
    EXPECT_EQ(kiv::ResultSteps().resultReported, 1);

    // resultReported is cleared by hand so the second run can be seen setting it again.
    kiv::ResultSteps().resultReported = 0;
    kiv::SetLastErrorText("left alone");
    kiv::Run().quiet = true;  // as a run started in quiet mode has it
    kiv::RunStep(28);
    EXPECT_STREQ(kiv::TakeLastErrorText(), "left alone");
    EXPECT_EQ(kiv::ResultSteps().resultReported, 1);
}

// Step 94 starts the channel walk and each step 95 moves to the next channel. The channel is
// recorded before each move until the step raises the condition flag. The guard of 70 ends the
// loop if the flag never comes.
std::vector<int32_t> Walk() {
    std::vector<int32_t> channels;
    kiv::RunStep(94);
    for (int guard = 0; guard < 70; ++guard) {
        channels.push_back(kiv::CurrentChannel());
        kiv::RunStep(95);
        if (kiv::ConditionFlag() == 1) break;
    }
    return channels;
}

// Each box covers four channels, channel = box * 4 + bit. Box 0's map 0x5 sets bits 0 and 2
// (channels 0, 2), and box 1's map 0x8 sets bit 3 (1 * 4 + 3 = 7). After the walk the current
// channel reads 1.
TEST_F(ResultStepsTest, GangWalkVisitsTheSetChannelsOfEachBoxInOrder) {
    KivSettings& s = kiv::LiveSettings();
    s.ProgrammerType = 2;
    s.NumberOfGangBoxes = 2;
    for (int i = 0; i < 16; ++i) s.GangMapBox[i] = 0;
    s.GangMapBox[0] = 0x5;
    s.GangMapBox[1] = 0x8;
    EXPECT_EQ(Walk(), (std::vector<int32_t>{0, 2, 7}));
    EXPECT_EQ(kiv::CurrentChannel(), 1);
}

// With no bit set in any box the walk still visits channel 0 once, rather than visiting nothing.
TEST_F(ResultStepsTest, GangWithoutChannelsWalksChannelZeroOnce) {
    KivSettings& s = kiv::LiveSettings();
    s.ProgrammerType = 2;
    s.NumberOfGangBoxes = 3;
    for (int i = 0; i < 16; ++i) s.GangMapBox[i] = 0;
    EXPECT_EQ(Walk(), (std::vector<int32_t>{0}));
}

// Types 0, 1 and 4 always walk channel 0. Type 3 walks the configured GangChannelInSingleType,
// here 9.
TEST_F(ResultStepsTest, SingleChannelKindsWalkTheirOneChannel) {
    struct Case {
        uint32_t type, configured;
        int32_t channel;
    } cases[] = {{0, 9, 0}, {1, 9, 0}, {3, 9, 9}, {4, 9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        kiv::LiveSettings().ProgrammerType = c.type;
        kiv::LiveSettings().GangChannelInSingleType = c.configured;
        EXPECT_EQ(Walk(), (std::vector<int32_t>{c.channel}));
    }
}

// A firmware major of 2 makes step 68 finish at once with result 13 and the condition flag set.
// framesSent is unchanged, so nothing reached the link.
TEST_F(ResultStepsTest, KeyGenerationOnFirmwareTwoFailsBeforeAnythingIsSent) {
    kiv::LiveProgrammerInfo().firmwareMajor = 2;
    const uint32_t sent = kiv::Link().framesSent;
    EXPECT_EQ(kiv::RunStep(68), kiv::kStepDone);
    EXPECT_EQ(kiv::LastResult(), 13);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(kiv::KeyRequest().subCode, kiv::kKeyCodeFirmwareTooOld);
    EXPECT_EQ(kiv::Link().framesSent, sent);
}

// Each refusal of a key request says why, and sends nothing: a firmware
// below 3 has no key request (for KivGenKey's step 68 and the encoder's 69);
// a key generation other than 0, 1 or 2 (a settings record from a host's
// blob, which the configuration file would have refused) is none the
// programmer knows.
TEST_F(ResultStepsTest, EachRefusedKeyRequestSaysWhyAndSendsNothing) {
    struct Case {
        const char* name;
        int step;
        uint8_t firmwareMajor, firmwareMinor;
        uint32_t mode;
        const char* text;
    };
    const Case cases[] = {
        {"KivGenKey on firmware 2.7", 68, 2, 7, 0,
         "Firmware version should be 3.0 or greater:\nthe programmer has firmware 2.7, which makes no keys"},
        {"an encoder on firmware 2.7", 69, 2, 7, 0,
         "Firmware version should be 3.0 or greater:\nthe programmer has firmware 2.7, which makes no keys"},
        {"an encoder with key generation 3", 69, 10, 12, 3,
         "Key generation error:\nKeyGenerationAlgorithm = 3 is none of 0 (normal), 1 (secure), 2 (simple)"},
        {"an encoder with key generation 7", 69, 10, 12, 7,
         "Key generation error:\nKeyGenerationAlgorithm = 7 is none of 0 (normal), 1 (secure), 2 (simple)"},
    };
    // Result and sub-state are reset per case because the case before leaves result 13 behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kiv::State().lastResult = 0;
        kiv::StepSubState() = 0;
        kiv::LiveProgrammerInfo().firmwareMajor = c.firmwareMajor;
        kiv::LiveProgrammerInfo().firmwareMinor = c.firmwareMinor;
        kiv::LiveSettings().KeyGenerationAlgorithm = c.mode;
        const uint32_t sent = kiv::Link().framesSent;
        EXPECT_EQ(kiv::RunStep(c.step), kiv::kStepDone);
        EXPECT_EQ(kiv::LastResult(), 13);
        EXPECT_EQ(kiv::ConditionFlag(), 1);
        EXPECT_EQ(std::string(kiv::TakeLastErrorText()), c.text);
        EXPECT_EQ(kiv::Link().framesSent, sent);
    }
}

// Step 97 enters address-assignment mode. Step 98 then takes four calls, raising the condition
// flag only on the fourth.
TEST_F(ResultStepsTest, BoxAddressAssignmentMovesTheConfiguredChannelToTheNewBox) {
    kiv::LiveSettings().GangChannelInSingleType = 6;
    kiv::Run().params.newBoxNumber = 3;
    kiv::RunStep(97);
    EXPECT_EQ(kiv::Sequencer().gangAddressAssignment, 1);
    for (int i = 0; i < 3; ++i) {
        kiv::RunStep(98);
        EXPECT_EQ(kiv::ConditionFlag(), 0);
    }
    kiv::RunStep(98);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    // The run hands the new channel back; the export puts it in the settings.
    EXPECT_TRUE(kiv::Run().results.gangChannelAssigned);
    // The configured channel 6 is position 2 of its box (6 = 1 * 4 + 2), so on new box 3 it
    // becomes 3 * 4 + 2 = 14.
    EXPECT_EQ(kiv::Run().results.gangChannelInSingleType, 3u * 4 + 2);
    const uint32_t configured = kiv::LiveSettings().GangChannelInSingleType;
    EXPECT_EQ(configured, 6u);
    // The mode flag is cleared so later tests do not run in address-assignment mode.
    kiv::Sequencer().gangAddressAssignment = 0;
}

int32_t g_answer = 0;
std::string g_asked;
int32_t Answer(const char* text, const char*, uint32_t) {
    g_asked = text;
    return g_answer;
}

// Each question step takes three calls. The first shows its status line and clears the condition
// flag, the second suspends the watchdog, and the third asks. Answer kiv::IDYES sets the flag.
// Answer 7 leaves it at 0 and adds kStepResumeWatchdog to the done bits.
TEST_F(ResultStepsTest, QuestionsShowTheirStatusSuspendTheWatchdogAndFollowTheAnswer) {
    struct Case {
        uint16_t code;
        int32_t answer;
        const char* status;
        const char* question;
        uint16_t last;
        uint8_t condition;
    } cases[] = {
        {14, kiv::IDYES, "Testing configuration word...", "Device is probably not connected. Continue?", kiv::kStepDone, 1},
        {16, kiv::IDYES, "Blank check ...", "Device is not blank. Continue ?", kiv::kStepDone, 1},
        {16, 7, "Blank check ...", "Device is not blank. Continue ?", kiv::kStepDone | kiv::kStepResumeWatchdog, 0},
        {15, kiv::IDYES, "Device is code-protected", "Device is probably not connected. Continue anyway?",
         kiv::kStepDone, 1},
    };
    // Step 15 asks its question only when the device's Mode84 is 1. The run is pointed at the live
    // state again after the device record is changed.
    kiv::CurrentDevice().Mode84 = 1;
    kiv_test::PointRunAtLiveState();
    kiv::Callbacks().messageBox = Answer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        g_answer = c.answer;
        kiv::StepSubState() = 0;
        kiv::ConditionFlag() = 1;
        EXPECT_EQ(kiv::RunStep(c.code), kiv::kStepLinesShow);
        EXPECT_EQ(kiv::ConditionFlag(), 0);
        EXPECT_STREQ(kiv::StatusLine1(), c.status);
        EXPECT_EQ(kiv::RunStep(c.code), kiv::kStepSuspendWatchdog);
        EXPECT_EQ(kiv::RunStep(c.code), c.last);
        EXPECT_EQ(g_asked, c.question);
        EXPECT_EQ(kiv::ConditionFlag(), c.condition);
    }
    kiv::Callbacks().messageBox = nullptr;
}

// With Mode84 at 0, step 15 finishes on its first call without showing a status or asking. It
// leaves the condition flag at 0.
TEST_F(ResultStepsTest, CodeProtectedQuestionIsSkippedForPartsThatAreNotErasedElectrically) {
    kiv::CurrentDevice().Mode84 = 0;
    kiv::StepSubState() = 0;
    kiv::ConditionFlag() = 1;
    EXPECT_EQ(kiv::RunStep(15), kiv::kStepDone);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
}

}  // namespace
}  // namespace steps_test
