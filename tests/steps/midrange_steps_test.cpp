// The memory steps of the word-addressed cores against the emulated target:
// the frames they send, in order, and what the target and the images hold
// afterwards.
#include <gtest/gtest.h>

#include <cstring>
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
#include "steps/steps_state.h"

namespace steps_test {
namespace {

constexpr uint32_t kPic16F877A = 392;
constexpr uint32_t kPic12F629 = 214;

// Every test starts with the built-in database registered, a new steps run begun and the
// PIC16F877A selected. Tests that need the PIC12F629 call UseDevice again.
class MidrangeStepsTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
        kiv::BeginStepsRun();
        UseDevice(kPic16F877A, "PIC16F877A");
    }

    // Passes 32 as the third argument of the base UseDevice for every part used in this file.
    void UseDevice(uint32_t number, const char* emulated) { EmulatorTest::UseDevice(number, emulated, 32); }

    // These write straight into the shared general-steps ranges, so the next memory step that runs
    // uses the range set here.
    void SetPmRange(uint32_t start, uint32_t end) { kiv::GeneralSteps().ranges.pm = {start, end}; }
    void SetDmRange(uint32_t start, uint32_t end) { kiv::GeneralSteps().ranges.dm = {start, end}; }

    // Runs a step until it is done (or the link fails); its StepResults.
    std::vector<uint16_t> Run(uint16_t code) { return RunSteps(code, 5000); }

    // Each image word takes two bytes, low byte first. Word w holds (seed + 7w) masked to 14 bits,
    // so with seed 0x1234, word 0x10 holds 0x1234 + 0x70 = 0x12A4. The loop stops early if the
    // image is shorter than 2*words bytes.
    void FillPm(uint32_t words, uint16_t seed) {
        auto& pm = kiv::Images().pm;
        for (uint32_t w = 0; w < words && 2 * w + 1 < pm.size(); ++w) {
            const uint16_t v = static_cast<uint16_t>((seed + w * 7) & 0x3FFF);
            pm[2 * w] = static_cast<uint8_t>(v);
            pm[2 * w + 1] = static_cast<uint8_t>(v >> 8);
        }
    }

    // A failed peek is recorded as a test failure, and the word then reads as 0.
    uint16_t TargetWord(kivemu::Memory m, uint32_t index) {
        uint16_t v = 0;
        EXPECT_TRUE(emu_->Peek(m, index, &v));
        return v;
    }
};

// A one-word range at 0x10 goes through step 145 as four commands, with the address sent as a byte
// address.
TEST_F(MidrangeStepsTest, OneWordRangeSendsAddressModeOneWriteAndShutdown) {
    SetPmRange(0x10, 0x10);
    FillPm(0x20, 0x1234);
    Run(145);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 10, 2, 8}));
    const auto frames = FramesToProgrammer();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0][3], 0x20);  // byte address of word 0x10
    EXPECT_EQ(frames[2][0], 4);     // two payload bytes
    EXPECT_EQ(TargetWord(kivemu::Memory::Program, 0x10), (0x1234 + 0x10 * 7) & 0x3FFF);
}

TEST_F(MidrangeStepsTest, ProgrammedImageVerifiesAndOneCorruptWordIsCountedAtItsAddress) {
    SetPmRange(0, 0xFF);
    FillPm(0x100, 0x0101);
    Run(145);
    kiv::RunStep(7);  // verify mode
    // The counters are cleared here so that the count covers only the compare that follows, not
    // the verify-mode step.
    kiv::ClearErrorCounters();
    Run(146);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);

    ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 0x42, 0x0004));
    kiv::ClearErrorCounters();
    Run(146);
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    // The list holds the word address 0x42, not the byte address 0x84.
    EXPECT_EQ(kiv::Errors().pmList[0], 0x42u);
}

