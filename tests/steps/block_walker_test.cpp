// The block walker with a small family of its own, run against the emulated
// target of a midrange part: the frames a walk sends in order, the block
// lengths it cuts, the blocks it leaves out, where a resent block starts, the
// progress it reports and the mismatches its compare records.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "engine/selection.h"
#include "emulator_fixture.h"
#include "steps/step_types.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "steps/block_walker.h"
#include "steps/midrange_steps.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace steps_test {
namespace {

constexpr uint32_t kPic16F877A = 392;
constexpr uint16_t kBlank = 0x3FFF;

// What the fake family's hooks saw.
struct Seen {
    std::vector<std::pair<uint32_t, uint16_t>> blocks;  // cursor address, image bytes
    std::vector<std::pair<uint32_t, int32_t>> progress; // position, maximum
    uint16_t deviceBlock = 8;
    kivemu::Emulator* emu = nullptr;
    int dropAckOfBlock = -1;  // the answer to this block loses its acknowledge
};
Seen seen;

bool FakeBegin(uint32_t start, uint32_t end, kiv::WalkArea* area) {
    area->start = start;
    area->end = end;
    area->deviceBlock = seen.deviceBlock;
    return true;
}

bool FakeStartAddress(const kiv::TransferCursor& c) {
    kiv::PutSetAddressFrame(c.address);
    return true;
}

void Record(const kiv::TransferCursor& c) {
    if (seen.emu != nullptr && static_cast<int>(seen.blocks.size()) == seen.dropAckOfBlock) seen.emu->InjectDropByte(0);
    seen.blocks.emplace_back(c.address, c.blockLength);
}

void FakeWrite(const kiv::TransferCursor& c) {
    Record(c);
    kiv::PutPmWriteWordsFrame(c.address, c.blockLength);
}

void FakeRead(const kiv::TransferCursor& c) {
    Record(c);
    kiv::PutReadWordsFrame(static_cast<uint8_t>(c.blockLength));
}

void FakeTake(const kiv::TransferCursor& c) { kiv::StoreReplyInPmRead(c.address, c.blockLength); }
void FakeCompare(const kiv::TransferCursor& c) { kiv::CheckPmWords(c.address, c.blockLength); }

bool FakeIsBlank(const kiv::TransferCursor& c) {
    return kiv::ImageBlockIsBlank(kiv::Frames().pmWrite, c.address, c.blockLength, 2, kBlank);
}

bool FakeClose() {
    kiv::PutShutdownFrame();
    return true;
}

void FakeProgress(uint32_t position, int32_t maximum) { seen.progress.emplace_back(position, maximum); }

// 14-bit words of two bytes, the cursor counting bytes, blocks of the
// family's own size; every block moves the target's pointer on by itself and
// arms its address for a resend.
kiv::BlockWalk FakeWalk(bool read) {
    kiv::BlockWalk w{
        .wordBytes = 2,
        .wordStep = 2,
        .advanceUnit = 2,
        .endExtra = 1,
        .blockSize = kiv::BlockSizeRule::Device,
        .pointer = kiv::BlockPointer::Advances,
        .armRetryAddress = true,
        .progress = kiv::WalkProgress::Blocks,
        .progressExtra = 1,
        .begin = FakeBegin,
        .opening = {FakeStartAddress},
        .blockAddress = [](uint32_t address) { return address; },
        .putBlock = read ? FakeRead : FakeWrite,
        .takeBlock = read ? FakeTake : nullptr,
        .compare = read ? FakeCompare : nullptr,
        .isBlank = FakeIsBlank,
        .close = FakeClose,
        .onProgress = FakeProgress,
    };
    return w;
}

class BlockWalkerTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
        ASSERT_EQ(kiv::ApplyDevice(kPic16F877A, 0), 0);
        ASSERT_TRUE(emu_->SetDevice("PIC16F877A"));
        kiv::BeginStepsRun();
        kiv::LiveProgrammerInfo().bufferSize = 32;
        seen = Seen{};
        seen.emu = emu_.get();
        Fresh();
    }

    void TearDown() override {
        seen = Seen{};
        EmulatorTest::TearDown();
    }

    void Fresh() {
        emu_->ClearLog();
        seen.blocks.clear();
        seen.progress.clear();
    }

    // Runs the walk over words first..last until it is done (or the link
    // fails); its StepResults.
    std::vector<uint16_t> Walk(const kiv::BlockWalk& walk, uint32_t first, uint32_t last) {
        kiv::StepSubState() = 0;
        std::vector<uint16_t> results;
        for (int call = 0; call < 1000; ++call) {
            const uint16_t r = kiv::RunBlockWalk(walk, first * 2, last * 2 + 1);
            results.push_back(r);
            kiv::Link().prefixArmed = false;  // as the sequencer does after every exchange
            if (kiv::Link().linkStatus != kiv::kLinkAnswered || (r & kiv::kStepDone)) break;
        }
        kiv::StepSubState() = 0;
        return results;
    }

    static uint16_t ImageValue(uint32_t word) { return static_cast<uint16_t>((0x0155 + word * 13) & 0x3FFF); }

    void SetImageWord(uint32_t word, uint16_t value) {
        auto& pm = kiv::Images().pm;
        pm[2 * word] = static_cast<uint8_t>(value);
        pm[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }

    void FillImage(uint32_t words) {
        for (uint32_t w = 0; w < words; ++w) SetImageWord(w, ImageValue(w));
    }

    uint16_t TargetWord(uint32_t word) {
        uint16_t v = 0;
        EXPECT_TRUE(emu_->Peek(kivemu::Memory::Program, word, &v));
        return v;
    }

    // Payload bytes of each block frame (command 2 or 3) sent.
    std::vector<int> BlockPayloads() {
        std::vector<int> lengths;
        for (const auto& f : FramesToProgrammer()) {
            if (f[2] == 2) lengths.push_back(f[0] - 2);
            if (f[2] == 3) lengths.push_back(f[3]);
        }
        return lengths;
    }

    // Byte addresses of the address frames (command 1) sent.
    std::vector<uint32_t> AddressFrames() {
        std::vector<uint32_t> addresses;
        for (const auto& f : FramesToProgrammer())
            if (f[2] == 1) addresses.push_back(f[3] | f[4] << 8 | f[5] << 16 | static_cast<uint32_t>(f[6]) << 24);
        return addresses;
    }
};

