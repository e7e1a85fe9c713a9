// The sample program and the fixture of the tests that run KivWinComLine
// against the emulated programmer on a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "../support/programming_voltages.h"

namespace kivtest {

// Device 392 of the library's table is the emulator's default part.
inline constexpr const char* kDevice = "PIC16F877A";
inline constexpr uint16_t kBlankWord = 0x3FFF;

// Code protection off (0x0002 clear), so that the read-back shows the program.
// The fixture adds the part's programming voltages (VoltageLines).
inline constexpr const char* kConfig =
    "Com = 0\n"
    "Device = 392\n"
    "Preferences = 276\n"
    "BaudRate = 1\n"
    "ProgrammerType = 1\n";

// A gang of two boxes, box 1 full, box 2 without its second channel
// (channel 6), each channel's standalone run busy for two status reads.
inline constexpr uint64_t kGangPresent = 0xDF;
inline constexpr const char* kGangConfig =
    "Com = 0\n"
    "Device = 392\n"
    "Preferences = 276\n"
    "BaudRate = 1\n"
    "ProgrammerType = 2\n"
    "ProgrammerMode = 1\n"
    "NumberOfGangBoxes = 2\n"
    "GangMapBox1 = 15\n"
    "GangMapBox2 = 13\n";
// The gang's emulator options; failVerify: the channels (bit i: channel
// i + 1) whose standalone verify fails.
inline kivemu::Options GangOptions(uint64_t failVerify) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    o.device = kDevice;
    o.presentChannels = kGangPresent;
    o.standalone.busyReads = 2;
    o.standalone.failVerify = failVerify;
    return o;
}

// The sample in the layout gpasm writes: byte address = word address x 2,
// little-endian; the EEPROM one byte a word.
inline std::map<uint32_t, uint16_t> SampleWords() {
    std::map<uint32_t, uint16_t> words;
    const uint16_t program[] = {0x2805, 0x0000, 0x0000, 0x0000, 0x0009, 0x1683, 0x1006, 0x1283,
                                0x0186, 0x3001, 0x0686, 0x200D, 0x2809, 0x30FF, 0x00A1, 0x30FF};
    for (uint32_t i = 0; i < sizeof program / sizeof program[0]; ++i) words[i] = program[i];
    for (uint32_t i = 0; i < 4; ++i) words[0x2000 + i] = static_cast<uint16_t>(i + 1);
    words[0x2007] = 0x3F32;
    const char eeprom[] = "KIV demo";
    for (uint32_t i = 0; i < 8; ++i) words[0x2100 + i] = static_cast<uint8_t>(eeprom[i]);
    return words;
}

inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = buffer;
    for (uint8_t b : data) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        line += buffer;
        sum += b;
    }
    std::snprintf(buffer, sizeof buffer, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buffer;
}

inline std::string SampleHex() {
    std::string text = HexRecord(4, 0, {0, 0});
    for (const auto& [word, value] : SampleWords()) {
        text += HexRecord(0, static_cast<uint16_t>(word * 2),
                          {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
    }
    return text + ":00000001FF\n";
}

// Words of a HEX image; a word missing from the image counts as blank.
inline std::map<uint32_t, uint16_t> WordsOf(const std::map<uint32_t, uint8_t>& image) {
    std::map<uint32_t, uint16_t> words;
    for (const auto& [address, byte] : image) {
        uint16_t& w = words.try_emplace(address / 2, kBlankWord).first->second;
        if (address % 2 == 0) w = static_cast<uint16_t>((w & 0xFF00) | byte);
        else w = static_cast<uint16_t>((w & 0x00FF) | (byte << 8));
    }
    return words;
}

class CommandLineOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = kDevice;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        dir_.Write("kiv.cfg", kConfig + kivtest::VoltageLines(emulator_->Device()));
        dir_.Write("sample.hex", SampleHex());
    }

    // The port is the emulator's unless `extraEnv` names another KIV_COM1.
    kivtest::ProcessResult Run(const std::string& line, std::map<std::string, std::string> extraEnv = {}) {
        extraEnv.emplace("KIV_COM1", emulator_->SlavePath());
        return kivtest::RunCommandLine(SplitArgs(line), dir_.Path(), extraEnv);
    }

    // Runs one command line; success is exit 0 with "0" in "auto01.res". A
    // failure names the command line, its exit code, the file and stderr.
    ::testing::AssertionResult Succeeds(const std::string& line) {
        const auto run = Run(line + " /G1 /D2 /W0");
        const std::string results = dir_.Exists("auto01.res") ? dir_.Read("auto01.res") : "(no auto01.res)";
        if (run.exitStatus == 0 && results == "0\n") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "KivWinComLine " << line << ": exit " << run.exitStatus
                                             << ", auto01.res " << results << ", stderr: " << run.err;
    }

    ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

}  // namespace kivtest
