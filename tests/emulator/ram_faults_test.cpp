// RAM buffer faults: a cell that flips bits of what is written to it, and
// RAM reads answered with an empty reply.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

// SetUp is left empty so that no emulator is served until a test has chosen its fault options
// through Start.
class RamFaultsTest : public EmulatorTest {
protected:
    void SetUp() override {}
    void Start(int faultyCell, uint8_t bits, bool emptyReads) {
        Options o = Options::ForProfile(Profile::Kiv2);
        o.faultyRamCell = faultyCell;
        o.faultyRamBits = bits;
        o.emptyRamReads = emptyReads;
        StartServed(o);
    }
    // Points the RAM buffer at the address (command 4), writes the bytes there (command 5), then
    // points it back to the same address so that a following read (command 6) starts at the first
    // byte written.
    void WriteRam(uint8_t address, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(StatusOf(Frame(kAddr0, 4, {address, 0})), 0x11);
        ASSERT_EQ(StatusOf(Frame(kAddr0, 5, bytes)), 0x11);
        ASSERT_EQ(StatusOf(Frame(kAddr0, 4, {address, 0})), 0x11);
    }
};

// Cell 11 takes the second byte: 0x20 XOR 0x81 gives 0xA1, while cells 10 and 12 keep 0x10 and
// 0x30.
TEST_F(RamFaultsTest, AFaultyCellFlipsItsBitsAndNoOther) {
    Start(11, 0x81, false);
    WriteRam(10, {0x10, 0x20, 0x30});
    const DataReply r = DataOf(Frame(kAddr0, 6, {3}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0x10, 0xA1, 0x30}));
}

TEST_F(RamFaultsTest, EmptyRamReadsCarryNoBytes) {
    // Cell -1 names no faulty cell, so only the empty-read option is in play; the bytes are
    // checked in the channel state because the reply carries none.
    Start(-1, 0x01, true);
    WriteRam(0, {1, 2, 3});
    const DataReply r = DataOf(Frame(kAddr0, 6, {3}));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(emu_->Channel(1).ram[2], 3) << "the writes went in";
}

}  // namespace
}  // namespace kivemu_test
