// The memory steps of the 24-bit family (dsPIC, PIC24): the image layout
// (main and tail parts, two addresses and three image bytes a word, the
// packed order of word pairs) and the steps against the emulated target:
// the frames they send, what the target holds afterwards, and what a read
// back finds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <map>
#include <vector>

#include <unistd.h>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "device/pic24_layout.h"
#include "emulator_fixture.h"
#include "engine/run_snapshot.h"
#include "engine/selection.h"
#include "kiv_api.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/settings.h"
#include "target_memory.h"
#include "steps/general_steps.h"
#include "steps/executive_steps.h"
#include "steps/pic24_steps.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "steps/step_dispatcher.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace steps_test {
namespace {

constexpr uint32_t kDsPic30F2010 = 791;

// ---- The layout ---------------------------------------------------------------------

TEST(Pic24Layout, TailSplitOf0x18000ImageBytesWithA0x600Tail) {
    kiv::DeviceRecord d{};
    d.bDsPic = 1;
    d.PmSize = 0x18000;
    d.tlAuxSize = 0x600;
    d.tlAuxStart = 0x7FC000;
    EXPECT_EQ(kiv::ClampPmEndPic24Tail(d, 0xFFFFFF), 0xFBFEu);
    EXPECT_EQ(kiv::ClampPmEndPic24Tail(d, 0x100), 0x100u);
    EXPECT_EQ(kiv::GetPic24TailStart(d), 0xFC00u);
    EXPECT_EQ(kiv::GetPic24TailEnd(d), 0xFFFEu);
    EXPECT_EQ(kiv::MapTailAddressPic24(d, 0xFC00, true), 0x7FC000u);
    EXPECT_EQ(kiv::MapTailAddressPic24(d, 0xFFFE, true), 0x7FC3FEu);
    EXPECT_EQ(kiv::MapTailAddressPic24(d, 0xFC00, false), 0xFC00u);
    EXPECT_TRUE(kiv::Pic24HasTail(d));
    d.tlAuxSize = 0;
    EXPECT_FALSE(kiv::Pic24HasTail(d));
}

TEST(Pic24Layout, AddressesAndImageBytes) {
    struct Case {
        uint32_t imageBytes, addresses;
    };
    for (const Case c : {Case{96, 64}, Case{3, 2}, Case{192, 128}, Case{6144, 4096}, Case{5, 2}}) {
        EXPECT_EQ(kiv::Pic24AddressSpan(c.imageBytes), c.addresses) << c.imageBytes;
    }
    EXPECT_EQ(kiv::Pic24ImageOffset(0x40), 0x60u);
    EXPECT_EQ(kiv::Pic24ImageOffset(0x42), 0x63u);
}

TEST(Pic24Layout, PackedOrderOfWordPairsAndBack) {
    // 0x123456 and 0xABCDEF as the image holds them, then a lone third word.
    uint8_t b[] = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x01, 0x02, 0x03};
    kiv::PackWordsSwapA(b, sizeof b);
    const uint8_t packed[] = {0x56, 0x34, 0x12, 0xAB, 0xEF, 0xCD, 0x01, 0x02, 0x03};
    EXPECT_EQ(0, std::memcmp(b, packed, sizeof b));
    kiv::PackWordsSwapB(b, sizeof b);
    const uint8_t image[] = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x01, 0x02, 0x03};
    EXPECT_EQ(0, std::memcmp(b, image, sizeof b));
}

TEST(Pic24Layout, ConfigurationRegisterBytesByType) {
    struct Case {
        uint32_t type, fuQuan, bytes;
        bool pairs, inFlash;
    };
    for (const Case c : {Case{0, 7, 14, true, false}, Case{1, 8, 8, false, false}, Case{3, 8, 16, true, false},
                         Case{4, 12, 12, false, false}, Case{5, 8, 8, false, false}, Case{6, 9, 9, false, false},
                         Case{9, 10, 10, false, false}, Case{2, 2, 0, false, true}, Case{8, 10, 0, false, true}}) {
        kiv::DeviceRecord d{};
        d.DspType = c.type;
        d.FuQuan = c.fuQuan;
        const kiv::Pic24Layout layout = kiv::ResolvePic24Layout(d);
        EXPECT_EQ(layout.configRegisterBytes, c.bytes) << c.type;
        EXPECT_EQ(layout.configPairs, c.pairs) << c.type;
        EXPECT_EQ(layout.configInFlash, c.inFlash) << c.type;
    }
}

