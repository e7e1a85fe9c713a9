// The general steps against the programmer emulator, one step at a time: what
// goes on the wire and what the steps make of the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator_fixture.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/general_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace steps_test {
namespace {

class GeneralStepsEmulatorTest : public EmulatorTest {};

TEST_F(GeneralStepsEmulatorTest, IdentifyOnASecondGenerationProgrammerSendsTheIndicatorsAfterwards) {
    // Step 82 raises the busy indicator flag before the identify step (31) runs, so the identify
    // is followed here by the indicator frame, command 13.
    kiv::RunStep(82);  // busy display on
    EXPECT_EQ(RunStepToEnd(31), kiv::kStepDone);
    // The second identify, in checksum mode 1, learns whether the memory
    // reads may go in that mode.
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{33, 33, 13}));
    const auto frames = FramesToProgrammer();
    ASSERT_EQ(frames.size(), 3u);
    // Each frame is a length byte, that many bytes, then their 8-bit sum: here 0x01 + 0x21 = 0x22,
    // where 0x21 is 33, the identify command.
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x01, 0x21, 0x22}));
    // The same identify with 0x80 set in the second byte, the bit that marks the checksum-mode-1
    // identify (the gang test checks it too); the sum is still taken the same way: 0x81 + 0x21 =
    // 0xA2.
    EXPECT_EQ(frames[1], (Bytes{0x02, 0x81, 0x21, 0xA2}));
    // The emulator answered the mode-1 identify, so the channel is recorded as answering the plain
    // sum.
    EXPECT_TRUE(kiv::ChannelAnswersPlainSum());
    // Expected indicator frame: length 18, byte 0x01, command 0x0D (13), six bytes of 0x01, zeros,
    // then the sum of bytes 1 to 18 in the last byte: 0x01 + 0x0D + 6 = 0x14.
    Bytes indicators(20, 0x00);
    indicators[0] = 0x12;
    indicators[1] = 0x01;
    indicators[2] = 0x0D;
    for (int i = 3; i < 9; ++i) indicators[i] = 0x01;
    indicators[19] = 0x01 + 0x0D + 6;
    EXPECT_EQ(frames[2], indicators);
    EXPECT_EQ(kiv::LiveProgrammerInfo().present, 1);
    EXPECT_EQ(kiv::LiveProgrammerInfo().secondGeneration, 1);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::IsLinkModeSearchActive(), 0);
}

TEST_F(GeneralStepsEmulatorTest, IdentifyOnAFirstGenerationProgrammerSendsOnlyIdentifyFrames) {
    // Answering both checksum modes, or mode 0 alone: the identify in mode 1
    // goes once either way, and no indicators follow.
    for (const uint8_t modes : {uint8_t{0x3}, uint8_t{0x1}}) {
        // The mask is printed with any failure so the two passes can be told apart.
        SCOPED_TRACE(int{modes});
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv01);
        // A bit mask of the modes the emulator answers: 0x3 answers modes 0 and 1, 0x1 answers
        // mode 0 only.
        options.acceptedChecksumModes = modes;
        StartWith(options);
        // Type 0 matches the first-generation emulator profile; SetLinkByte then recomputes the
        // link byte from the new setting before identifying.
        kiv::LiveSettings().ProgrammerType = 0;
        kiv::SetLinkByte();
        EXPECT_EQ(RunStepToEnd(31), kiv::kStepDone);
        // Exactly two identifies in both passes: the mode-1 identify is not retried when
        // unanswered, and no indicator frame follows on a first-generation programmer.
        EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{33, 33}));
        EXPECT_EQ(kiv::LiveProgrammerInfo().secondGeneration, 0);
        EXPECT_EQ(kiv::LiveProgrammerInfo().present, 1);
        // Only the 0x3 mask answers mode 1, so only that pass records a plain-sum channel.
        EXPECT_EQ(kiv::ChannelAnswersPlainSum(), modes == 0x3);
        EXPECT_EQ(kiv::ConditionFlag(), 0);
    }
}

TEST_F(GeneralStepsEmulatorTest, IdentifyOfASilentProgrammerLeavesItUnidentifiedWithStatusThree) {
    emu_->InjectSilence(-1);
    RunStepToEnd(31);
    EXPECT_EQ(kiv::Link().linkStatus, kiv::kLinkNoAnswer);
    EXPECT_EQ(kiv::LiveProgrammerInfo().present, 0);
    // Identify goes out three times in all before the step settles on kLinkNoAnswer and leaves
    // present at 0.
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{33, 33, 33}));
}

TEST_F(GeneralStepsEmulatorTest, SetUpSendsDeviceFlagsTargetOptionsAndModeParametersInTurn) {
    EXPECT_EQ(RunStepToEnd(32), kiv::kStepDone);
    // The order is fixed: device flags (34), target options (47), then mode parameters (10).
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{34, 47, 10}));
}

