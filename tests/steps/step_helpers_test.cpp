// The step helpers on their own: bounded reply access, word parity, the
// block cursor, the compare routines with their counters and lists, the
// indicators and the CRC of image blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frames/command_frames.h"
#include "link/link.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/step_helpers.h"
#include "run_context_support.h"

namespace {

using kiv::Cursor;
using kiv::Errors;

// The run is pointed at this fixture's own settings and zeroed device record, so tests set device
// fields directly. TearDown points it back at the live state and restores the pmWrite span that
// some tests replace.
class StepHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::Link() = kiv::LinkState{};
        kiv::StepHelpers() = kiv::StepHelperState{};
        std::memset(&device_, 0, sizeof device_);
        kiv_test::PointRunAt(settings_, device_);
        kiv::State().lastResult = 0;
        saved_ = kiv::Frames().pmWrite;
    }
    void TearDown() override {
        kiv_test::PointRunAtLiveState();
        kiv::Frames().pmWrite = saved_;
    }
    // reply[0] holds the reply's length and the data starts at reply[1]. Accessors use that length
    // to bound their reads.
    void SetReply(const std::vector<uint8_t>& data) {
        kiv::Link().reply[0] = static_cast<uint8_t>(data.size());
        std::memcpy(kiv::Link().reply + 1, data.data(), data.size());
    }

    KivSettings settings_{};
    kiv::DeviceRecord device_{};
    kiv::ImageSpan saved_;
};

// Words are little-endian: bytes 0x34, 0x12 give 0x1234. Every byte past the two-byte length reads
// as 0, including the stale 0x77. A word that straddles the end keeps only its in-range byte
// (0x0012).
TEST_F(StepHelpersTest, ReplyBytesBeyondTheReplyLengthReadAsZero) {
    kiv::Link().reply[3] = 0x77;  // stale byte past the length
    SetReply({0x34, 0x12});
    EXPECT_EQ(kiv::GetReplyByte(0, 1), 0x12);
    EXPECT_EQ(kiv::GetReplyWord(0), 0x1234);
    EXPECT_EQ(kiv::GetReplyByte(2, 0), 0);
    EXPECT_EQ(kiv::GetReplyWord(1), 0x0012);
    EXPECT_EQ(kiv::GetReplyWordByIndex(1), 0);
    EXPECT_EQ(kiv::GetReplyByte(0xFFFF, 0xFF), 0);
}

// Bit 0 of the coded word is flipped to spoil its parity. The data bits are written back into the
// reply in place. The parity error is counted only when the second argument is true.
TEST_F(StepHelpersTest, ParityWordIsStrippedInPlaceAndCountedOnlyWhenAsked) {
    device_.Shift18 = 1;
    const uint16_t coded = kiv::EncodeWordParity(0x1234);
    SetReply({static_cast<uint8_t>(coded ^ 0x1), static_cast<uint8_t>(coded >> 8)});
    EXPECT_EQ(kiv::TakeReplyWordWithParity(0, false), 0x1234);
    EXPECT_EQ(Errors().parityErrors, 0);
    EXPECT_EQ(kiv::GetReplyWord(0), 0x1234);  // later compares see data bits only
    SetReply({static_cast<uint8_t>(coded ^ 0x1), static_cast<uint8_t>(coded >> 8)});
    kiv::TakeReplyWordWithParity(0, true);
    EXPECT_EQ(Errors().parityErrors, 1);
}

// With Shift18 set, the 14 data bits move up two places and the low two bits carry parity. 0x3FFF
// << 2 = 0xFFFC gains low bits 01 (0xFFFD), and 0x0000 gains 10 (0x0002). Without Shift18 the word
// is unchanged.
TEST_F(StepHelpersTest, WordParityFollowsTheDeviceShiftFlag) {
    struct Case {
        uint32_t shift18;
        uint16_t word, coded;
    } cases[] = {{0, 0x1234, 0x1234}, {1, 0x0000, 0x0002}, {1, 0x3FFF, 0xFFFD}};
    for (const auto& c : cases) {
        device_.Shift18 = c.shift18;
        EXPECT_EQ(kiv::EncodeWordParity(c.word), c.coded) << c.word;
    }
}