// The span the configuration step of the flash-configuration types moves ends
// with the last configuration word, where the record says the part keeps it;
// the program-memory steps stop below it.
TEST(Pic24Layout, FlashConfigurationSpanEndsWithTheLastConfigurationWord) {
    struct Case {
        const char* what;
        uint32_t type, fuAbsAddr, fuQuan, bufferSize, spanStart, spanEnd, pmEnd;
    };
    for (const Case c : {
             // Words in the last two words of 22016 (0xABFC, 0xABFE).
             Case{"PIC24FJ64GA002", 2, 0xABFC, 2, 384, 0xAB00, 0xABFE, 0xAAFE},
             // Ten words above the last user address 0xAFEA.
             Case{"dsPIC33EP64MC202", 8, 0xAFEC, 10, 384, 0xAF00, 0xAFFE, 0xAEFE},
             // Three words right after program memory, a 192-byte page: 61
             // program words and the three configuration words.
             Case{"three words, 192-byte page", 2, 0x1000, 3, 192, 0xF86, 0x1004, 0xF84},
         }) {
        kiv::DeviceRecord d{};
        d.bDsPic = 1;
        d.DspType = c.type;
        d.FuAbsAddr = c.fuAbsAddr;
        d.FuQuan = c.fuQuan;
        d.BufferSize = c.bufferSize;
        EXPECT_EQ(kiv::Pic24FlashConfigStart(d), c.spanStart) << c.what;
        EXPECT_EQ(kiv::Pic24FlashConfigEnd(d), c.spanEnd) << c.what;
        EXPECT_EQ(kiv::Pic24ImageOffset(c.fuAbsAddr) - kiv::Pic24ImageOffset(c.spanStart) + 3 * c.fuQuan,
                  std::max<uint32_t>(c.bufferSize, 3 * c.fuQuan))
            << c.what << ": the span is one programmer page";
        const kiv::Pic24Layout layout = kiv::ResolvePic24Layout(d);
        uint32_t end = 0xFFFFFE;
        EXPECT_TRUE(kiv::LimitBelowPic24ConfigPage(d, layout, 0, &end)) << c.what;
        EXPECT_EQ(end, c.pmEnd) << c.what;
        end = 0x100;
        EXPECT_TRUE(kiv::LimitBelowPic24ConfigPage(d, layout, 0, &end)) << c.what;
        EXPECT_EQ(end, 0x100u) << c.what << ": a range below the span stays";
        end = 0xFFFFFE;
        EXPECT_FALSE(kiv::LimitBelowPic24ConfigPage(d, layout, c.spanStart, &end)) << c.what << ": nothing left";
    }
    kiv::DeviceRecord registers{};
    registers.DspType = 1;
    registers.FuAbsAddr = 0xF80000;
    uint32_t end = 0xABFE;
    EXPECT_TRUE(kiv::LimitBelowPic24ConfigPage(registers, kiv::ResolvePic24Layout(registers), 0, &end));
    EXPECT_EQ(end, 0xABFEu) << "configuration registers leave program memory whole";
}

