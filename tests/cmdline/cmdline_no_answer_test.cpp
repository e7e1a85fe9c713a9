// KivWinComLine as a real process against a PIC16F877A held at the settings'
// 3.0 V on MCLR/VPP, below the 10 V its facts need: the part never enters
// programming mode and every read gives zeros. Verify, blank check and read
// all fail, and the closing message says that the part did not answer and
// what to check, never that it is code-protected.
#include <gtest/gtest.h>

#include <string>

#include "cmdline_process.h"
#include "emulator_fixture.h"

namespace {

using kivtest::CommandLineOnEmulator;
using kivtest::ProcessResult;

class NoAnswerOnTheCommandLine : public CommandLineOnEmulator {
protected:
    void SetUp() override {
        CommandLineOnEmulator::SetUp();
        // The part's supply, but Vpp left at the settings' 3.0 V.
        dir_.Write("low.cfg", std::string(kivtest::kConfig) + "VddMin = 5.0\nVddMax = 5.0\nVpp = 3.0\n");
    }
};

TEST_F(NoAnswerOnTheCommandLine, VerifyBlankCheckAndReadSayThePartDidNotEnterProgrammingMode) {
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"verify", "/V23 /Clow.cfg sample.hex /D2"},
        {"blank check", "/L23 /Clow.cfg /D2"},
        {"read", "/R23 /Clow.cfg /Fread.hex /D2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run = Run(c.line);
        EXPECT_NE(run.exitStatus, 0) << run.err;
        const size_t at = run.err.find("Errorcode=");
        ASSERT_NE(at, std::string::npos) << run.err << run.out;
        const std::string message = run.err.substr(at);
        EXPECT_EQ(message.find("Errorcode=0:"), std::string::npos) << message;
        EXPECT_NE(message.find("did not answer in programming mode"), std::string::npos) << message;
        for (const char* check : {"supply", "Vpp", "connection", "selected device (PIC16F877A)"})
            EXPECT_NE(message.find(check), std::string::npos) << check << " in " << message;
        EXPECT_EQ(message.find("code-protected"), std::string::npos) << message;
        EXPECT_EQ(run.out.find("Success"), std::string::npos) << run.out;
    }
    EXPECT_FALSE(dir_.Exists("read.hex")) << "a read of nothing was saved as the part's contents";
    // The same part at its own levels reads and verifies.
    EXPECT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex"));
    EXPECT_TRUE(Succeeds("/V23 /Ckiv.cfg sample.hex"));
}

}  // namespace
