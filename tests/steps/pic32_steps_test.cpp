// The steps of the 32-bit family (PIC32): the image layout (main and boot
// parts, the configuration words at the boot region's end) and the steps
// against the emulated target and its executive: the frames they send, what
// the target holds afterwards, and what the CRC check and a read-back find.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "device/pic32_layout.h"
#include "emulator_fixture.h"
#include "engine/selection.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "steps/executive_steps.h"
#include "steps/general_steps.h"
#include "steps/pic32_steps.h"
#include "steps/step_dispatcher.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "target_memory.h"

namespace steps_test {
namespace {

constexpr uint32_t kPic32MX250F128B = 991;
constexpr uint32_t kPic32MX795F512L = 1074;

// ---- The layout ---------------------------------------------------------------------

kiv::DeviceRecord Record(uint32_t pmSize, uint32_t boot, uint32_t fuAbsAddr, uint32_t page) {
    kiv::DeviceRecord d{};
    d.bPosPmCnt = 1;
    d.PmSize = pmSize;
    d.PmStAddr = 0x1D000000;
    d.tlBootStart = 0x1FC00000;
    d.tlBootSize = boot;
    d.FuAbsAddr = fuAbsAddr;
    d.FuQuan = 8;
    d.BufferSize = page;
    return d;
}

TEST(Pic32Layout, MainBootAndConfigurationPlaces) {
    struct Case {
        const char* what;
        kiv::DeviceRecord d;
        uint32_t tailStart, tailEnd, mainEnd, configAddress, pageStart, pageEnd, tailProgramEnd;
    };
    // Case one traced: 134144 - 3072 puts the tail at 131072, and the main end is the word before
    // it (131068). The configuration words sit 0xBF0 = 3056 bytes into the boot region, so the
    // tail ends at 131072 + 3056 - 4 = 134124. The configuration page is the last 128 bytes
    // (134016 to 134140), and tail programming stops at the word before that page (134012).
    const Case cases[] = {
        // 128 KB + 3 KB boot, the configuration words in the boot region's last 16 bytes.
        {"in boot", Record(134144, 3072, 0x1FC00BF0, 128), 131072, 134124, 131068, 0x1FC00BF0, 134016, 134140, 134012},
        {"in boot, 512-byte page", Record(536576, 12288, 0x1FC02FF0, 512), 524288, 536556, 524284, 0x1FC02FF0, 536064,
         536572, 536060},
        // 512 KB + 80 KB boot, the configuration words inside it at 0xFFC0 (PIC32MZ):
        // the tail runs to the boot region's end, the page is the one holding them.
        {"inside boot", Record(606208, 81920, 0x1FC0FFC0, 512), 524288, 606204, 524284, 0x1FC0FFC0,
         524288 + 0xFE00, 524288 + 0xFFFC, 606204},
        // 1 MB + 16 KB boot, at 0x3FC0 (PIC32MK): the boot region's last page, 0x30 bytes behind them.
        {"inside boot, last page", Record(1064960, 16384, 0x1FC03FC0, 512), 1048576, 1064956, 1048572, 0x1FC03FC0,
         1048576 + 0x3E00, 1048576 + 0x3FFC, 1064956},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kiv::GetPic32TailStart(c.d), c.tailStart);
        EXPECT_EQ(kiv::GetPic32TailEnd(c.d), c.tailEnd);
        EXPECT_EQ(kiv::ClampPmEndPic32Main(c.d, 0xFFFFFFFF), c.mainEnd);
        // A requested end below the main part's own end is kept as given.
        EXPECT_EQ(kiv::ClampPmEndPic32Main(c.d, 0x100), 0x100u);
        EXPECT_EQ(kiv::Pic32ConfigDeviceAddress(c.d), c.configAddress);
        EXPECT_EQ(kiv::Pic32ConfigPageStart(c.d), c.pageStart);
        EXPECT_EQ(kiv::Pic32ConfigPageEnd(c.d), c.pageEnd);
        EXPECT_EQ(kiv::ClampPmEndPic32Tail(c.d, c.tailEnd), c.tailProgramEnd);
        // The tail's first byte maps to the boot region's start, and main offsets map by adding
        // them to 0x1D000000.
        EXPECT_EQ(kiv::MapTailAddressPic32(c.d, c.tailStart), 0x1FC00000u);
        EXPECT_EQ(kiv::MapMainAddressPic32(c.d, 0x84), 0x1D000084u);
        // The configuration page holds the configuration values.
        EXPECT_LE(kiv::MapTailAddressPic32(c.d, c.pageStart), c.configAddress);
        // pageEnd is the start of the page's last word, so +4 gives its exclusive end, which must
        // reach past all 16 configuration bytes (eight 16-bit values).
        EXPECT_GE(kiv::MapTailAddressPic32(c.d, c.pageEnd) + 4, c.configAddress + 16);
        char why[200];
        EXPECT_FALSE(kiv::Pic32ConfigUnplaced(c.d, why, sizeof why));
    }
}

// A record whose configuration words lie outside its boot region (the
// PIC32MM data: 0x1FC01700 behind a 4 KB boot flash) cannot be placed.
TEST(Pic32Layout, ConfigurationOutsideTheBootRegionIsUnplaced) {
    char why[200] = {};
    // 0x1FC01700 lies past the 4096-byte boot region, so the record is refused, and the reason
    // text must name both the address and the region's bounds.
    EXPECT_TRUE(kiv::Pic32ConfigUnplaced(Record(20480, 4096, 0x1FC01700, 256), why, sizeof why));
    EXPECT_NE(std::string(why).find("1FC01700"), std::string::npos) << why;
    EXPECT_NE(std::string(why).find("1FC00000-1FC00FFF"), std::string::npos) << why;
}

TEST(Pic32Layout, BlankWordsAndConfigurationMasks) {
    // A 16-bit blank value widens to a 32-bit all-ones word, and an already 32-bit one is kept.
    EXPECT_EQ(kiv::Pic32Blank32(0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(kiv::Pic32Blank32(0xFFFFFFFF), 0xFFFFFFFFu);
    kiv::DeviceRecord d{};
    d.MaskConf1L = 0xFFFF;
    d.MaskConf1H = 0xF000;
    d.MaskConf4L = 0xFC1F;
    d.MaskConf4H = 0x1107;
    // Word 0's mask joins MaskConf1H above MaskConf1L, giving 0xF000FFFF. Index 3 takes the Conf4
    // pair the same way.
    EXPECT_EQ(kiv::Pic32ConfigMask(d, 0), 0xF000FFFFu);
    EXPECT_EQ(kiv::Pic32ConfigMask(d, 3), 0x1107FC1Fu);
}

// ---- The steps against the emulator ---------------------------------------------------

class Pic32StepsTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
    }

    // The device, and an image whose bytes differ from byte to byte.
    void UseDevice(uint32_t number, const char* emulated, uint8_t buffer) {
        EmulatorTest::UseDevice(number, emulated, buffer);
        auto& pm = kiv::Images().pm;
        // Each byte is i*7+3 plus one more per 256 bytes, so neighbouring bytes and equal offsets
        // in different 256-byte runs differ. For example, i=0 gives 3, i=1 gives 10, and i=256
        // gives 4.
        for (size_t i = 0; i < pm.size(); ++i) pm[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 8));
    }