// What the layout type says is taken when the part is selected, and a run
// keeps what its part said: PIC24FJ64GA002 and dsPIC33EP64MC202 keep their
// configuration words in the last words of program flash, dsPIC30F4013 in
// configuration registers at 0xF80000 (their data sheets).
TEST(Pic24Layout, ResolvedWhenThePartIsSelectedAndKeptByTheRun) {
    struct Case {
        const char* part;
        bool inFlash;
    };
    for (const Case c : {Case{"PIC24FJ64GA002", true}, Case{"dsPIC33EP64MC202", true}, Case{"dsPIC30F4013", false}}) {
        ASSERT_EQ(KivSelectDeviceByName(c.part, 0), 0) << c.part;
        EXPECT_EQ(kiv::Device().layout.configInFlash, c.inFlash) << c.part;
        kiv::TakeRunSnapshot();
        EXPECT_EQ(kiv::RunLayout().configInFlash, c.inFlash) << c.part;
        // Another part selected while the run goes on does not change the run's.
        ASSERT_EQ(KivSelectDeviceByName(c.inFlash ? "dsPIC30F4013" : "PIC24FJ64GA002", 0), 0);
        EXPECT_EQ(kiv::Device().layout.configInFlash, !c.inFlash) << c.part;
        EXPECT_EQ(kiv::RunLayout().configInFlash, c.inFlash) << c.part;
    }
    kiv::ReleaseDevice();
    EXPECT_FALSE(kiv::Device().layout.configInFlash);
}

// ---- The steps against the emulator ---------------------------------------------------

class Pic24StepsTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
    }

    void UseDevice(uint32_t number, const char* emulated, uint8_t buffer) {
        EmulatorTest::UseDevice(number, emulated, buffer);
        // The plain route: the records of these parts declare enhanced ICSP,
        // which the tests of the executive route turn on themselves.
        kiv::LiveSettings().Preferences &= static_cast<uint16_t>(~0x400u);
    }

    std::vector<uint16_t> Run(uint16_t code) { return RunSteps(code, 5000); }

    // Words whose three bytes differ from each other and from word to word.
    void FillPm(uint32_t words) {
        auto& pm = kiv::Images().pm;
        for (uint32_t i = 0; i < 3 * words && i < pm.size(); ++i) pm[i] = static_cast<uint8_t>(i * 7 + 3);
    }

    uint32_t TargetWord(uint32_t index) {
        const kivemu::TargetMemory target = emu_->TargetMemoryOf();
        uint32_t v = 0;
        EXPECT_TRUE(target.Pic24() != nullptr && target.Pic24()->Peek(kivemu::Memory::Program, index, &v));
        return v;
    }

    uint32_t ImageWord(uint32_t index) {
        const auto& pm = kiv::Images().pm;
        return static_cast<uint32_t>(pm[3 * index] | (pm[3 * index + 1] << 8) | (pm[3 * index + 2] << 16));
    }
};

TEST_F(Pic24StepsTest, ProgramMemoryGoesInWholeWordBlocksOfAtMostOneFrameInPackedOrder) {
    for (uint8_t buffer : {uint8_t{64}, uint8_t{255}}) {
        SCOPED_TRACE(buffer);
        UseDevice(kDsPic30F2010, "dsPIC30F2010", buffer);
        FillPm(4096);
        kiv::GeneralSteps().ranges.pm = {0, 0x1FFE};
        Run(154);
        const auto frames = FramesToProgrammer();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0][2], 1);  // the start address first
        uint32_t words = 0;
        for (const auto& f : frames) {
            EXPECT_LE(f[0], 197);
            if (f[2] != 2) continue;
            const uint32_t n = f[0] - 2u;
            EXPECT_EQ(n % 3, 0u);
            if (words == 0 && n >= 6) {
                // The first pair of words as the programmer takes it.
                const auto& pm = kiv::Images().pm;
                EXPECT_EQ(f[3 + 3], pm[5]);
                EXPECT_EQ(f[3 + 4], pm[3]);
                EXPECT_EQ(f[3 + 5], pm[4]);
            }
            words += n / 3;
        }
        EXPECT_EQ(words, 4096u);
        for (uint32_t i : {0u, 1u, 20u, 21u, 64u, 65u, 4095u}) EXPECT_EQ(TargetWord(i), ImageWord(i)) << i;
    }
}

