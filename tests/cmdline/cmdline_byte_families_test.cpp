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

// A 24LC256 image: text at the start and a pattern at the top of the array.
std::string SerialEepromHex() {
    std::string text = ":020000040000FA\n";
    auto record = [&](uint16_t address, const std::string& bytes) {
        unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF);
        char b[16];
        std::snprintf(b, sizeof b, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address);
        text += b;
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, "%02X", c);
            text += b;
            sum += c;
        }
        std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += b;
    };
    record(0x0000, "KIV serial EEPROM");
    record(0x7FF0, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));
    return text + ":00000001FF\n";
}

// A serial-flash image: text at the start, a pattern across a page boundary
// and at the top of the 32 KB part.
std::string SerialFlashHex() {
    std::string text = ":020000040000FA\n";
    auto record = [&](uint16_t address, const std::string& bytes) {
        unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF);
        char b[16];
        std::snprintf(b, sizeof b, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address);
        text += b;
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, "%02X", c);
            text += b;
            sum += c;
        }
        std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += b;
    };
    record(0x0000, "KIV serial flash");
    record(0x00F8, std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0\x01", 16));
    record(0x7FF0, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x00", 16));
    return text + ":00000001FF\n";
}

// 512 dsPIC30F words whose three bytes all differ, at byte address = word
// address x 2, four bytes a word.
std::string DsPicHex() {
    std::string text = ":020000040000FA\n";
    for (uint32_t base = 0; base < 512; base += 4) {
        unsigned sum = 16 + ((base * 4) >> 8) + ((base * 4) & 0xFF);
        char b[16];
        std::snprintf(b, sizeof b, ":10%04X00", static_cast<unsigned>(base * 4));
        text += b;
        for (uint32_t w = base; w < base + 4; ++w) {
            const uint32_t word = (w * 0x010203u + 0x123456u) & 0xFFFFFF;
            for (int k = 0; k < 4; ++k) {
                const unsigned byte = k < 3 ? (word >> (8 * k)) & 0xFF : 0;
                std::snprintf(b, sizeof b, "%02X", byte);
                text += b;
                sum += byte;
            }
        }
        std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += b;
    }
    return text + ":00000001FF\n";
}

// A PIC32MX250F128B image at the physical addresses: 1 KB of words at
// 0x1D000000, 256 bytes of boot code at 0x1FC00000 and the configuration
// words at the boot flash's end (code left unprotected).
std::string Pic32Hex() {
    std::string text;
    char b[24];
    auto record = [&](uint8_t type, uint16_t address, const std::vector<uint8_t>& bytes) {
        unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
        std::snprintf(b, sizeof b, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address, unsigned(type));
        text += b;
        for (uint8_t c : bytes) {
            std::snprintf(b, sizeof b, "%02X", c);
            text += b;
            sum += c;
        }
        std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += b;
    };
    auto words = [&](uint32_t address, uint32_t count, uint32_t (*word)(uint32_t)) {
        record(4, 0, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
        for (uint32_t i = 0; i < count; i += 4) {
            std::vector<uint8_t> bytes;
            for (uint32_t w = i; w < i + 4 && w < count; ++w)
                for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(word(w) >> (8 * k)));
            record(0, static_cast<uint16_t>(address + 4 * i), bytes);
        }
    };
    words(0x1D000000, 256, [](uint32_t w) { return 0x24080000u + w * 0x01030507u; });
    words(0x1FC00000, 64, [](uint32_t w) { return 0x3C1A0000u ^ (w * 0x00070301u); });
    static const uint32_t config[4] = {0xCFFF1234u, 0xFFF979D9u, 0xFF7FCFFFu, 0x7FFFFFFBu};
    words(0x1FC00BF0, 4, [](uint32_t w) { return config[w]; });
    return text + ":00000001FF\n";
}

class CommandLineByteFamilies : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = GetParam().device;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        dir_.Write("kiv.cfg", "Com = 0\nDevice = " + std::to_string(GetParam().number) +
                                  "\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n");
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
                                           Family{"dsPIC30F2010", 791, "", DsPicHex},
                                           Family{"PIC32MX250F128B", 991, "", Pic32Hex},
                                           Family{"INT_AT45DB081_32K", 1167, "", SerialFlashHex}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.device); });

}  // namespace