    std::vector<uint16_t> Run(uint16_t code) { return RunSteps(code, 20000); }

    // The executive requests sent, by sub-request.
    std::vector<int> Requests() {
        std::vector<int> subs;
        for (const auto& f : FramesToProgrammer())
            if (f[2] == 26 && f[4] == 128) subs.push_back(f[5]);
        return subs;
    }

    // Frame byte 0 counts the bytes after it, so the payload that starts at byte 3 is f[0] - 2
    // bytes long.
    std::vector<Bytes> Frames(int command) {
        std::vector<Bytes> out;
        for (const auto& f : FramesToProgrammer())
            if (f[2] == command) out.push_back(f);
        return out;
    }

    uint32_t TargetWord(uint32_t index) {
        const kivemu::TargetMemory target = emu_->TargetMemoryOf();
        uint32_t v = 0;
        // Peek addresses program memory by 32-bit word index. If the emulated target has no PIC32
        // memory or the peek fails, the expectation fails and 0 is returned.
        EXPECT_TRUE(target.Pic32() != nullptr && target.Pic32()->Peek(kivemu::Memory::Program, index, &v));
        return v;
    }

    uint32_t ImageWord(uint32_t offset) {
        const auto& pm = kiv::Images().pm;
        // The image is little-endian. The top byte is widened to unsigned before the 24-bit shift,
        // so a byte of 0x80 or above does not shift into the sign bit of an int.
        return static_cast<uint32_t>(pm[offset] | (pm[offset + 1] << 8) | (pm[offset + 2] << 16)) |
               (static_cast<uint32_t>(pm[offset + 3]) << 24);
    }