TEST_F(Pic24StepsTest, ReadBackFindsTheOneChangedWordAndNamesItsAddress) {
    UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
    FillPm(4096);
    kiv::GeneralSteps().ranges.pm = {0, 0x1FFE};
    Run(154);
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    kiv::ClearErrorCounters();
    Run(155);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
    EXPECT_EQ(CommandsToProgrammer().back(), 8);  // a read ends with the shutdown
    // The second word of a pair: its bytes travel in another order.
    ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 0x123, 0x0100));
    kiv::ClearErrorCounters();
    Run(155);
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], 0x123u);
}

TEST_F(Pic24StepsTest, TailPartGoesToTheTailsOwnDeviceAddresses) {
    UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
    // The last 0x300 image bytes (256 words) as a tail whose device start is 0x1000.
    kiv::CurrentDevice().tlAuxSize = 0x300;
    kiv::CurrentDevice().tlAuxStart = 0x1000;
    FillPm(4096);
    const uint32_t tailStart = kiv::GetPic24TailStart(kiv::CurrentDevice());
    ASSERT_EQ(tailStart, 0x1E00u);
    Run(160);
    const auto frames = FramesToProgrammer();
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames[0][2], 1);
    EXPECT_EQ(frames[0][3] | (frames[0][4] << 8) | (frames[0][5] << 16), 0x1000);
    // Image word 0xF00 (the tail's first) is device word 0x800.
    for (uint32_t i : {0u, 1u, 255u}) EXPECT_EQ(TargetWord(0x800 + i), ImageWord(0xF00 + i)) << i;
    EXPECT_EQ(TargetWord(0xF00), 0xFFFFFFu) << "nothing at the image's own address";
}

TEST_F(Pic24StepsTest, RowEraseOfAType0PartErasesProgramAndDataRowsAndChipEraseEverything) {
    UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
    FillPm(4096);
    kiv::GeneralSteps().ranges.pm = {0, 0x1FFE};
    Run(154);
    ASSERT_NE(TargetWord(4095), 0xFFFFFFu);
    emu_->ClearLog();
    Run(46);
    ASSERT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 41, 8}));
    const auto frames = FramesToProgrammer();
    const auto& erase = frames[1];
    ASSERT_EQ(erase[2], 41);
    EXPECT_EQ(erase[3], 128);  // the row-erase code
    EXPECT_EQ(erase[8] | (erase[9] << 8), 64);     // program row size
    EXPECT_EQ(erase[10] | (erase[11] << 8), 128);  // rows: 12288 image bytes / 96
    EXPECT_EQ(TargetWord(0), 0xFFFFFFu);
    EXPECT_EQ(TargetWord(4095), 0xFFFFFFu);
    // Chip erase: address, erase with the device's sequence, shutdown.
    Run(154);
    emu_->ClearLog();
    Run(45);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 41, 8}));
    EXPECT_EQ(TargetWord(100), 0xFFFFFFu);
}

TEST_F(Pic24StepsTest, DeviceWithoutTailHasTheTailStepsDoneAtOnce) {
    UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
    for (uint16_t code : {160, 161, 162}) {
        EXPECT_EQ(Run(code).back() & kiv::kStepDone, kiv::kStepDone) << code;
    }
    EXPECT_TRUE(FramesToProgrammer().empty());
}

TEST_F(Pic24StepsTest, ConfigurationRegistersWrittenAndReadBackAndCodeProtectionSeen) {
    UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
    uint16_t* cw = kiv::ConfigWords();
    const uint16_t words[7] = {0xC30F, 0x803F, 0x87B3, 0x310F, 0x330F, 0x0007, 0xC003};
    std::copy(words, words + 7, cw);
    Run(226);
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    kiv::ClearErrorCounters();
    Run(227);
    EXPECT_EQ(kiv::Errors().cwErrors, 0u);
    Run(13);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    // General code protection on (FGS bit 1 clear): the test says so.
    cw[5] = 0x0005;
    Run(226);
    Run(227);
    Run(13);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_TRUE(emu_->TargetMemoryOf().CodeProtected());
}

