// KivWinComLine as a real process against the emulated programmer for the
// byte-addressed families and the 24- and 32-bit families: a PIC18 program assembled by
// gpasm, a serial EEPROM image, a dsPIC30F image in the toolchains' layout
// (four bytes a word, the phantom byte 0) and a PIC32MX image at its physical addresses, programmed (/A), verified (/V), read to a file (/R with /F)
// and, after the part was erased, blank-checked (/L).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "../support/programming_voltages.h"
#include "target_memory.h"

using kivtest::RunCommandLine;
using kivtest::ScratchDir;
using kivtest::SplitArgs;

namespace {

struct Family {
    const char* device;  // emulator device
    int number;          // the library's device number
    const char* source;  // gpasm source under tests/data/road, or none: a made image
    std::string (*made)() = nullptr;  // the made image
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.device; }

using Image = std::map<uint32_t, uint8_t>;

void PutBytes(Image& image, uint32_t address, const std::string& bytes) {
    for (unsigned char c : bytes) image[address++] = c;
}

// A 24LC256 image: text at the start and a pattern at the top of the array.
std::string SerialEepromHex() {
    Image image;
    PutBytes(image, 0x0000, "KIV serial EEPROM");
    PutBytes(image, 0x7FF0, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));
    return kivemu::FormatIntelHex(image);
}

// A serial-flash image: text at the start, a pattern across a page boundary
// and at the top of the 32 KB part.
std::string SerialFlashHex() {
    Image image;
    PutBytes(image, 0x0000, "KIV serial flash");
    PutBytes(image, 0x00F8, std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0\x01", 16));
    PutBytes(image, 0x7FF0, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x00", 16));
    return kivemu::FormatIntelHex(image);
}

// 512 dsPIC30F words whose three bytes all differ, at byte address = word
// address x 2, four bytes a word.
std::string Pic24Hex() {
    Image image;
    for (uint32_t w = 0; w < 512; ++w) {
        const uint32_t word = (w * 0x010203u + 0x123456u) & 0xFFFFFF;
        for (uint32_t k = 0; k < 4; ++k) image[w * 4 + k] = k < 3 ? static_cast<uint8_t>(word >> (8 * k)) : 0;
    }
    return kivemu::FormatIntelHex(image);
}

// A PIC32MX250F128B image at the physical addresses: 1 KB of words at
// 0x1D000000, 256 bytes of boot code at 0x1FC00000 and the configuration
// words at the boot flash's end (code left unprotected).
std::string Pic32Hex() {
    Image image;
    auto words = [&](uint32_t address, uint32_t count, uint32_t (*word)(uint32_t)) {
        for (uint32_t w = 0; w < count; ++w)
            for (uint32_t k = 0; k < 4; ++k) image[address + 4 * w + k] = static_cast<uint8_t>(word(w) >> (8 * k));
    };
    words(0x1D000000, 256, [](uint32_t w) { return 0x24080000u + w * 0x01030507u; });
    words(0x1FC00000, 64, [](uint32_t w) { return 0x3C1A0000u ^ (w * 0x00070301u); });
    static const uint32_t config[4] = {0xCFFF1234u, 0xFFF979D9u, 0xFF7FCFFFu, 0x7FFFFFFBu};
    words(0x1FC00BF0, 4, [](uint32_t w) { return config[w]; });
    return kivemu::FormatIntelHex(image);
}

class CommandLineByteFamilies : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = GetParam().device;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        dir_.Write("kiv.cfg", "Com = 0\nDevice = " + std::to_string(GetParam().number) +
                                  "\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n" +
                                  kivtest::VoltageLines(emulator_->Device()));
        if (*GetParam().source != '\0') {
            const std::string command = "gpasm -q -o '" + dir_.File("program.hex") + "' '" +
                                        std::string(KIV_TEST_DATA) + "/road/" + GetParam().source + "' > '" +
                                        dir_.File("gpasm.log") + "' 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << dir_.Read("gpasm.log");
        } else {
            dir_.Write("program.hex", GetParam().made());
        }
    }

    ::testing::AssertionResult Succeeds(const std::string& line) {
        const auto run = RunCommandLine(SplitArgs(line + " /G1 /D2 /W0"), dir_.Path(),
                                        {{"KIV_COM1", emulator_->SlavePath()}});
        const std::string results = dir_.Exists("auto01.res") ? dir_.Read("auto01.res") : "(no auto01.res)";
        if (run.exitStatus == 0 && results == "0\n") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "KivWinComLine " << line << ": exit " << run.exitStatus
                                             << ", auto01.res " << results << ", stderr: " << run.err;
    }

    std::map<uint32_t, uint8_t> ParsedFile(const std::string& name) {
        std::map<uint32_t, uint8_t> image;
        std::string error;
        EXPECT_TRUE(kivemu::ParseIntelHex(dir_.Read(name), &image, &error)) << name << ": " << error;
        return image;
    }

    ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_P(CommandLineByteFamilies, ProgramsVerifiesReadsToAFileAndBlankChecksAfterAnErase) {
    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg program.hex"));
    const auto source = ParsedFile("program.hex");
    const auto target = emulator_->DumpImage();
    for (const auto& [address, byte] : source) {
        const auto it = target.find(address);
        ASSERT_TRUE(it != target.end() && it->second == byte) << "target at 0x" << std::hex << address;
    }
    ASSERT_TRUE(Succeeds("/V23 /Ckiv.cfg program.hex"));
    ASSERT_TRUE(Succeeds("/R23 /Ckiv.cfg /Fout.hex"));
    if (std::string(KIV_CMDLINE_LIBRARY_NAME) == "KivDll") {
        ASSERT_TRUE(dir_.Exists("out.hex"));
        const auto read = ParsedFile("out.hex");
        for (const auto& [address, byte] : source) {
            const auto it = read.find(address);
            ASSERT_TRUE(it != read.end() && it->second == byte) << "out.hex at 0x" << std::hex << address;
        }
    }
    emulator_->EraseTarget();
    EXPECT_TRUE(Succeeds("/L23 /Ckiv.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Families, CommandLineByteFamilies,
                         ::testing::Values(Family{"PIC18F452", 445, "pic18_18f452.asm"},
                                           Family{"24LC256", 1135, "", SerialEepromHex},
                                           Family{"dsPIC30F2010", 791, "", Pic24Hex},
                                           Family{"PIC32MX250F128B", 991, "", Pic32Hex},
                                           Family{"INT_AT45DB081_32K", 1167, "", SerialFlashHex}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.device); });

}  // namespace