    // The main part's first 0x1000 bytes programmed and the executive loaded.
    void ProgramMainAndLoadExecutive() {
        // The range's end is the start of its last word, so {0, 0xFFC} covers 0x1000 bytes (1024
        // words). The log and error counters are then reset so each test sees only the step it
        // runs next.
        kiv::GeneralSteps().ranges.pm = {0, 0xFFC};
        Run(170);
        Run(102);
        kiv::StepHelpers().compareMode = kiv::kCompareVerify;
        kiv::ClearErrorCounters();
        emu_->ClearLog();
    }
};

TEST_F(Pic32StepsTest, MainPartOf0x1000BytesGoesAs32BlocksOf128AndChecksAsTwoCrcBlocks) {
    UseDevice(kPic32MX250F128B, "PIC32MX250F128B", 255);
    kiv::GeneralSteps().ranges.pm = {0, 0xFFC};
    Run(170);
    const auto address = Frames(1);
    ASSERT_FALSE(address.empty());
    // The address frame must come before any data frame, and it carries 0x1D000000 little-endian
    // in bytes 3 to 6.
    EXPECT_EQ(FramesToProgrammer()[0][2], 1);  // the start address first
    EXPECT_EQ(address[0][3] | (address[0][4] << 8) | (address[0][5] << 16) | (address[0][6] << 24), 0x1D000000);
    const auto blocks = Frames(2);
    // 4096 bytes in 128-byte payloads make 32 data frames.
    ASSERT_EQ(blocks.size(), 32u);
    for (const auto& f : blocks) EXPECT_EQ(f[0] - 2, 128);
    for (uint32_t i : {0u, 1u, 31u, 32u, 1023u}) EXPECT_EQ(TargetWord(i), ImageWord(4 * i)) << i;
    // Word 1024 is byte offset 0x1000, one past the range, so it stays erased.
    EXPECT_EQ(TargetWord(1024), 0xFFFFFFFFu) << "past the range";

    Run(102);
    kiv::ClearErrorCounters();
    emu_->ClearLog();
    Run(173);
    // Sub-request 6 comes once, then a 7 and 8 pair for each CRC block. Two pairs mean the 0x1000
    // bytes were checked in two blocks.
    EXPECT_EQ(Requests(), (std::vector<int>{6, 7, 8, 7, 8}));
    for (const auto& f : Frames(26))
        if (f[5] == 7) {
            // Bytes 10 and 11 of each sub-request 7 frame give the block length, 2048, which is
            // half the programmed range.
            EXPECT_EQ(f[10] | (f[11] << 8), 2048);
        }
    EXPECT_EQ(kiv::GeneralSteps().crcVerifyFlag, 0);
    EXPECT_EQ(kiv::Errors().parityErrors, 0u);
    // Nothing failed: the read-back step has nothing to compare and sends nothing.
    emu_->ClearLog();
    Run(174);
    // With no failed CRC block, the read-back step sends no frames at all.
    EXPECT_TRUE(FramesToProgrammer().empty());
}

TEST_F(Pic32StepsTest, CrcDifferenceInTheFirstBlockStopsThereAndReadsBackOnlyThatBlock) {
    UseDevice(kPic32MX250F128B, "PIC32MX250F128B", 255);
    ProgramMainAndLoadExecutive();
    // Word index 3 is byte offset 12, inside the first 2048-byte block (0 to 0x7FC), so only that
    // block's CRC can differ.
    ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 3, 0x0100));
    Run(173);
    EXPECT_EQ(Requests(), (std::vector<int>{6, 7, 8})) << "the second block is not compared";
    EXPECT_EQ(kiv::GeneralSteps().crcVerifyFlag, 1);
    EXPECT_EQ(kiv::Errors().parityErrors, 1u);
    EXPECT_EQ(kiv::ExecutiveSteps().crcStart, 0u);
    // The failing block's bounds are kept for the read-back that follows: word starts 0 through
    // 0x7FC.
    EXPECT_EQ(kiv::ExecutiveSteps().crcEnd, 0x7FCu);

    emu_->ClearLog();
    Run(174);
    uint32_t read = 0;
    // Byte 3 of each read frame is the count it asks for. Their sum shows that only the failing
    // block's 2048 bytes are read.
    for (const auto& f : Frames(3)) read += f[3];
    EXPECT_EQ(read, 2048u) << "only the failing block comes back";
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    // The single listed error is 3, the same index as the corrupted word.
    EXPECT_EQ(kiv::Errors().pmList[0], 3u);
}