// PIC24FJ64GA002: CW2 at 0xABFC, CW1 (with GCP, 0x2000) at 0xABFE, the last
// words of implemented memory.
TEST_F(Pic24StepsTest, ConfigurationInTheLastPageGoesAsWholeWordBlocksEndingWithTheWords) {
    constexpr uint32_t kPic24FJ64GA002 = 745;
    for (uint8_t buffer : {uint8_t{64}, uint8_t{255}}) {
        SCOPED_TRACE(buffer);
        UseDevice(kPic24FJ64GA002, "PIC24FJ64GA002", buffer);
        FillPm(22016);
        uint16_t* cw = kiv::ConfigWords();
        cw[0] = 0xF9FF;
        cw[1] = 0x3F7F;
        Run(226);
        const auto frames = FramesToProgrammer();
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames[0][2], 1);
        EXPECT_EQ(frames[0][3] | (frames[0][4] << 8) | (frames[0][5] << 16), 0xAB00) << "the last 128 words";
        uint32_t words = 0;
        std::vector<uint8_t> last;
        for (const auto& f : frames) {
            EXPECT_LE(f[0], 197);
            if (f[2] != 2) continue;
            EXPECT_EQ((f[0] - 2u) % 3, 0u);
            words += (f[0] - 2u) / 3;
            last.assign(f.begin() + 3, f.begin() + f[0] + 1);
        }
        EXPECT_EQ(words, 128u);
        ASSERT_GE(last.size(), 6u);
        // The configuration words close the last block (a pair, packed: L0 M0 H0 H1 L1 M1).
        const std::vector<uint8_t> tail(last.end() - 6, last.end());
        EXPECT_EQ(tail, (std::vector<uint8_t>{0xFF, 0xF9, 0xFF, 0xFF, 0x7F, 0x3F}));
        EXPECT_EQ(TargetWord(0x55FE), 0xFFF9FFu);
        EXPECT_EQ(TargetWord(0x55FF), 0xFF3F7Fu);
        for (uint32_t i : {0x5580u, 0x55C0u, 0x55FDu}) EXPECT_EQ(TargetWord(i), ImageWord(i)) << i;
        EXPECT_EQ(TargetWord(0x557F), 0xFFFFFFu) << "nothing below the span";

        kiv::StepHelpers().compareMode = kiv::kCompareVerify;
        kiv::ClearErrorCounters();
        Run(227);
        EXPECT_EQ(kiv::Errors().pmErrors, 0u);
        EXPECT_EQ(kiv::Errors().cwErrors, 0u);
        Run(13);
        EXPECT_EQ(kiv::ConditionFlag(), 0);

        // A changed program word of the span and a changed configuration word
        // each count as their own kind.
        ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 0x55F0, 0x0100));
        ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 0x55FE, 0x0004));
        kiv::ClearErrorCounters();
        Run(227);
        EXPECT_EQ(kiv::Errors().pmErrors, 1u);
        EXPECT_EQ(kiv::Errors().pmList[0], 0x55F0u);
        EXPECT_EQ(kiv::Errors().cwErrors, 1u);
        EXPECT_EQ(kiv::Errors().cwList[0], 0u);

        // GCP cleared in CW1: protected, by the library's test and the part.
        cw[1] = 0x1F7F;
        Run(226);
        Run(227);
        Run(13);
        EXPECT_EQ(kiv::ConditionFlag(), 1);
        EXPECT_TRUE(emu_->TargetMemoryOf().CodeProtected());
        Run(45);
        EXPECT_EQ(TargetWord(0x55FF), 0xFFFFFFu) << "a chip erase leaves nothing of the last page";
    }
}

