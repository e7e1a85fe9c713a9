// KivWinComLine with a serialization file (/S): each run programs the next
// serial number and leaves the one after it in the file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "emulator.h"
#include "emulator_fixture.h"

namespace {

using kivtest::CommandLineOnEmulator;

// The midrange part's RETLW word at the word address, or -1.
int RetlwAt(const std::map<uint32_t, uint8_t>& dump, uint32_t word) {
    const auto low = dump.find(2 * word);
    const auto high = dump.find(2 * word + 1);
    if (low == dump.end() || high == dump.end() || high->second != 0x34) return -1;
    return low->second;
}

TEST_F(CommandLineOnEmulator, TwoRunsWithASerFileProgramConsecutiveNumbers) {
    dir_.Write("line.ser",
               "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\nCurrentValue = 00FF\n"
               "IncrementValue = 1\n");
    const char* expected[] = {"0100", "0101"};
    for (int part = 0; part < 2; ++part) {
        emulator_->EraseTarget();
        ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex /Sline.ser")) << "part " << part;
        const auto dump = emulator_->DumpImage();
        EXPECT_EQ(RetlwAt(dump, 0x700), part == 0 ? 0xFF : 0x00) << "part " << part;
        EXPECT_EQ(RetlwAt(dump, 0x701), 0x00 + part) << "part " << part;
        EXPECT_NE(dir_.Read("line.ser").find(std::string("CurrentValue = ") + expected[part] + " (Hex)"),
                  std::string::npos)
            << dir_.Read("line.ser");
    }
}

}  // namespace
