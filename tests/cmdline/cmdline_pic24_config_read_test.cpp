// A read file holds what the part holds: KivWinComLine programs a 24-bit part
// that keeps its configuration words in its last program words (dsPIC33E,
// PIC24E, PIC24FJ) from a HEX file in the toolchains' layout (byte address =
// device address x 2, four bytes a word, the phantom byte 0), reads it to a
// file (/R with /F), and the read file and the source agree as memory images:
// every byte of the source, the configuration words' upper bits included,
// and erased words everywhere else in program memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "../support/programming_voltages.h"

using kivtest::RunCommandLine;
using kivtest::ScratchDir;
using kivtest::SplitArgs;

namespace {

using Image = std::map<uint32_t, uint8_t>;

struct Part {
    const char* device;  // the emulator's device
    int number;          // the library's device number
    uint32_t words;      // program words, the configuration words the last ones
    uint32_t configAddress;
    std::vector<uint32_t> config;  // 24-bit words, as the part holds them
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.device; }

// Registers a byte wide (bits 23-8 unimplemented, read as 1), one of them
// 0xFFFFCF; none protects the part.
const std::vector<uint32_t> kByteRegisters{0xFFFF03, 0xFFFFFF, 0xFFFFEF, 0xFFFFCF, 0xFFFFE7,
                                           0xFFFFFF, 0xFFFF07, 0xFFFFFF, 0xFFFF03, 0xFFFFFF};
const Part kDsPic33EP64MC502{"dsPIC33EP64MC502", 872, 22528, 0xAFEC, kByteRegisters};
const Part kPic24EP64MC202{"PIC24EP64MC202", 650, 22528, 0xAFEC, kByteRegisters};
// 16-bit words (bits 23-16 unimplemented, read as 1).
const Part kPic24FJ64GA002{"PIC24FJ64GA002", 745, 22016, 0xABFC, {0xFFF9FF, 0xFF3F7F}};

void PutWord(Image& image, uint32_t deviceAddress, uint32_t word) {
    for (uint32_t k = 0; k < 4; ++k) image[deviceAddress * 2 + k] = k < 3 ? static_cast<uint8_t>(word >> (8 * k)) : 0;
}

// 300 words from address 0 whose three bytes all differ, and the
// configuration words.
Image Source(const Part& p) {
    Image image;
    for (uint32_t w = 0; w < 300; ++w) PutWord(image, 2 * w, (w * 0x010203u + 0x123456u) & 0xFFFFFF);
    for (size_t i = 0; i < p.config.size(); ++i)
        PutWord(image, p.configAddress + 2 * static_cast<uint32_t>(i), p.config[i]);
    return image;
}

class CommandLinePic24ConfigRead : public ::testing::TestWithParam<Part> {
protected:
    void SetUp() override {
        if (std::string(KIV_CMDLINE_LIBRARY_NAME) != "KivDll") GTEST_SKIP() << "reading to a file is KivDll's";
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = GetParam().device;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        dir_.Write("kiv.cfg", "Com = 0\nDevice = " + std::to_string(GetParam().number) +
                                  "\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n" +
                                  kivtest::VoltageLines(emulator_->Device()));
    }

    ::testing::AssertionResult Succeeds(const std::string& line) {
        const auto run = RunCommandLine(SplitArgs(line + " /G1 /D2 /W0"), dir_.Path(),
                                        {{"KIV_COM1", emulator_->SlavePath()}});
        const std::string results = dir_.Exists("auto01.res") ? dir_.Read("auto01.res") : "(no auto01.res)";
        if (run.exitStatus == 0 && results == "0\n") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "KivWinComLine " << line << ": exit " << run.exitStatus
                                             << ", auto01.res " << results << ", stderr: " << run.err;
    }

    Image Parsed(const std::string& name) {
        Image image;
        std::string error;
        EXPECT_TRUE(kivemu::ParseIntelHex(dir_.Read(name), &image, &error)) << name << ": " << error;
        return image;
    }

    ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

// The places two images disagree, the first eight as text.
std::string Disagreements(const Image& want, const Image& have) {
    std::ostringstream out;
    int shown = 0;
    for (const auto& [address, byte] : want) {
        const auto it = have.find(address);
        if (it != have.end() && it->second == byte) continue;
        if (++shown > 8) break;
        out << std::hex << "0x" << address << ": want 0x" << int(byte) << ", have "
            << (it == have.end() ? std::string("nothing") : "0x" + std::to_string(it->second)) << "\n";
    }
    return out.str();
}

TEST_P(CommandLinePic24ConfigRead, TheReadFileHoldsTheSourcesWordsWholeAndErasedWordsElsewhere) {
    const Part& p = GetParam();
    const Image source = Source(p);
    dir_.Write("program.hex", kivemu::FormatIntelHex(source));
    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg program.hex"));
    ASSERT_TRUE(Succeeds("/R23 /Ckiv.cfg /Fread.hex"));
    const Image read = Parsed("read.hex");

    // The whole program memory as the part holds it after programming.
    Image want;
    for (uint32_t w = 0; w < p.words; ++w) PutWord(want, 2 * w, 0xFFFFFF);
    for (const auto& [address, byte] : source) want[address] = byte;
    EXPECT_EQ(Disagreements(want, read), "");
    for (size_t i = 0; i < p.config.size(); ++i) {
        const uint32_t at = (p.configAddress + 2 * static_cast<uint32_t>(i)) * 2;
        const uint32_t word = static_cast<uint32_t>(read.count(at) ? read.at(at) : 0) |
                              static_cast<uint32_t>(read.count(at + 1) ? read.at(at + 1) : 0) << 8 |
                              static_cast<uint32_t>(read.count(at + 2) ? read.at(at + 2) : 0) << 16;
        EXPECT_EQ(word, p.config[i]) << "configuration word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ConfigurationInFlash, CommandLinePic24ConfigRead,
                         ::testing::Values(kDsPic33EP64MC502, kPic24EP64MC202, kPic24FJ64GA002),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.device); });

}  // namespace