TEST_F(Pic24StepsTest, EnhancedProgrammingNeedsThePreferenceAndADeviceThatHasIt) {
    UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
    kiv::LiveSettings().Preferences = 0x0116;
    Run(108);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    kiv::LiveSettings().Preferences = 0x0516;
    kiv::CurrentDevice().bNoEepgdCfgs |= 0x10;
    Run(108);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    kiv::CurrentDevice().tlPeNumber = 0;
    Run(157);
    EXPECT_EQ(kiv::ConditionFlag(), 0) << "no executive for the CRC route";
}

// ---- The executive steps ------------------------------------------------------------------

namespace executive {

class ExecutiveStepsTest : public Pic24StepsTest {
protected:
    void SetUp() override {
        Pic24StepsTest::SetUp();
        UseDevice(kDsPic30F2010, "dsPIC30F2010", 128);
        kiv::LiveSettings().Preferences = 0x0516;
        kiv::CurrentDevice().bNoEepgdCfgs |= 0x10;
        FillPm(4096);
        kiv::GeneralSteps().ranges.pm = {0, 0x1FFE};
        Run(154);
        kiv::StepHelpers().compareMode = kiv::kCompareVerify;
        kiv::ClearErrorCounters();
        emu_->ClearLog();
    }

    // The executive requests sent, by sub-request.
    std::vector<int> Requests() {
        std::vector<int> subs;
        for (const auto& f : FramesToProgrammer())
            if (f[2] == 26 && f[4] == 128) subs.push_back(f[5]);
        return subs;
    }
};

TEST_F(ExecutiveStepsTest, CrcOfA12288ByteRangeGoesAsTwoRequestsOf2048WordsAndAgrees) {
    Run(158);
    EXPECT_EQ(Requests(), (std::vector<int>{10, 10}));
    for (const auto& f : FramesToProgrammer())
        if (f[2] == 26) {
            EXPECT_EQ(f[10] | (f[11] << 8), 2048);
        }
    EXPECT_EQ(kiv::GeneralSteps().crcVerifyFlag, 0);
    EXPECT_EQ(kiv::Errors().parityErrors, 0u);
    // Nothing failed: the read-back step has nothing to compare and sends nothing.
    emu_->ClearLog();
    Run(159);
    EXPECT_TRUE(FramesToProgrammer().empty());
}

TEST_F(ExecutiveStepsTest, CrcDifferenceReadsBackOnlyTheFailingRangeAndListsTheWord) {
    ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 0x900, 0x0100));
    Run(158);
    EXPECT_EQ(kiv::GeneralSteps().crcVerifyFlag, 1);
    EXPECT_EQ(kiv::Errors().parityErrors, 1u);
    EXPECT_EQ(kiv::ExecutiveSteps().crcStart, 0x1000u);
    EXPECT_EQ(kiv::ExecutiveSteps().crcEnd, 0x1FFEu);
    emu_->ClearLog();
    Run(159);
    uint32_t read = 0;
    for (const auto& f : FramesToProgrammer())
        if (f[2] == 3) read += f[3];
    EXPECT_EQ(read, 6144u) << "only the failing block is read back";
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], 0x900u);
}

TEST_F(ExecutiveStepsTest, CrcDifferenceInTheFirstBlockStopsThere) {
    ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 5, 0x0001));
    Run(158);
    EXPECT_EQ(Requests(), (std::vector<int>{10}));
    EXPECT_EQ(kiv::ExecutiveSteps().crcStart, 0u);
    EXPECT_EQ(CommandsToProgrammer().back(), 8);
}

TEST_F(ExecutiveStepsTest, ExecutiveIsLoadedAtItsBaseAndVerifies) {
    Run(111);
    const auto frames = FramesToProgrammer();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0][2], 1);
    EXPECT_EQ(frames[0][3] | (frames[0][4] << 8) | (frames[0][5] << 16), 0x800000);
    uint32_t bytes = 0;
    for (const auto& f : frames) {
        EXPECT_LE(f[0], 197);
        if (f[2] == 2) bytes += f[0] - 2u;
    }
    EXPECT_EQ(bytes, 3072u);  // the executive of this device, whole
    kiv::State().lastResult = 0;
    Run(112);
    EXPECT_EQ(kiv::LastResult(), 0);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
}

