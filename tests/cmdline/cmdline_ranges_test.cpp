// KivWinComLine with the automatic PM and DM ranges (preferences 0x200 and
// 0x800) and gap elimination (0x1000 and 0x2000) in its configuration file:
// the command line loads its HEX file without choosing ranges and gives
// KivDoAction no range, so every run covers the device's full memories, the
// same frames as without those preferences. A 1 KB image in two stretches
// on a PIC32MX795F512L and on a PIC18F452; the frames are counted at the
// emulator, and the figures are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "cmdline_process.h"
#include "emulator.h"
#include "../support/programming_voltages.h"
#include "target_memory.h"

using kivtest::RunCommandLine;
using kivtest::ScratchDir;
using kivtest::SplitArgs;

namespace {

struct Part {
    const char* name;
    int number;
    uint32_t codeAddress;
    uint32_t eepromAddress;  // 0: none
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.name; }

const Part kPic32{"PIC32MX795F512L", 1074, 0x1D000000, 0};
const Part kPic18{"PIC18F452", 445, 0x0000, 0xF00020};

constexpr int kBasePreferences = 0x0114;  // bulk erase, no code protection

std::map<uint32_t, uint8_t> MakeImage(const Part& p) {
    std::map<uint32_t, uint8_t> image;
    for (uint32_t i = 0; i < 1024; ++i)
        image[p.codeAddress + (i < 512 ? i : 0x2000 + i - 512)] = static_cast<uint8_t>(i * 29 + 3);
    if (p.eepromAddress != 0)
        for (uint32_t i = 0; i < 16; ++i) image[p.eepromAddress + i] = static_cast<uint8_t>(0x50 + i);
    return image;
}

class CommandLineRanges : public ::testing::TestWithParam<Part> {
protected:
    void SetUp() override {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = GetParam().name;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        file_ = MakeImage(GetParam());
        dir_.Write("program.hex", kivemu::FormatIntelHex(file_));
    }

    // The frames one command line sends; its exit code must be 0.
    size_t Frames(const std::string& line, double* seconds) {
        const size_t before = emulator_->FramesReceived();
        const auto start = std::chrono::steady_clock::now();
        const auto run = RunCommandLine(SplitArgs(line + " /D2 /W0"), dir_.Path(), {{"KIV_COM1", emulator_->SlavePath()}});
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.exitStatus, 0) << line << ": " << run.err;
        return emulator_->FramesReceived() - before;
    }

    ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
    std::map<uint32_t, uint8_t> file_;
};

TEST_P(CommandLineRanges, EveryRunCoversTheFullMemoriesWhateverThePreferences) {
    struct Row {
        const char* what;
        int preferences;
        size_t program = 0, verify = 0;
    };
    Row rows[] = {{"none", kBasePreferences},
                  {"auto ranges", kBasePreferences | 0x0200 | 0x0800},
                  {"gaps", kBasePreferences | 0x1000 | 0x2000},
                  {"all four", kBasePreferences | 0x3A00}};
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        dir_.Write("kiv.cfg", "Com = 0\nDevice = " + std::to_string(GetParam().number) +
                                  "\nPreferences = " + std::to_string(row.preferences) +
                                  "\nBaudRate = 1\nProgrammerType = 1\nIDSpace = 1\nDataSpace = 1\n" +
                                  kivtest::VoltageLines(emulator_->Device()));
        emulator_->EraseTarget();
        double programSeconds = 0, verifySeconds = 0;
        row.program = Frames("/A23 /Ckiv.cfg program.hex", &programSeconds);
        const auto target = emulator_->DumpImage();
        for (const auto& [address, byte] : file_) {
            const auto it = target.find(address);
            ASSERT_TRUE(it != target.end() && it->second == byte) << "target at 0x" << std::hex << address;
        }
        row.verify = Frames("/V23 /Ckiv.cfg program.hex", &verifySeconds);
        std::printf("%-16s %-12s program %6zu frames %6.2f s, verify %6zu frames %6.2f s\n", GetParam().name,
                    row.what, row.program, programSeconds, row.verify, verifySeconds);
    }
    for (const Row& row : rows) {
        EXPECT_EQ(row.program, rows[0].program) << row.what;
        EXPECT_EQ(row.verify, rows[0].verify) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, CommandLineRanges, ::testing::Values(kPic32, kPic18),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
