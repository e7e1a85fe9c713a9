// KivWinComLine as a real process reading a code-protected part: a
// PIC16F877A and a PIC18F452 programmed from gpasm-built HEX files whose
// configuration turns code protection on. The read ends 0 as before (a
// production script relies on it), "auto01.res" holds the bare 0, and the
// read says the part is protected: on stderr, and on the closing message's
// second line. The same read of the unprotected part says nothing of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cmdline_process.h"
#include "emulator_fixture.h"

namespace {

using kivtest::ClosingMessageOf;
using kivtest::CommandLineOnEmulator;
using kivtest::ProcessResult;

constexpr const char* kNotice = "Device is code-protected";

// The sample of the fixture, as gpasm writes it, with CP (bit 13 of the
// configuration word at 0x2007) at 0: all program memory protected.
constexpr uint16_t kProtectedConfig877A = 0x1F32;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProtectedReadOnTheCommandLine : public CommandLineOnEmulator {
protected:
    void SetUp() override {
        CommandLineOnEmulator::SetUp();
        auto words = kivtest::SampleWords();
        words[0x2007] = kProtectedConfig877A;
        std::string text = kivtest::HexRecord(4, 0, {0, 0});
        for (const auto& [word, value] : words)
            text += kivtest::HexRecord(0, static_cast<uint16_t>(word * 2),
                                       {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
        dir_.Write("protected.hex", text + ":00000001FF\n");
    }

    // The PIC18F452 road program with every CPn bit on, assembled by gpasm.
    ::testing::AssertionResult AssemblePic18(bool protect, const std::string& name) {
        std::string source = ReadText(std::filesystem::path(KIV_TEST_DATA) / "road" / "pic18_18f452.asm");
        const std::string off = "CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF";
        const size_t at = source.find(off);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "no CP line in the road program";
        if (protect) source.replace(at, off.size(), "CP0 = ON, CP1 = ON, CP2 = ON, CP3 = ON");
        dir_.Write(name + ".asm", source);
        const std::string command = "cd '" + dir_.Path() + "' && gpasm -q -o " + name + ".hex " + name +
                                    ".asm > " + name + ".log 2>&1";
        if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << dir_.Read(name + ".log");
        return ::testing::AssertionSuccess();
    }

    void UsePic18F452() {
        ASSERT_TRUE(emulator_->SetDevice("PIC18F452"));
        dir_.Write("pic18.cfg", "Com = 0\nDevice = 445\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n" +
                                    kivtest::VoltageLines(emulator_->Device()));
    }

    // Reads the part with the closing message always shown: the run, the
    // closing message (on stdout after a success) and auto01.res.
    ProcessResult ReadPart(const std::string& config) {
        return Run("/R23 /C" + config + " /Fread.hex /G1 /D1 /W0");
    }

    void ExpectNamed(const ProcessResult& read) {
        EXPECT_EQ(read.exitStatus, 0) << read.err;
        EXPECT_EQ(dir_.Read("auto01.res"), "0\n");
        EXPECT_TRUE(dir_.Exists("read.hex"));
        EXPECT_NE(read.err.find(kNotice), std::string::npos) << "stderr: " << read.err;
        const kivtest::ClosingMessage closing = ClosingMessageOf(read.out);
        EXPECT_EQ(closing.first, "Errorcode=0: Operation OK") << read.out;
        EXPECT_EQ(closing.second.rfind(kNotice, 0), 0u) << read.out;
    }

    void ExpectSilent(const ProcessResult& read) {
        EXPECT_EQ(read.exitStatus, 0) << read.err;
        EXPECT_EQ(dir_.Read("auto01.res"), "0\n");
        EXPECT_EQ(read.err, "");
        EXPECT_EQ(read.out, "Errorcode=0: Operation OK\n");
    }
};

TEST_F(ProtectedReadOnTheCommandLine, APic16F877AReadSaysItIsProtectedAndEndsZero) {
    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex"));
    ExpectSilent(ReadPart("kiv.cfg"));

    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg protected.hex"));
    ASSERT_TRUE(emulator_->TargetMemoryOf().CodeProtected()) << "the part took the CP bit";
    ExpectNamed(ReadPart("kiv.cfg"));
    // Without a closing message the notice is still on stderr.
    const ProcessResult quiet = Run("/R23 /Ckiv.cfg /Fquiet.hex");
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_NE(quiet.err.find(kNotice), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.out, "");
}

TEST_F(ProtectedReadOnTheCommandLine, APic18F452ReadSaysItIsProtectedAndEndsZero) {
    ASSERT_NO_FATAL_FAILURE(UsePic18F452());
    ASSERT_TRUE(AssemblePic18(false, "open"));
    ASSERT_TRUE(AssemblePic18(true, "shut"));

    ASSERT_TRUE(Succeeds("/A23 /Cpic18.cfg open.hex"));
    ExpectSilent(ReadPart("pic18.cfg"));

    ASSERT_TRUE(Succeeds("/A23 /Cpic18.cfg shut.hex"));
    ASSERT_TRUE(emulator_->TargetMemoryOf().CodeProtected()) << "the part took the CP bits";
    ExpectNamed(ReadPart("pic18.cfg"));
}

}  // namespace