TEST_F(MidrangeStepsTest, ReadAndStoreBringsTheTargetIntoTheImage) {
    ASSERT_TRUE(emu_->Load(kivemu::Memory::Program, 0, {0x2805, 0x0000, 0x3FFF, 0x1683}));
    SetPmRange(0, 3);
    kiv::RunStep(8);  // read only
    Run(146);
    // Step 146 reads the target and step 147 stores what was read into the image. The image is
    // checked only after both steps have run.
    Run(147);
    const auto& pm = kiv::Images().pm;
    // Word 3 sits at image bytes 6 and 7, low byte first.
    EXPECT_EQ(pm[0] | pm[1] << 8, 0x2805);
    EXPECT_EQ(pm[6] | pm[7] << 8, 0x1683);
}

TEST_F(MidrangeStepsTest, DataMemoryStartingAtZeroSendsNoAdvanceBeforeTheFirstByte) {
    // Both cases write two bytes. From address 0 the sequence is command 1, then a 36/37 pair for
    // each byte. From 0x10 one more 36 comes before the first pair.
    struct Case {
        uint32_t start;
        std::vector<int> commands;
    } cases[] = {
        {0, {1, 36, 37, 36, 37, 8}},
        {0x10, {1, 36, 36, 37, 36, 37, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Clearing the log keeps the first case's frames out of the second case's command list.
        emu_->ClearLog();
        kiv::Images().dm[c.start] = 0x5A;
        kiv::Images().dm[c.start + 1] = 0xA5;
        SetDmRange(c.start, c.start + 1);
        Run(200);
        EXPECT_EQ(CommandsToProgrammer(), c.commands);
        if (c.start != 0) {
            // The third frame is the second 36 of the 0x10 case, and its byte 3 carries the start
            // 0x10.
            EXPECT_EQ(FramesToProgrammer()[2][3], 0x10);
        }
        EXPECT_EQ(TargetWord(kivemu::Memory::Data, c.start), 0x5A);
        EXPECT_EQ(TargetWord(kivemu::Memory::Data, c.start + 1), 0xA5);
    }
}

TEST_F(MidrangeStepsTest, DataMemoryReadComparesEachByteAndStoresItInTheImage) {
    ASSERT_TRUE(emu_->Load(kivemu::Memory::Data, 0, {0x11, 0x22, 0x33}));
    // Only image byte 1 (0x20) differs from the target (0x22). So step 201 counts one error at
    // address 1, and step 202 replaces that byte with the target's value.
    kiv::Images().dm[0] = 0x11;
    kiv::Images().dm[1] = 0x20;
    kiv::Images().dm[2] = 0x33;
    SetDmRange(0, 2);
    kiv::RunStep(7);
    kiv::ClearErrorCounters();
    Run(201);
    EXPECT_EQ(kiv::Errors().dmErrors, 1);
    EXPECT_EQ(kiv::Errors().dmList[0], 1u);
    Run(202);
    EXPECT_EQ(kiv::Images().dm[1], 0x22);
}

TEST_F(MidrangeStepsTest, SingleConfigurationWordIsReadWithExactlyOneRequest) {
    ASSERT_TRUE(emu_->Load(kivemu::Memory::Config, 0, {0x3F72}));
    Run(219);
    // Exactly one read request (3) is sent, between commands 31 and 8. Frame 0 carries the word
    // address 0x2007 in bytes 3 and 4.
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{31, 3, 8}));
    EXPECT_EQ(FramesToProgrammer()[0][3] | FramesToProgrammer()[0][4] << 8, 0x2007);
    EXPECT_EQ(kiv::MidrangeSteps().readConfig[0], 0x3F72);
    // Step 219 leaves the word in readConfig, and only step 220 copies it into the configuration
    // image.
    Run(220);
    EXPECT_EQ(kiv::ConfigWords()[0], 0x3F72);
}