// A blank check accepts only both low bits set (0xFFFF) and strips the word to 0x3FFF. A verify
// accepts only the real encoding of 0x3FFF, which is 0xFFFD, so 0xFFFF fails there.
TEST_F(StepHelpersTest, BlankCheckAcceptsBothParityBitsSetOnly) {
    device_.Shift18 = 1;
    kiv::StepHelpers().compareMode = kiv::kCompareBlankCheck;
    uint16_t word = 0xFFFF;
    EXPECT_EQ(kiv::CheckWordParity(&word), 0);
    EXPECT_EQ(word, 0x3FFF);
    word = 0xFFFE;
    EXPECT_EQ(kiv::CheckWordParity(&word), 1);
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    word = 0xFFFD;
    EXPECT_EQ(kiv::CheckWordParity(&word), 0);
    word = 0xFFFF;
    EXPECT_EQ(kiv::CheckWordParity(&word), 1);
}

// End 62 is the first byte of the last 2-byte word, so the range is 0..63: one 64-byte block,
// block count 0 and no progress. Advancing to 64 passes the end.
TEST_F(StepHelpersTest, RangeOfExactlyOneBlockHasNoProgressAndOneFullBlock) {
    Cursor().address = 0;
    Cursor().endAddress = 62;  // first byte of the last word
    Cursor().blockSize = 64;
    kiv::InitBlockProgress(0);
    EXPECT_EQ(Cursor().blockCount, 0);
    EXPECT_EQ(Cursor().progressOn, 0);
    kiv::SetNextBlockLength(2);
    EXPECT_EQ(Cursor().blockLength, 64);
    kiv::AdvanceBlockAddress();
    EXPECT_EQ(Cursor().address, 64u);
}

// 0x100..0x1C7 is 200 bytes: three full 64-byte blocks and 200 - 192 = 8 left for the last.
// blockCount reads 3 while blocksDone counts all 4.
TEST_F(StepHelpersTest, BlockWalkCountsProgressAndCutsTheLastBlock) {
    Cursor().address = 0x100;
    Cursor().endAddress = 0x100 + 199;
    Cursor().blockSize = 64;
    kiv::InitBlockProgress(1);
    EXPECT_EQ(Cursor().blockCount, 3);
    EXPECT_EQ(Cursor().progressOn, 1);
    std::vector<uint16_t> lengths;
    while (Cursor().address <= Cursor().endAddress) {
        kiv::SetNextBlockLength(1);
        lengths.push_back(Cursor().blockLength);
        kiv::AdvanceBlockAddress();
        kiv::CountBlockDone();
    }
    EXPECT_EQ(lengths, (std::vector<uint16_t>{64, 64, 64, 8}));
    EXPECT_EQ(Cursor().blocksDone, 4u);
}

// A block size of 0 falls back to one 2-byte word per block. Range 0..7 then walks in 4 blocks of
// 2 bytes.
TEST_F(StepHelpersTest, BlockOfZeroSizeStillWalksInWholeWords) {
    Cursor().address = 0;
    Cursor().endAddress = 6;
    Cursor().blockSize = 0;
    kiv::InitBlockProgress(2);
    EXPECT_EQ(Cursor().blockCount, 4);
    kiv::SetNextBlockLength(2);
    EXPECT_EQ(Cursor().blockLength, 2);
}

// End 126 is 64 two-byte addresses, carried as 64 * 3 = 192 bytes. With 96-byte blocks that is two
// blocks, and blockCount reads 1.
TEST_F(StepHelpersTest, TwentyFourBitWalkCountsThreeBytesPerWord) {
    Cursor().address = 0;
    Cursor().endAddress = 126;  // 64 words of 3 bytes = 192
    Cursor().blockSize = 96;
    kiv::InitBlockProgress24();
    EXPECT_EQ(Cursor().blockCount, 1);
    kiv::SetNextBlockLength24(2);
    EXPECT_EQ(Cursor().blockLength, 96);
}

