// The read-back compare of a programmer-RAM write, end to end against a
// programmer whose RAM cell 7 flips bit 1: the secure-message layer sets the
// skip-mismatch flag before a write it expects to read back differently.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator_fixture.h"
#include "kiv_api.h"
#include "steps/ram_steps.h"

namespace steps_test {
namespace {

class RamMismatchTest : public EmulatorTest {
protected:
    void SetUp() override {
        kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        o.faultyRamCell = 7;
        o.faultyRamBits = 0x02;
        StartWith(o);
        kiv::ResetRamStepState();
    }
};

TEST_F(RamMismatchTest, AMismatchIs7UnlessTheWriteWasToldToExpectIt) {
    const std::vector<uint8_t> src(256, 0x10);
    struct Row {
        const char* what;
        bool skip;
        int first;
        int result;
    };
    const Row rows[] = {
        {"over the faulty cell", false, 0, 7},
        {"told to expect it", true, 0, 0},
        {"the flag served one write only", false, 0, 7},
        {"flag set, cell not written", true, 8, 0},
        {"beside the cell", false, 8, 0},
    };
    for (const Row& row : rows) {
        kiv::RamBuffer().skipMismatch = row.skip ? 1 : 0;
        EXPECT_EQ(KivRamBufWrite(src.data(), row.first, 8), row.result) << row.what;
        EXPECT_EQ(kiv::RamBuffer().skipMismatch, 0) << row.what;
    }
    // The mismatch itself is still recorded when it is skipped.
    kiv::RamBuffer().skipMismatch = 1;
    EXPECT_EQ(KivRamByteWr(0x01, 7), 0);
    EXPECT_EQ(kiv::RamBuffer().mismatch, 1);
    EXPECT_EQ(emu_->Channel(1).ram[7], 0x03);
}

}  // namespace
}  // namespace steps_test
