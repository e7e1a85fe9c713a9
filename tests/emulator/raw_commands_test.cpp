// Command 26: raw requests (target unit, command code, payload) answered by
// a status byte and a 32-byte block.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

// The payload is taken by value, so putting unit and code in front of it leaves the caller's
// vector alone; the frame carries [unit, code, payload...] as command 26.
std::vector<uint8_t> Raw(uint8_t unit, uint8_t code, std::vector<uint8_t> payload, uint8_t address = kAddr0) {
    payload.insert(payload.begin(), {unit, code});
    return Frame(address, 26, payload);
}

// A reply that could not be read keeps ok false and status 0xFF, a value none of the expected
// statuses uses.
struct RawReply {
    bool ok = false;
    uint8_t status = 0xFF;
    std::vector<uint8_t> block;
};

class RawTest : public EmulatorTest {
protected:
    // A good reply is 33 data bytes: the status, then the 32-byte block. Bit 7 of the request
    // frame's second byte picks the mode (1 or 0) that Sum checks the checksum with.
    RawReply RawOf(const std::vector<uint8_t>& frame) {
        RawReply out;
        const DataReply r = DataOf(frame);
        if (!r.ok) {
            return out;
        }
        EXPECT_EQ(r.data.size(), 33u);
        EXPECT_EQ(r.checksum, Sum(r.data, (frame[1] & 0x80) ? 1 : 0));
        // A reply of the wrong size comes back not ok, so callers stop at ASSERT_TRUE(r.ok) before
        // they index the block.
        if (r.data.size() != 33) {
            return out;
        }
        out.ok = true;
        out.status = r.data[0];
        out.block.assign(r.data.begin() + 1, r.data.end());
        return out;
    }
};

TEST_F(RawTest, AnswersEachRawRequestWithAStatusAndABlock) {
    struct Row {
        const char* what;
        uint8_t unit, code;
        std::vector<uint8_t> payload;
        uint8_t status;
    };
    // Status 0x00 marks a request carried out, 0x01 a parameter refused (an absent channel or
    // state, or an action count outside 1..60), and 0x02 a request not handled (unknown code, unit
    // 3, or an executive request with no target).
    const Row rows[] = {
        {"A/D channel 6", 0, 40, {6, 0, 1, 2, 0x10, 0x00}, 0x00},
        {"A/D channel 4 is none", 0, 40, {4, 0, 0, 0, 0, 0, 0, 0}, 0x01},
        {"D/A channel 2", 0, 41, {2, 0x40, 0x00, 0, 0, 0, 0, 0}, 0x00},
        {"D/A channel 3 is none", 0, 41, {3, 0, 0}, 0x01},
        {"pin 24 state 3", 0, 42, {24, 3, 0, 0, 0, 0, 0, 0}, 0x00},
        {"state 4 is none", 0, 42, {5, 4}, 0x01},
        {"clock/data parameters", 0, 44, {1, 2, 0, 0, 0, 0, 0, 0}, 0x00},
        {"single clock/data action", 0, 45, {1, 2, 3, 0, 0, 0, 0, 0}, 0x00},
        {"safe off", 0, 46, {0, 0, 0, 0, 0, 0, 0, 0}, 0x00},
        {"test pattern", 0, 47, {1, 2}, 0x00},
        {"60 clock/data actions", 0, 48, {60}, 0x00},
        {"61 clock/data actions", 0, 48, {61}, 0x01},
        {"0 clock/data actions", 0, 48, {0}, 0x01},
        {"clock/data frequency", 0, 49, {1, 2, 3}, 0x00},
        {"executive request without a target", 0, 128, {5}, 0x02},
        {"unknown code", 0, 99, {}, 0x02},
        {"test-board unit", 3, 1, {0, 0, 1, 1, 0x88, 0x13}, 0x02},
    };
    for (const Row& row : rows) {
        const RawReply r = RawOf(Raw(row.unit, row.code, row.payload));
        ASSERT_TRUE(r.ok) << row.what;
        EXPECT_EQ(r.status, row.status) << row.what;
        // Every request is recorded, refused ones included, and the recorded payload is the one
        // sent, without unit and code.
        const kivemu::RawCommand last = emu_->Channel(1).lastRaw;
        EXPECT_EQ(last.unit, row.unit) << row.what;
        EXPECT_EQ(last.code, row.code) << row.what;
        EXPECT_EQ(last.payload, row.payload) << row.what;
    }
    // Each of the 17 rows counts once, whatever its status.
    EXPECT_EQ(emu_->Channel(1).rawCommands, std::size(rows));
}