// Sizes are rounded down to a multiple of the unit but never below one unit. 128 / 3 gives 126,
// while 1 with unit 2 gives 2 and 0 with unit 3 gives 3.
TEST_F(StepHelpersTest, BlockSizesAreRoundedDownToWholeWords) {
    struct Case {
        uint16_t buffer, unit, expected;
    } cases[] = {{128, 2, 128}, {127, 2, 126}, {128, 3, 126}, {130, 4, 128}, {1, 2, 2}, {0, 3, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(kiv::WholeWordBlockSize(c.buffer, c.unit), c.expected) << c.buffer << "/" << c.unit;
}

// Mismatches are listed by word address, half the byte address: byte 0x40 gives word 0x20. The
// list holds 20 entries (pmList[0..19]), and the 21st mismatch only raises the count to 21.
TEST_F(StepHelpersTest, TwentyFirstProgramMemoryMismatchIsCountedButNotListed) {
    device_.PmInitW = 0x3FFF;
    kiv::StepHelpers().compareMode = kiv::kCompareBlankCheck;
    std::vector<uint8_t> reply(2 * 21, 0x00);  // 21 words, none blank
    SetReply(reply);
    kiv::CheckPmWords(0x40, static_cast<uint16_t>(reply.size()));
    EXPECT_EQ(Errors().pmErrors, 21u);
    EXPECT_EQ(Errors().pmList[0], 0x20u);
    EXPECT_EQ(Errors().pmList[19], 0x20u + 19);
    EXPECT_TRUE(kiv::SumErrorCounters());
    EXPECT_EQ(Errors().total, 21);
}

// Read-only mode compares nothing. A byte compare lists the byte offset of the difference (3). A
// word compare lists the word index (3 / 2 = 1) and adds to the same counter.
TEST_F(StepHelpersTest, VerifyComparesWithTheImageAndReadOnlyComparesNothing) {
    std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6};
    kiv::Frames().pmWrite = kiv::ImageSpan{image.data(), image.size()};
    SetReply({1, 2, 3, 9, 5, 6});
    kiv::StepHelpers().compareMode = kiv::kCompareReadOnly;
    kiv::CheckPmBytes(0, 6);
    EXPECT_EQ(Errors().pmErrors, 0u);
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    kiv::CheckPmBytes(0, 6);
    EXPECT_EQ(Errors().pmErrors, 1u);
    EXPECT_EQ(Errors().pmList[0], 3u);
    kiv::CheckPmWords(0, 6);
    EXPECT_EQ(Errors().pmErrors, 2u);
    EXPECT_EQ(Errors().pmList[1], 1u);
}

// Word 0 is masked with CsMaskFu: 0xFF34 & 0x00FF equals 0x1234 & 0x00FF, so it matches. Word 1 is
// masked with CsMaskFu2: 0x0F00 against 0x0200 differ. The list stores the word's index, 1.
TEST_F(StepHelpersTest, ConfigurationWordMasksWordOneWithTheSecondMask) {
    device_.CsMaskFu = 0x00FF;
    device_.CsMaskFu2 = 0x0F00;
    kiv::Frames().configWords[0] = 0x1234;
    kiv::Frames().configWords[1] = 0x1234;
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    SetReply({0x34, 0xFF});  // differs only above the low byte
    kiv::CheckConfigWord(0);
    EXPECT_EQ(Errors().cwErrors, 0);
    kiv::CheckConfigWord(1);
    EXPECT_EQ(Errors().cwErrors, 1);
    EXPECT_EQ(Errors().cwList[0], 1u);
}

// Only the counters are cleared. pmList keeps its old entry, so only the counters say how many
// list entries are current.
TEST_F(StepHelpersTest, ClearingCountersLeavesTheLists) {
    Errors().pmErrors = 3;
    Errors().pmList[0] = 7;
    Errors().parityErrors = 2;
    kiv::ClearErrorCounters();
    EXPECT_FALSE(kiv::SumErrorCounters());
    EXPECT_EQ(Errors().pmList[0], 7u);
}

// With resultIndicatorFlag set, a pass lights the even lamps (0x81) and a failing run result
// lights the odd ones. With the flag clear all six are zero. Index 6 is past the six lamps and is
// ignored. The busy indicators set every lamp to 1.
TEST_F(StepHelpersTest, ResultIndicatorsShowGoodOnEvenAndBadOnOddLamps) {
    auto& ind = kiv::Frames().indicators;
    kiv::StepHelpers().resultIndicatorFlag = 1;
    Errors().total = 0;
    kiv::SetResultIndicators();
    EXPECT_EQ(std::vector<uint8_t>(ind, ind + 6), (std::vector<uint8_t>{0x81, 0x80, 0x81, 0x80, 0x81, 0x80}));
    kiv::SetRunResult(7);
    kiv::SetResultIndicators();
    EXPECT_EQ(std::vector<uint8_t>(ind, ind + 6), (std::vector<uint8_t>{0x80, 0x81, 0x80, 0x81, 0x80, 0x81}));
    kiv::StepHelpers().resultIndicatorFlag = 0;
    kiv::SetResultIndicators();
    EXPECT_EQ(std::vector<uint8_t>(ind, ind + 6), std::vector<uint8_t>(6, 0));
    kiv::SetIndicator(6, 1, true);  // out of range: ignored
    EXPECT_EQ(std::vector<uint8_t>(ind, ind + 6), std::vector<uint8_t>(6, 0));
    kiv::StepHelpers().busyIndicatorFlag = 1;
    kiv::SetBusyIndicators(false);
    EXPECT_EQ(std::vector<uint8_t>(ind, ind + 6), std::vector<uint8_t>(6, 1));
}

// "123456789" is the usual CRC check input. A count past the image's end is cut to the image's 9
// bytes, so it gives the same CRC.
TEST_F(StepHelpersTest, CrcOfTheCheckStringIs29B1) {
    std::vector<uint8_t> image = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    kiv::Frames().pmWrite = kiv::ImageSpan{image.data(), image.size()};
    EXPECT_EQ(kiv::ComputeCrc16(0, 9), 0x29B1);
    // A count past the image's end feeds only what is there.
    EXPECT_EQ(kiv::ComputeCrc16(0, 500), 0x29B1);
}

// Within each six-byte group the bytes are fed in the order 0, 1, 2, 5, 3, 4. A count of 4 stops
// after the first four bytes of that order.
TEST_F(StepHelpersTest, PackedCrcFeedsEachSixByteGroupInExecutiveOrder) {
    std::vector<uint8_t> image = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
    kiv::Frames().pmWrite = kiv::ImageSpan{image.data(), image.size()};
    const std::vector<uint8_t> fed = {10, 11, 12, 15, 13, 14, 20, 21, 22, 25, 23, 24};
    EXPECT_EQ(kiv::ComputeCrc16Packed24(0, 12), kiv::Crc16OfBytes(fed.data(), fed.size()));
    EXPECT_EQ(kiv::ComputeCrc16Packed24(0, 4), kiv::Crc16OfBytes(fed.data(), 4));
}

// A merge replaces only the FuPreserveMask bits: (0x1234 & ~0x3000) | 0x2000 = 0x2234. The fill
// returns the word before filling (0x2234) and then ORs in FuInitW 0x0FFF, giving 0x2FFF.
TEST_F(StepHelpersTest, ConfigurationWordZeroKeepsOnlyThePreservedBits) {
    device_.FuPreserveMask = 0x3000;
    device_.FuInitW = 0x0FFF;
    kiv::SetFirstConfigWord(0x1234);
    kiv::MergeConfigWordBits(0x2000);
    EXPECT_EQ(kiv::Frames().configWords[0], 0x2234);
    EXPECT_EQ(kiv::FillConfigWordUnmaskedBits(), 0x2234);
    EXPECT_EQ(kiv::Frames().configWords[0], 0x2FFF);
}

// Both addresses are printed as six hex digits, joined by '-' and followed by "hex".
TEST_F(StepHelpersTest, LoadingPeStatusShowsBothAddressesInSixHexDigits) {
    kiv::ShowLoadingPeStatus(0x800000, 0x8007FF);
    EXPECT_STREQ(kiv::StatusLine1(), "Loading PE 800000-8007FFhex");
}

}  // namespace