TEST_F(GeneralStepsEmulatorTest, ShutDownShowsItsStatusAndSendsCommandEight) {
    EXPECT_EQ(RunStepToEnd(38), kiv::kStepDone);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{8}));
    EXPECT_STREQ(kiv::StatusLine1(), "Shutting down...");
    // Step 50 then sends a frame whose third byte is 1, the byte the inline comment marks as the
    // address.
    EXPECT_EQ(RunStepToEnd(50), kiv::kStepDone);
    EXPECT_EQ(FramesToProgrammer().back()[2], 1);  // address frame
}

TEST_F(GeneralStepsEmulatorTest, CalibrationStepsReadTheSerialBytesFromTheSettingMemory) {
    // Zeroed so the calibration bytes can only come from what the emulator answers.
    kiv::ProgrammerSettingBytes().fill(0);
    RunStepToEnd(62);
    RunStepToEnd(63);
    const uint16_t serial = emu_->GetOptions().serialNumber;
    // The serial is split low byte first: a serial of 0x1234 gives calibration byte 0 = 0x34 and
    // byte 1 = 0x12.
    EXPECT_EQ(kiv::CalibrationByte(0), serial & 0xFF);
    EXPECT_EQ(kiv::CalibrationByte(1), serial >> 8);
    const auto frames = FramesToProgrammer();
    ASSERT_EQ(frames.size(), 2u);
    // Command 0x2C (44) with setting index 0, then index 1; the sums are 0x01 + 0x2C + 0x00 = 0x2D
    // and 0x2E.
    EXPECT_EQ(frames[0], (Bytes{0x03, 0x01, 0x2C, 0x00, 0x2D}));
    EXPECT_EQ(frames[1], (Bytes{0x03, 0x01, 0x2C, 0x01, 0x2E}));
}

TEST_F(GeneralStepsEmulatorTest, SerialEepromByteGoesToSettingIndexOffsetPlus32AndBack) {
    auto& q = kiv::Run().params;
    q.eepromOffset = 5;
    q.eepromValue = 0xA5;
    RunStepToEnd(64);
    // The EEPROM offset maps to setting index offset + 32, so offset 5 lands at index 37.
    EXPECT_EQ(emu_->Channel(1).settings[37], 0xA5);
    // Cleared so the value checked next can only come from the read in step 65.
    kiv::Run().results.eepromValue = 0;
    RunStepToEnd(65);
    EXPECT_EQ(kiv::Run().results.eepromValue, 0xA5);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{43, 44}));
}

TEST_F(GeneralStepsEmulatorTest, LowerVoltageThanBeforeWaitsForTheDischargeAndAHigherOneDoesNot) {
    kiv::LiveSettings().VddMin = 5.0f;
    // Min is set above max, so step 36 (5.0 V) followed by step 37 (3.0 V) is the one drop in the
    // sequence and must wait; 37 back to 36 rises, and 36 again keeps the level, so neither waits.
    kiv::LiveSettings().VddMax = 3.0f;
    struct Case {
        uint16_t code;
        bool pause;
    } cases[] = {{36, false}, {37, true}, {36, false}, {36, false}};
    for (const auto& c : cases) {
        const uint64_t before = clock_->SleptMs();
        EXPECT_EQ(RunStepToEnd(c.code), kiv::kStepDone);
        const uint64_t slept = clock_->SleptMs() - before;
        // The wait is measured on the test clock as the sleep time the step adds.
        if (c.pause) EXPECT_GE(slept, kiv::kDischargePauseMs) << c.code;
        else EXPECT_LT(slept, kiv::kDischargePauseMs) << c.code;
    }
    // Every level change, whether it waits or not, goes out as the same command 35.
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{35, 35, 35, 35}));
}

TEST_F(GeneralStepsEmulatorTest, GangChannelJoinsTheFastLinkAnotherChannelAlreadyUses) {
    StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang));
    kiv::LiveSettings().ProgrammerType = 2;
    // The low three bits hold the speed index, as the 0x07 mask further down reads them.
    kiv::Link().linkModes[2] = 0x40 | 3;  // channel 2 talks at the fast rate
    kiv::CurrentChannel() = 0;
    kiv::LiveProgrammerInfo().versionWord = 0x0A0C;
    EXPECT_EQ(RunStepToEnd(31), kiv::kStepDone);
    // The second identify asks, in checksum mode 1, whether the programmer
    // answers that mode too.
    ASSERT_EQ(CommandsToProgrammer(), (std::vector<int>{33, 33, 22, 33, 13}));
    EXPECT_EQ(FramesToProgrammer()[0][1] & 0x80, 0);
    EXPECT_EQ(FramesToProgrammer()[1][1] & 0x80, 0x80);
    // The speed index sent is the 3 taken from channel 2's link mode, which channel 0 then keeps
    // in its own link mode.
    EXPECT_EQ(FramesToProgrammer()[2][3], 3);  // speed index
    EXPECT_EQ(kiv::Link().linkModes[0] & 0x07, 3);
    // The emulator's last logged frame arrived at the baud rate of mode 3.
    EXPECT_EQ(emu_->Log().back().baud, kiv::LinkModeBaud(3));
}

}  // namespace
}  // namespace steps_test