std::vector<int> Commands(int blocks, int command) {
    std::vector<int> c{1};
    c.insert(c.end(), blocks, command);
    c.push_back(8);
    return c;
}

TEST_F(BlockWalkerTest, AreasAreCutIntoBlocksWithTheLastOnePartialAndProgressCountsEachBlock) {
    struct Case {
        const char* name;
        uint32_t first, last;  // words
        uint16_t block;        // bytes
        bool align;
        std::vector<int> payloads;
        int32_t maximum;
    } cases[] = {
        {"exact multiple", 0, 15, 8, false, {8, 8, 8, 8}, 4},
        {"partial last block", 0, 9, 8, false, {8, 8, 4}, 2},
        {"one word", 0x20, 0x20, 8, false, {2}, 0},
        {"unaligned start", 3, 7, 8, false, {8, 2}, 1},
        {"aligned blocks", 3, 10, 8, true, {2, 8, 6}, 2},
        {"block larger than the area", 0, 2, 64, false, {6}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.deviceBlock = c.block;
        emu_->EraseTarget();
        FillImage(0x40);
        Fresh();
        kiv::BlockWalk walk = FakeWalk(false);
        walk.alignBlocks = c.align;
        const auto results = Walk(walk, c.first, c.last);
        const int blocks = static_cast<int>(c.payloads.size());

        EXPECT_EQ(CommandsToProgrammer(), Commands(blocks, 2));
        EXPECT_EQ(BlockPayloads(), c.payloads);
        ASSERT_EQ(AddressFrames().size(), 1u);
        EXPECT_EQ(AddressFrames()[0], c.first * 2);
        for (uint32_t w = c.first; w <= c.last; ++w) EXPECT_EQ(TargetWord(w), ImageValue(w)) << w;
        if (c.first > 0) {
            EXPECT_EQ(TargetWord(c.first - 1), kBlank);
        }
        EXPECT_EQ(TargetWord(c.last + 1), kBlank);

        // Progress: the maximum first, then one position per block, each
        // block frame a step of the bar when the bar is on.
        ASSERT_EQ(seen.progress.size(), c.payloads.size() + 1);
        for (size_t i = 0; i < seen.progress.size(); ++i) {
            EXPECT_EQ(seen.progress[i].first, i);
            EXPECT_EQ(seen.progress[i].second, c.maximum);
        }
        const bool bar = c.maximum >= 1;
        std::vector<uint16_t> expected{bar ? kiv::kStepBarStart : kiv::kStepLinesShow};
        expected.insert(expected.end(), blocks, bar ? kiv::kStepBarAdvance : kiv::kStepCallAgain);
        // The close brings the bar to its maximum.
        expected.push_back(bar ? kiv::kStepBarAdvance : kiv::kStepCallAgain);
        expected.push_back(kiv::kStepDone);
        EXPECT_EQ(results, expected);
        // What the run loop hands to the window or the host's callback.
        EXPECT_EQ(kiv::Sequencer().progressMax, c.maximum);
        EXPECT_EQ(kiv::Sequencer().progressPosition, c.maximum);
    }
}

TEST_F(BlockWalkerTest, ExactMultipleBringsTheProgressToItsMaximumWithTheLastBlock) {
    seen.deviceBlock = 8;
    FillImage(0x40);
    Walk(FakeWalk(false), 0, 0x3F);
    ASSERT_FALSE(seen.progress.empty());
    EXPECT_EQ(seen.progress.back().first, 16u);
    EXPECT_EQ(seen.progress.back().second, 16);
    EXPECT_EQ(kiv::Cursor().progressOn, 1);
}

TEST_F(BlockWalkerTest, CompareRecordsAMismatchAtTheWordItIsIn) {
    struct Case {
        const char* name;
        uint32_t first, last, corrupt;
    } cases[] = {
        {"first word", 4, 13, 4},
        {"last word of a partial block", 4, 13, 13},
        {"last word of a whole block", 0, 15, 15},
        {"the only word", 0x21, 0x21, 0x21},
    };
    seen.deviceBlock = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu_->EraseTarget();
        FillImage(0x40);
        Walk(FakeWalk(false), c.first, c.last);
        ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, c.corrupt, 0x0010));
        kiv::RunStep(7);  // verify
        kiv::ClearErrorCounters();
        Fresh();
        Walk(FakeWalk(true), c.first, c.last);
        EXPECT_EQ(kiv::Errors().pmErrors, 1u);
        EXPECT_EQ(kiv::Errors().pmList[0], c.corrupt);
        // The read area holds what the target gave, the changed word too.
        const auto& read = kiv::Images().pmCopy;
        EXPECT_EQ(read[2 * c.corrupt] | read[2 * c.corrupt + 1] << 8, ImageValue(c.corrupt) ^ 0x0010);
    }
}