// Sent to kAddr1, so RawOf checks the reply's sum in the checksum mode that frame selects; the
// large counts put high bytes into the block.
TEST_F(RawTest, SumsTheRawReplyInTheFramesChecksumMode) {
    emu_->SetAdcCounts(9, 0xFFFF, 0xF0F0);
    const RawReply r = RawOf(Raw(0, 40, {9, 0, 0, 0, 0, 0}, kAddr1));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0x00);
}

// Counts come back little-endian, first then second: 0x0123 and 0x0456 read as 23 01 56 04.
// Channel 7 was given no counts, so its block is all zeros.
TEST_F(RawTest, ReadsTheAdCountsSetForTheChannel) {
    emu_->SetAdcCounts(6, 0x0123, 0x0456);
    const RawReply r = RawOf(Raw(0, 40, {6, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0x00);
    EXPECT_EQ((std::vector<uint8_t>(r.block.begin(), r.block.begin() + 4)),
              (std::vector<uint8_t>{0x23, 0x01, 0x56, 0x04}));
    const RawReply other = RawOf(Raw(0, 40, {7, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(other.block, std::vector<uint8_t>(32, 0));
}

// The D/A bytes 0x34, 0x12 are stored as the count 0x1234 for channel 1.
TEST_F(RawTest, KeepsDaCountsAndPinStatesUntilSafeOff) {
    EXPECT_EQ(RawOf(Raw(0, 41, {1, 0x34, 0x12, 0, 0, 0, 0, 0})).status, 0x00);
    const RawReply pin = RawOf(Raw(0, 42, {8, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pin.status, 0x00);
    EXPECT_EQ(pin.block[0], 1) << "a pin driven high reads high";
    EXPECT_EQ(emu_->Channel(1).daCounts[1], 0x1234);
    EXPECT_EQ(emu_->Channel(1).pinStates[8], 1);

    // Command 35 first powers the target, so that safe off has a supply to take down: afterwards
    // the target is Off with no supply.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 35, {128, 126, 20})), 0x11);
    EXPECT_EQ(RawOf(Raw(0, 46, {0, 0, 0, 0, 0, 0, 0, 0})).status, 0x00);
    const kivemu::ChannelState ch = emu_->Channel(1);
    EXPECT_EQ(ch.daCounts[1], 0);
    EXPECT_EQ(ch.pinStates[8], 0);
    EXPECT_EQ(ch.safeOffs, 1u);
    EXPECT_EQ(ch.target.mode, kivemu::TargetMode::Off);
    EXPECT_FALSE(ch.target.vddOn);
}

// Canned replies are kept per unit and code; the given bytes start the block and the rest of it is
// zero.
TEST_F(RawTest, GivesACannedReplyUntilTheRepliesAreCleared) {
    emu_->SetRawReply(0, 129, 0x00, {7, 0x02});
    RawReply r = RawOf(Raw(0, 129, {3, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0x00);
    EXPECT_EQ(r.block[0], 7);
    EXPECT_EQ(r.block[1], 0x02);
    EXPECT_EQ(r.block[2], 0);

    emu_->SetRawReply(0, 129, 0x03, {});   // replaces the first
    EXPECT_EQ(RawOf(Raw(0, 129, {3})).status, 0x03);
    emu_->SetRawReply(0, 42, 0x01, {});   // overrides simulated codes too
    EXPECT_EQ(RawOf(Raw(0, 42, {1, 0})).status, 0x01);

    // After clearing, code 129 is unhandled again (0x02) and code 42 is simulated again (0x00).
    emu_->ClearRawReplies();
    EXPECT_EQ(RawOf(Raw(0, 129, {3})).status, 0x02);
    EXPECT_EQ(RawOf(Raw(0, 42, {1, 0})).status, 0x00);
}

// A payload of zero or one byte lacks a unit or a code: it is answered with 0x02 and not counted
// as a raw command.
TEST_F(RawTest, RefusesARawRequestWithoutUnitAndCode) {
    for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{}, std::vector<uint8_t>{0}}) {
        const RawReply r = RawOf(Frame(kAddr0, 26, payload));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 0x02);
    }
    EXPECT_EQ(emu_->Channel(1).rawCommands, 0u);
}

}  // namespace
}  // namespace kivemu_test
