// The read-back compare of a programmer-RAM write, end to end against a
// programmer whose RAM cell 7 flips bit 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator_fixture.h"
#include "kiv_api.h"
#include "frames/run_context.h"

namespace steps_test {
namespace {

// Fixture that starts the emulator on the Kiv2 profile with a faulty cell. Each test therefore
// runs against RAM whose cell 7 reads back with the bits in faultyRamBits flipped.
class RamMismatchTest : public EmulatorTest {
protected:
    void SetUp() override {
        kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        o.faultyRamCell = 7;
        // Mask 0x02 flips bit 1, so a stored 0x01 reads back as 0x01 ^ 0x02 = 0x03.
        o.faultyRamBits = 0x02;
        StartWith(o);
    }
};

TEST_F(RamMismatchTest, AMismatchIs7OnlyForTheWriteThatCoversTheFaultyCell) {
    const std::vector<uint8_t> src(256, 0x10);
    struct Row {
        const char* what;
        int first;
        int result;
    };
    // Each write covers 8 cells from first. 0..7 and 4..11 include cell 7 and give 7; 8..15 does
    // not and gives 0, even right after a mismatching write.
    const Row rows[] = {
        {"over the faulty cell", 0, 7},
        {"beside the cell", 8, 0},
        {"over it again", 4, 7},
        {"beside it again: nothing of the last write is left", 8, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(KivRamBufWrite(src.data(), row.first, 8), row.result) << row.what;
    // A single-byte write to cell 7 also returns 7. The run keeps the mismatch in its results, and
    // the programmer's RAM holds the flipped value.
    EXPECT_EQ(KivRamByteWr(0x01, 7), 7);
    EXPECT_TRUE(kiv::Run().results.ramMismatch);
    EXPECT_EQ(emu_->Channel(1).ram[7], 0x03);
}

}  // namespace
}  // namespace steps_test