TEST_F(BlockWalkerTest, BlankCheckCountsEveryWordThatIsNotBlankAndNothingElse) {
    seen.deviceBlock = 8;
    emu_->EraseTarget();
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, 0, 0x0000));
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, 9, 0x1234));
    kiv::RunStep(6);  // blank check
    kiv::ClearErrorCounters();
    Walk(FakeWalk(true), 0, 9);
    EXPECT_EQ(kiv::Errors().pmErrors, 2u);
    EXPECT_EQ(kiv::Errors().pmList[0], 0u);
    EXPECT_EQ(kiv::Errors().pmList[1], 9u);
    kiv::RunStep(8);  // read only: nothing compared
    kiv::ClearErrorCounters();
    Walk(FakeWalk(true), 0, 9);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
}

TEST_F(BlockWalkerTest, BlankBlocksAreLeftOutAndTheNextBlockSentGetsItsAddressFirst) {
    struct Case {
        const char* name;
        std::vector<bool> blank;  // per block of four words
        std::vector<int> commands;
        std::vector<uint32_t> addresses;
        uint32_t lastPosition;
    } cases[] = {
        {"blank middle", {false, true, true, false}, {1, 2, 1, 2, 8}, {0, 24}, 4},
        {"blank first and last", {true, false, false, true}, {1, 1, 2, 2, 8}, {0, 8}, 4},
        {"nothing blank", {false, false, false, false}, {1, 2, 2, 2, 2, 8}, {0}, 4},
        {"all blank", {true, true, true, true}, {1, 8}, {0}, 4},
    };
    seen.deviceBlock = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu_->EraseTarget();
        for (uint32_t w = 0; w < 16; ++w) SetImageWord(w, c.blank[w / 4] ? kBlank : ImageValue(w));
        Fresh();
        kiv::BlockWalk walk = FakeWalk(false);
        walk.skipBlankBlocks = true;
        Walk(walk, 0, 15);
        EXPECT_EQ(CommandsToProgrammer(), c.commands);
        EXPECT_EQ(AddressFrames(), c.addresses);
        for (uint32_t w = 0; w < 16; ++w) EXPECT_EQ(TargetWord(w), c.blank[w / 4] ? kBlank : ImageValue(w)) << w;
        ASSERT_FALSE(seen.progress.empty());
        EXPECT_EQ(seen.progress.back().first, c.lastPosition);  // skipped blocks count too
    }
}