TEST_F(MidrangeStepsTest, CodeProtectionTestLooksAtTheWordTheChipGave) {
    struct Case {
        uint16_t chip;
        uint8_t protectedFlag;
    } cases[] = {{0x3FFF, 0}, {0x1FFF, 1}};
    kiv::ConfigWords()[0] = 0x3FFF;  // the image asks for no protection either way
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        ASSERT_TRUE(emu_->Load(kivemu::Memory::Config, 0, {c.chip}));
        Run(219);
        kiv::RunStep(10);
        EXPECT_EQ(kiv::ConditionFlag(), c.protectedFlag);
        EXPECT_EQ(kiv::StepHelpers().codeProtected, c.protectedFlag);
        EXPECT_EQ(kiv::ConfigWords()[0], 0x3FFF);
    }
}

TEST_F(MidrangeStepsTest, ConfigurationAndIdLocationsReachTheTarget) {
    kiv::ConfigWords()[0] = 0x3F3A;
    // Even bytes get i+1 and odd bytes get 0, so the little-endian ID words read 1, 3, 5, 7. Index
    // 3 holding 7 shows that two image bytes make one ID word.
    for (size_t i = 0; i < kiv::Images().id.size(); ++i) kiv::Images().id[i] = static_cast<uint8_t>(i & 1 ? 0 : i + 1);
    Run(218);
    Run(187);
    EXPECT_EQ(TargetWord(kivemu::Memory::Config, 0), 0x3F3A);
    EXPECT_EQ(TargetWord(kivemu::Memory::Id, 0), 1);
    EXPECT_EQ(TargetWord(kivemu::Memory::Id, 3), 7);
    kiv::RunStep(7);
    kiv::ClearErrorCounters();
    // Steps 188 and 219 compare the ID locations and the configuration word against the images.
    Run(188);
    Run(219);
    EXPECT_EQ(kiv::Errors().idErrors, 0);
    EXPECT_EQ(kiv::Errors().cwErrors, 0);
}

TEST_F(MidrangeStepsTest, RowEraseRangeIsWholeRowsOrFails) {
    struct Case {
        uint32_t rowSize, start, end;
        int result;
    } cases[] = {
        {32, 0x000, 0x01F, 0}, {32, 0x000, 0x01E, 80}, {32, 0x010, 0x02F, 80}, {0, 0x000, 0x01F, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        kiv::CurrentDevice().tlRowEraseSize = c.rowSize;
        EXPECT_EQ(kiv::CheckRowEraseRangeMidrange(c.start, c.end), c.result);
    }
}

TEST_F(MidrangeStepsTest, ChipEraseAfterARowEraseCarriesNoRowParameters) {
    kiv::CurrentDevice().tlRowEraseSize = 32;
    kiv::CurrentDevice().tlRowEraseSeq = 5;
    SetPmRange(0, 0x1F);
    Run(48);
    EXPECT_EQ(kiv::LastResult(), 0);
    // Step 48 performs exactly one row erase on the target for the row 0 to 0x1F.
    EXPECT_EQ(emu_->TargetMemoryOf().rowErases, 1u);
    emu_->ClearLog();
    Run(43);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{34, 31, 41, 8, 34}));
    const auto erase = FramesToProgrammer()[2];
    EXPECT_EQ(erase[3], 2);  // ChipEraseSeq
    // Bytes 4 to 27 are all zero, so no row size or row count from the earlier row erase carries
    // into the chip-erase frame.
    for (int i = 4; i <= 27; ++i) EXPECT_EQ(erase[i], 0) << i;
    EXPECT_EQ(emu_->TargetMemoryOf().bulkErases, 1u);
}

TEST_F(MidrangeStepsTest, FailedRowEraseSetsTheResultAndTheConditionAndSendsNothing) {
    kiv::CurrentDevice().tlRowEraseSize = 32;
    // 0 to 0x1E is one word short of a 32-word row. The range check therefore fails before any
    // frame goes to the programmer.
    SetPmRange(0, 0x1E);
    Run(48);
    EXPECT_EQ(kiv::LastResult(), 80);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_TRUE(CommandsToProgrammer().empty());
}