TEST_F(Pic32StepsTest, CrcWithoutALoadedExecutiveFailsWithSeventyThree) {
    UseDevice(kPic32MX250F128B, "PIC32MX250F128B", 255);
    kiv::GeneralSteps().ranges.pm = {0, 0xFFC};
    Run(170);
    // Step 102 is never run here, so the executive is not loaded and the check after loading gets
    // no answer.
    Run(103);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(kiv::LastResult(), 73);
    // The result's own words, where the executive was found silent, then
    // which executive it was.
    EXPECT_EQ(std::string(kiv::TakeLastErrorText()),
              "PIC32 programming executive: no answer (phase: check after loading, command 26 (executive request "
              "128, sub-request 5), address A0000900)\nProgramming executive default: placeholder");
    // The result and flag are reset so the CRC step's own failure can be told apart from the one
    // before.
    kiv::State().lastResult = 0;
    kiv::ConditionFlag() = 0;
    Run(173);
    EXPECT_EQ(kiv::LastResult(), 73);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    // A silent executive is reported as result 73, not as a CRC difference, so the verify flag
    // stays 0.
    EXPECT_EQ(kiv::GeneralSteps().crcVerifyFlag, 0);
    EXPECT_EQ(std::string(kiv::TakeLastErrorText()),
              "PIC32 programming executive: no answer (phase: CRC check of program memory, command 26 (executive "
              "request 128, sub-request 8), address 1D000000, 2048 bytes)");
}