TEST_F(ExecutiveStepsTest, SavedBytesAreWrittenBackOnceAndTheVerifyComparesWithThem) {
    // Calibration words in the executive's area that the load would overwrite.
    std::map<uint32_t, uint8_t> plant;
    for (uint32_t w = 0; w < 2; ++w)
        for (uint32_t k = 0; k < 3; ++k) plant[(0x800000 + 2 * w) * 2 + k] = static_cast<uint8_t>(0x31 + 3 * w + k);
    emu_->LoadImage(plant);
    kiv::CurrentDevice().tlPeSaveQuan = 6;
    kiv::CurrentDevice().tlPeSavePageAddr = 0;
    kiv::CurrentDevice().tlPeSavePageOffset = 0;
    Run(107);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    ASSERT_EQ(kiv::ExecutiveSteps().saved.count, 6);
    EXPECT_EQ(kiv::ExecutiveSteps().saved.bytes[0], 0x31);
    EXPECT_EQ(kiv::ExecutiveSteps().saved.bytes[5], 0x36);
    Run(111);
    const auto image = emu_->DumpImage();
    EXPECT_EQ(image.at(0x800000 * 2), 0x31);
    EXPECT_EQ(image.at((0x800000 + 2) * 2 + 2), 0x36);
    EXPECT_EQ(image.at((0x800000 + 4) * 2), 0xFF) << "the placeholder after the saved bytes";
    kiv::State().lastResult = 0;
    Run(112);
    EXPECT_EQ(kiv::LastResult(), 0);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
}

TEST_F(ExecutiveStepsTest, SavedCountBeyondTheRecordFailsWith85BeforeAnythingIsSent) {
    kiv::CurrentDevice().tlPeSaveQuan = 19;
    kiv::State().lastResult = 0;
    Run(107);
    EXPECT_EQ(kiv::LastResult(), 85);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_TRUE(FramesToProgrammer().empty());
    // Offset and count past the block the reply can hold fail the same way.
    kiv::CurrentDevice().tlPeSaveQuan = 6;
    kiv::CurrentDevice().tlPeSavePageOffset = 124;
    kiv::State().lastResult = 0;
    Run(107);
    EXPECT_EQ(kiv::LastResult(), 85);
}

TEST_F(ExecutiveStepsTest, EnhancedEntryAndSetUpAreExecutiveRequests) {
    Run(109);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    Run(110);
    EXPECT_EQ(Requests(), (std::vector<int>{11, 9}));
}


TEST_F(ExecutiveStepsTest, RealImageFromTheFolderIsLoadedAndAFailedVerifyNamesIt) {
    // An image of the right size in the folder replaces the placeholder.
    // A folder of this process alone: parallel runs must not share it.
    const std::string dir = ::testing::TempDir() + "kiv_pe_images_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::vector<char> bytes(3072);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    std::ofstream(dir + "/pe_187.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    setenv("KIV_EXECUTIVE_DIR", dir.c_str(), 1);
    Run(111);
    unsetenv("KIV_EXECUTIVE_DIR");
    const auto image = emu_->DumpImage();
    EXPECT_EQ(image.at(0x800000 * 2), static_cast<uint8_t>(bytes[0]));
    EXPECT_EQ(image.at(0x800000 * 2 + 2), static_cast<uint8_t>(bytes[2]));
    EXPECT_EQ(image.at((0x800000 + 2) * 2), static_cast<uint8_t>(bytes[3]));
    // The verify selects again: without the folder the placeholder is expected
    // now, the target holds the real image, and the text names what was used.
    kiv::State().lastResult = 0;
    Run(112);
    EXPECT_EQ(kiv::LastResult(), 83);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(std::string(kiv::TakeLastErrorText()), "Programming executive 187: placeholder");
    std::filesystem::remove_all(dir);
}

}  // namespace executive

}  // namespace
}  // namespace steps_test
