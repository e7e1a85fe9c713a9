// KivWinComLine as a real process against the emulated programmer, on parts
// whose voltage ceilings come from other parts' published facts:
// - PIC12LF1840T39A, a PIC12LF1840 and a transmitter in one package, is a
//   3.6 V part as PIC12LF1840 is (the part list: PIC12LF1840 vdd_max 3.6):
//   a configuration asking 5 V of it is refused before the port opens;
// - PIC18F4520 shares programming document 39622 with PIC18F2520 and
//   others, whose programming guide gives MCLR/VPP 9.0..13.25 V: it is
//   programmed, verified and read at 13 V, and 13.5 V is refused;
// - PIC12F519 held below its programming voltage (12.5 V, its programming
//   guide) never enters programming mode: the program run still ends with
//   56, and the closing message names the likely cause.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cmdline_process.h"
#include "emulator_fixture.h"
#include "programming_entry.h"
#include "target_memory.h"

namespace {

using kivtest::ClosingMessageOf;
using kivtest::CommandLineOnEmulator;
using kivtest::ProcessResult;
using Image = std::map<uint32_t, uint8_t>;

std::string Configuration(uint32_t device, const std::string& voltages) {
    return "Com = 0\nDevice = " + std::to_string(device) +
           "\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n" + voltages;
}

// A little program of words that differ byte for byte, at byte address =
// word address x 2 as gpasm writes it (PIC18: byte addresses).
Image Program(uint16_t mask) {
    Image image;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint16_t w = static_cast<uint16_t>((0x0E00 + 0x0103 * i) & mask);
        image[2 * i] = static_cast<uint8_t>(w);
        image[2 * i + 1] = static_cast<uint8_t>(w >> 8);
    }
    return image;
}

// The bytes of `expected` that `actual` holds otherwise (the first few).
std::string Differences(const Image& expected, const Image& actual) {
    std::string out;
    int shown = 0;
    for (const auto& [address, byte] : expected) {
        const auto it = actual.find(address);
        if (it != actual.end() && it->second == byte) continue;
        if (++shown > 4) break;
        out += "at " + std::to_string(address) + " want " + std::to_string(byte) + "; ";
    }
    return out;
}

using PartLimitsOnTheCommandLine = CommandLineOnEmulator;

TEST_F(PartLimitsOnTheCommandLine, AFiveVoltSupplyForPic12LF1840T39AIsRefusedBeforeThePortOpens) {
    ASSERT_TRUE(emulator_->SetDevice("PIC12LF1840T39A"));
    dir_.Write("over.cfg", Configuration(235, "VddMin = 5.0\nVddMax = 5.0\nVpp = 8.5\n"));
    dir_.Write("program.hex", kivemu::FormatIntelHex(Program(0x3FFF)));
    const ProcessResult run = Run("/A23 /Cover.cfg program.hex /D2");
    EXPECT_EQ(run.exitStatus, 14) << run.err;
    const std::string message = ClosingMessageOf(run.err).first + "\n" + run.err;
    EXPECT_NE(message.find("Vdd can't be higher than 3.60V for PIC12LF1840T39A"), std::string::npos) << run.err;
    EXPECT_EQ(emulator_->FramesReceived(), 0u) << "the port was opened";

    // The emulated part, from the same facts, enters programming mode at
    // 3.6 V but not above: a programmer that sent more would be refused.
    kivemu::EntryLevels levels;
    levels.vddVolts = 3.6;
    levels.vppVolts = 8.5;
    EXPECT_EQ(kivemu::EntryRefusal(emulator_->Device(), levels), "");
    levels.vddVolts = 3.6 + 2 * kivemu::kVddStepVolts;
    EXPECT_NE(kivemu::EntryRefusal(emulator_->Device(), levels).find("Vdd"), std::string::npos);
    levels.vddVolts = 5.0;
    EXPECT_NE(kivemu::EntryRefusal(emulator_->Device(), levels), "");

    // At the levels the emulated part enters at (3.3 V, 8.5 V) it programs.
    dir_.Write("own.cfg", Configuration(235, kivtest::VoltageLines(emulator_->Device())));
    EXPECT_TRUE(Succeeds("/A23 /Cown.cfg program.hex"));
    const Image held = emulator_->DumpImage();
    EXPECT_EQ(Differences(Program(0x3FFF), held), "");
}

TEST_F(PartLimitsOnTheCommandLine, Pic18F4520TakesThirteenVoltsOnMclrAndRefusesThirteenAndAHalf) {
    ASSERT_TRUE(emulator_->SetDevice("PIC18F4520"));
    const std::string supply = "VddMin = 5.0\nVddMax = 5.0\n";
    dir_.Write("vpp13.cfg", Configuration(446, supply + "Vpp = 13.0\n"));
    dir_.Write("vpp135.cfg", Configuration(446, supply + "Vpp = 13.5\n"));
    const Image program = Program(0xFFFF);
    dir_.Write("program.hex", kivemu::FormatIntelHex(program));

    const ProcessResult refused = Run("/A23 /Cvpp135.cfg program.hex /D2");
    EXPECT_EQ(refused.exitStatus, 14) << refused.err;
    EXPECT_NE(refused.err.find("Vpp can't be higher than 13.25V for PIC18F4520"), std::string::npos) << refused.err;
    EXPECT_EQ(emulator_->FramesReceived(), 0u) << "the port was opened";

    EXPECT_TRUE(Succeeds("/A23 /Cvpp13.cfg program.hex"));
    EXPECT_EQ(Differences(program, emulator_->DumpImage()), "");
    EXPECT_TRUE(Succeeds("/V23 /Cvpp13.cfg program.hex"));
    ASSERT_TRUE(Succeeds("/R23 /Cvpp13.cfg /Fread.hex"));
    Image read;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(dir_.Read("read.hex"), &read, &error)) << error;
    EXPECT_EQ(Differences(program, read), "");
}

TEST_F(PartLimitsOnTheCommandLine, APic12F519BelowItsProgrammingVoltageEndsWith56AndNamesTheLikelyCause) {
    ASSERT_TRUE(emulator_->SetDevice("PIC12F519"));
    // 11 V: below the 12.5 V the part needs on MCLR/VPP to enter programming.
    dir_.Write("low.cfg", Configuration(207, "VddMin = 5.0\nVddMax = 5.0\nVpp = 11.0\n"));
    dir_.Write("program.hex", kivemu::FormatIntelHex(Program(0x0FFF)));
    const ProcessResult run = Run("/A23 /Clow.cfg program.hex /D2");
    EXPECT_EQ(run.exitStatus, 56) << run.err;
    const size_t at = run.err.find("Errorcode=56");
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string message = run.err.substr(at);
    EXPECT_NE(message.find("No MOVLW/RETLW in calibration word"), std::string::npos) << message;
    EXPECT_NE(message.find("did not answer in programming mode"), std::string::npos) << message;
    for (const char* check : {"Vpp", "connection", "selected device (PIC12F519)"})
        EXPECT_NE(message.find(check), std::string::npos) << check << " in " << message;
    EXPECT_EQ(run.out.find("Success"), std::string::npos) << run.out;
}

}  // namespace