TEST_F(Pic32StepsTest, StatusRequestsStopABusyOrProtectedPart) {
    UseDevice(kPic32MX250F128B, "PIC32MX250F128B", 255);
    struct Case {
        const char* what;
        bool busy;
        bool protect;
        uint16_t step;
        int result;  // 0: the condition flag stays clear
    };
    // Step 100 asks only about busy and step 101 only about protection. Each reports just its own
    // condition (71 or 72), so a part with the other condition passes.
    const Case cases[] = {
        {"fresh part, busy query", false, false, 100, 0},
        {"fresh part, protection query", false, false, 101, 0},
        {"busy part", true, false, 100, 71},
        {"busy part, protection query", true, false, 101, 0},
        {"protected part", false, true, 101, 72},
        {"protected part, busy query", false, true, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu_->EraseTarget();
        ASSERT_TRUE(emu_->SetTargetBusy(c.busy));
        // DEVCFG0 with its CP bit (28) clear protects the code.
        if (c.protect) emu_->LoadImage({{0x1FC00BFF, 0xEF}});
        kiv::State().lastResult = 0;
        emu_->ClearLog();
        Run(c.step);
        // Each query sends exactly one executive request: sub-request 1 for step 100 and 2 for
        // step 101.
        EXPECT_EQ(Requests(), (std::vector<int>{c.step == 100 ? 1 : 2}));
        EXPECT_EQ(kiv::ConditionFlag(), c.result != 0 ? 1 : 0);
        EXPECT_EQ(kiv::LastResult(), c.result);
    }
}

TEST_F(Pic32StepsTest, ExecutiveGoesPartByPartInWholeWordsAndAnswersAfterwards) {
    UseDevice(kPic32MX250F128B, "PIC32MX250F128B", 255);
    Run(102);
    EXPECT_EQ(Requests(), (std::vector<int>{3, 4}));
    // The two parts of the default executive: each behind its own address frame, every byte sent.
    std::map<uint32_t, uint32_t> bytesAt;
    uint32_t at = 0;
    // Each address frame sets where the data frames after it land. Every frame stays within a
    // length byte of 197, and every payload is a whole number of 4-byte words.
    for (const auto& f : FramesToProgrammer()) {
        EXPECT_LE(f[0], 197);
        if (f[2] == 1) at = f[3] | (f[4] << 8) | (f[5] << 16) | (static_cast<uint32_t>(f[6]) << 24);
        if (f[2] == 2) {
            EXPECT_EQ((f[0] - 2) % 4, 0);
            bytesAt[at] += f[0] - 2u;
        }
    }
    // Two parts: 3888 bytes placed at 2304 and 76 bytes at 7152, each counted under the address
    // frame that came before it.
    EXPECT_EQ(bytesAt, (std::map<uint32_t, uint32_t>{{2304, 3888}, {7152, 76}}));
    EXPECT_TRUE(emu_->TargetMemoryOf().Pic32()->ExecutiveLoaded());
    Run(103);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
}

TEST_F(Pic32StepsTest, PageOf4096BytesGoesAs32BlocksWithTheConfigurationOnlyInTheLast) {
    UseDevice(kPic32MX795F512L, "PIC32MX795F512L", 255);
    // A 4096-byte page on this 536576-byte layout starts 4096 bytes before the end. That is boot
    // offset 12288 - 4096 = 0x2000, hence the address 0x1FC02000.
    kiv::CurrentDevice().BufferSize = 4096;
    const uint16_t values[8] = {0x1234, 0xCFFF, 0x79D9, 0xFFF9, 0xCFFF, 0xFF7F, 0xFFFB, 0x7FFF};
    for (int k = 0; k < 8; ++k) kiv::ConfigWords()[k] = values[k];
    Run(229);
    const auto address = Frames(1);
    ASSERT_EQ(address.size(), 1u) << "one address frame for the page";
    EXPECT_EQ(address[0][3] | (address[0][4] << 8) | (address[0][5] << 16) | (address[0][6] << 24), 0x1FC02000);
    const auto blocks = Frames(2);
    ASSERT_EQ(blocks.size(), 32u);
    const auto& pm = kiv::Images().pm;
    const uint32_t pageStart = 536576 - 4096;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto& f = blocks[b];
        ASSERT_EQ(f[0] - 2, 128);
        const bool last = b + 1 == blocks.size();
        for (uint32_t i = 0; i < 128; ++i) {
            const uint32_t offset = pageStart + static_cast<uint32_t>(b) * 128 + i;
            // The last 16 bytes of the page's last block carry the eight configuration values, two
            // bytes each, low byte first. Byte 112 is values[0]'s low byte and byte 113 its high
            // byte. Every other byte comes from the image.
            const uint8_t want = last && i >= 112 ? static_cast<uint8_t>(values[(i - 112) / 2] >> (8 * (i % 2)))
                                                  : pm[offset];
            ASSERT_EQ(f[3 + i], want) << "block " << b << " byte " << i;
        }
    }
    // The target's configuration words are the values, and a read gives them back.
    emu_->ClearLog();
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    kiv::ClearErrorCounters();
    Run(230);
    EXPECT_EQ(kiv::Errors().cwErrors, 0u);
    // A read after programming returns all eight values unchanged, and the compare counts no
    // configuration error.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(kiv::Pic32Steps().readConfig[k], values[k]) << k;
}

TEST_F(Pic32StepsTest, ConfigurationMismatchUnderTheMaskCountsOnceAndListsItsByteOffset) {
    UseDevice(kPic32MX250F128B, "PIC32MX250F128B", 255);
    // The target is programmed with all-ones configuration. Each case below then changes only the
    // image's copy, so the compare sees exactly that one difference.
    for (int k = 0; k < 8; ++k) kiv::ConfigWords()[k] = 0xFFFF;
    Run(229);
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    struct Case {
        const char* what;
        int word;        // 16-bit value changed in the image
        uint16_t value;
        uint16_t errors;
        uint32_t listed;
    };
    // DEVCFG3's high half has only bits 12-15 implemented (mask 0xF000).
    const Case cases[] = {
        {"outside the mask", 1, 0xF000, 0, 0},
        {"inside the mask", 1, 0x7FFF, 1, 0},
        {"DEVCFG0 code protection", 7, 0xEFFF, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiv::ConfigWords()[c.word] = c.value;
        kiv::ClearErrorCounters();
        Run(230);
        EXPECT_EQ(kiv::Errors().cwErrors, c.errors);
        if (c.errors != 0) {
            EXPECT_EQ(kiv::Errors().cwList[0], c.listed);
        }
        // The value is restored so each case starts from the programmed all-ones state.
        kiv::ConfigWords()[c.word] = 0xFFFF;
    }
}

}  // namespace
}  // namespace steps_test