TEST_F(BlockWalkerTest, ABlockWhoseAnswerWasLostIsResentFromItsOwnAddress) {
    // The target took the block and moved its pointer on; only its answer was
    // lost. The resend must start with the block's address again.
    seen.deviceBlock = 8;
    emu_->EraseTarget();
    FillImage(16);
    seen.dropAckOfBlock = 2;
    Walk(FakeWalk(false), 0, 15);
    EXPECT_EQ(kiv::Link().linkStatus, kiv::kLinkAnswered);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 2, 2, 2, 1, 2, 2, 8}));
    EXPECT_EQ(AddressFrames(), (std::vector<uint32_t>{0, 16}));
    for (uint32_t w = 0; w < 16; ++w) EXPECT_EQ(TargetWord(w), ImageValue(w)) << w;
}

TEST_F(BlockWalkerTest, WordsOfThreeImageBytesAdvanceTheAddressByTwo) {
    // A 24-bit family's units: the cursor counts device addresses (two per
    // word), the blocks image bytes (three per word).
    struct Case {
        const char* name;
        uint32_t end;  // device address of the last word
        std::vector<std::pair<uint32_t, uint16_t>> blocks;
        int32_t maximum;
    } cases[] = {
        {"two whole blocks", 0x3E, {{0, 48}, {32, 48}}, 1},
        {"partial last block", 0x2A, {{0, 48}, {32, 18}}, 0},
    };
    seen.deviceBlock = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        kiv::BlockWalk walk = FakeWalk(true);
        walk.wordBytes = 3;
        walk.endExtra = 2;
        walk.progressExtra = 2;
        walk.progressAdjust = -1;
        walk.takeBlock = nullptr;
        walk.compare = nullptr;
        kiv::StepSubState() = 0;
        for (int call = 0; call < 20; ++call) {
            const uint16_t r = kiv::RunBlockWalk(walk, 0, c.end);
            kiv::Link().prefixArmed = false;
            if (r & kiv::kStepDone) break;
        }
        kiv::StepSubState() = 0;
        EXPECT_EQ(seen.blocks, c.blocks);
        ASSERT_FALSE(seen.progress.empty());
        EXPECT_EQ(seen.progress.front().second, c.maximum);
    }
}

TEST_F(BlockWalkerTest, BlockSizeRulesFollowTheProgrammerBufferAndTheDeviceBlock) {
    struct Case {
        kiv::BlockSizeRule rule;
        uint8_t wordBytes;
        uint16_t buffer, device, size;
    } cases[] = {
        {kiv::BlockSizeRule::Buffer, 2, 32, 0, 32},
        {kiv::BlockSizeRule::Buffer, 2, 255, 0, 194},  // one frame's payload in whole words
        {kiv::BlockSizeRule::Buffer, 3, 255, 0, 195},
        {kiv::BlockSizeRule::Buffer, 2, 7, 0, 6},
        {kiv::BlockSizeRule::Buffer, 2, 0, 0, 2},
        {kiv::BlockSizeRule::BufferOrDevice, 2, 64, 16, 64},
        {kiv::BlockSizeRule::BufferOrDevice, 2, 64, 24, 24},
        {kiv::BlockSizeRule::DeviceCutToBuffer, 3, 64, 192, 63},
        {kiv::BlockSizeRule::DeviceCutToBuffer, 3, 128, 96, 96},
        {kiv::BlockSizeRule::Device, 1, 64, 1, 1},
        {kiv::BlockSizeRule::Device, 2, 64, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.rule) << " buffer " << c.buffer << " device "
                                        << c.device);
        kiv::LiveProgrammerInfo().bufferSize = c.buffer;
        EXPECT_EQ(kiv::WalkBlockSize(c.rule, c.wordBytes, c.device), c.size);
    }
}

}  // namespace
}  // namespace steps_test