TEST_F(MidrangeStepsTest, EncoderEndsProgramMemoryWithoutShutdown) {
    // With KeeProg set to 0x80, step 145 stops after the write (command 2) and leaves out the
    // closing 8 seen in the first test.
    kiv::CurrentDevice().KeeProg = 0x80;
    SetPmRange(0, 1);
    Run(145);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 10, 2}));
}

TEST_F(MidrangeStepsTest, CalibrationWordSurvivesABulkEraseThroughReadAndRestore) {
    UseDevice(kPic12F629, "PIC12F629");
    const uint32_t calib = kiv::CurrentDevice().PmPreserveAddr1;
    const uint16_t factory = TargetWord(kivemu::Memory::Program, calib);
    // The part must start with a calibration word whose high byte is 0x34, one that
    // IsMovlwRetlwWord accepts for this core.
    ASSERT_EQ(factory >> 8, 0x34);
    kiv::LiveSettings().Preferences |= 0x100;
    Run(52);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    // Step 52 keeps the word in calibWord1. Step 43 then erases it to 0x3FFF, and step 54 writes
    // the kept value back.
    EXPECT_EQ(kiv::MidrangeSteps().calibWord1, factory);
    Run(43);
    EXPECT_EQ(TargetWord(kivemu::Memory::Program, calib), 0x3FFF);
    Run(54);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(TargetWord(kivemu::Memory::Program, calib), factory);
}

TEST_F(MidrangeStepsTest, CalibrationWordWithoutRetlwStopsWithResult56) {
    UseDevice(kPic12F629, "PIC12F629");
    // 0x3FFF has high byte 0x3F, which the check rejects, so step 52 ends with result 56.
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, kiv::CurrentDevice().PmPreserveAddr1, 0x3FFF));
    kiv::LiveSettings().Preferences |= 0x100;
    Run(52);
    EXPECT_EQ(kiv::LastResult(), 56);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
}

TEST_F(MidrangeStepsTest, MovlwAndRetlwAreRecognisedByTheCoreWidth) {
    UseDevice(kPic12F629, "PIC12F629");  // Retlw of a 14-bit core
    // On this part, high bytes 0x34 to 0x37 pass and 0x30 does not.
    EXPECT_TRUE(kiv::IsMovlwRetlwWord(0x34));
    EXPECT_TRUE(kiv::IsMovlwRetlwWord(0x37));
    EXPECT_FALSE(kiv::IsMovlwRetlwWord(0x30));
    kiv::CurrentDevice().Retlw = 0x08;  // a 12-bit core
    // With Retlw set to 0x08, 0x0C passes while 0x08 itself does not.
    EXPECT_TRUE(kiv::IsMovlwRetlwWord(0x0C));
    EXPECT_FALSE(kiv::IsMovlwRetlwWord(0x08));
}

TEST_F(MidrangeStepsTest, CalibrationCheckWithOneWordIgnoresTheSecond) {
    // With a count of 1, only index 0 is compared, so the differing second words pass. A count of
    // 2 compares them too and gives result 88.
    kiv::CurrentDevice().tlCompareCalibQuan = 1;
    auto& m = kiv::MidrangeSteps();
    m.calibBefore[0] = m.calibAfter[0] = 0x3455;
    m.calibBefore[1] = 1;
    m.calibAfter[1] = 2;
    kiv::RunStep(115);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::LastResult(), 0);
    kiv::CurrentDevice().tlCompareCalibQuan = 2;
    kiv::RunStep(115);
    EXPECT_EQ(kiv::LastResult(), 88);
}

TEST_F(MidrangeStepsTest, SingleWordWriteAndReadUseTheRequestedOffset) {
    auto& q = kiv::Run().params.singleWord;
    q.memoryType = 1;
    q.offset = 0x2000;
    q.value = 0x0123;
    Run(88);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{31, 36, 32, 8}));
    // Clearing the result first means the later check can pass only if step 87 read the word back.
    kiv::Run().results.singleWord = 0;
    Run(87);
    EXPECT_EQ(kiv::Run().results.singleWord, 0x0123);
}

}  // namespace
}  // namespace steps_test
