// kivide scripts reading a code-protected part through the plug-in and the
// library: a PIC16F877A programmed through the plug-in from a gpasm-built
// file with CP on, and a PIC18F452 holding a gpasm-built program with every
// CPn bit on. The output window shows the report's heading (in red, without
// its '#', as every library report line) before the read's success line;
// the same read of the unprotected part shows none.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "emulator.h"
#include "plugin_fixture.h"
#include "target_memory.h"

namespace kivtest {
namespace {

constexpr const char* kHeadingLine = "output(error): ATTENTION: Device is code-protected\n";
constexpr const char* kSuccessLine = "output: Read succeeded\n";

// The program of the plug-in's road tests, its configuration word with CP
// (bit 13) at 0 or 1.
std::string Source877A(const char* config) {
    return std::string("\tprocessor 16f877a\n\t__config ") + config +
           "\n\torg 0\n\tgoto start\nstart:\n\tmovlw 1\n\tgoto $\n\torg 0x2100\n\tde 0x4B\n\tend\n";
}
// What gpasm 1.x writes for them, for a machine without gpasm.
const char kOpenHex877A[] =
    ":020000040000FA\n:0600000001280130022876\n:02400E00323F3F\n:024200004B0071\n:00000001FF\n";
const char kShutHex877A[] =
    ":020000040000FA\n:0600000001280130022876\n:02400E00321F5F\n:024200004B0071\n:00000001FF\n";

// A PIC18F452 program, every block's CPn bit as given.
std::string Source452(const std::string& cp) {
    return "\tlist p=18f452\n\t#include <p18f452.inc>\n"
           "\tCONFIG OSC = HS, PWRT = ON, BOR = OFF, WDT = OFF, LVP = OFF\n"
           "\tCONFIG CP0 = " + cp + ", CP1 = " + cp + ", CP2 = " + cp + ", CP3 = " + cp + "\n"
           "\torg 0\n\tgoto main\n\torg 0x0008\n\tretfie FAST\n"
           "main\tclrf TRISB\nloop\tincf PORTB, F\n\tbra loop\n"
           "\torg 0xF00000\n\tde 0x01, 0x02\n\tend\n";
}

class ProtectedReadInThePlugin : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        PutLibrary(KIV_GUI_LIB);
    }
    void TearDown() override {
        emulator_.reset();
        PluginTest::TearDown();
    }
    void StartEmulator(const char* device) {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = device;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    }
    // gpasm's file for `source`, or `fallback` where there is no gpasm.
    std::filesystem::path Assemble(const std::string& name, const std::string& source, const char* fallback) {
        const std::filesystem::path hex = dir_ / (name + ".hex");
        std::ofstream(dir_ / (name + ".asm")) << source;
        const std::string assemble = "cd '" + dir_.string() + "' && gpasm -o '" + hex.string() + "' '" + name +
                                     ".asm' >/dev/null 2>&1";
        if (std::system("command -v gpasm >/dev/null 2>&1") != 0 || std::system(assemble.c_str()) != 0) {
            EXPECT_NE(fallback, nullptr) << "gpasm did not assemble " << name;
            if (fallback != nullptr) std::ofstream(hex) << fallback;
        }
        return hex;
    }
    std::string Kivide(const std::string& script) {
        std::ofstream(dir_ / "script.txt") << script;
        return RunKivide("KIV_COM1='" + emulator_->SlavePath() + "' HOME='" + dir_.string() + "'",
                         (dir_ / "script.txt").string());
    }
    std::string Workspace(const char* device) const {
        const std::string ws = (dir_ / "ws").string();
        return "plugin " + PluginPath() + "\ndevice " + device + "\n" + "seed " + ws +
               " 1 0x114\ntool KIVMFC.KIV2Programmer\nopen " + ws + "\nmenu enable\n";
    }

    // The heading came, and before the read's success line.
    static ::testing::AssertionResult NamedBeforeSuccess(const std::string& out) {
        const size_t heading = out.find(kHeadingLine), success = out.find(kSuccessLine);
        if (heading != std::string::npos && success != std::string::npos && heading < success)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << out;
    }

    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(ProtectedReadInThePlugin, APic16F877AReadShowsTheHeadingBeforeItsSuccessLine) {
    StartEmulator("PIC16F877A");
    const auto open = Assemble("open", Source877A("0x3F32"), kOpenHex877A);
    const auto shut = Assemble("shut", Source877A("0x1F32"), kShutHex877A);
    const std::string head = Workspace("PIC16F877A");
    const std::string regions = "regions 8192 256\n";

    std::string out = Kivide("device PIC16F877A\n" + regions + "hex " + open.string() + "\n" + head +
                             "menu program\nexpect-output Program succeeded\nmenu read\n"
                             "expect-output Read succeeded\ndump 1 2\n");
    ASSERT_TRUE(ExitedWithZero(out)) << out;
    EXPECT_EQ(out.find("code-protected"), std::string::npos) << out;
    EXPECT_NE(out.find("  memory 1: 0x2801 0x3001"), std::string::npos) << out;

    out = Kivide("device PIC16F877A\n" + regions + "hex " + shut.string() + "\n" + head +
                 "menu program\nexpect-output Program succeeded\nmenu read\nexpect-output Read succeeded\n"
                 "dump 1 2\n");
    ASSERT_TRUE(ExitedWithZero(out)) << out;
    ASSERT_TRUE(emulator_->TargetMemoryOf().CodeProtected());
    EXPECT_TRUE(NamedBeforeSuccess(out));
    // What the part let the read see: its program memory reads as 0.
    EXPECT_NE(out.find("  memory 1: 0x0 0x0\n"), std::string::npos) << out;
}

TEST_F(ProtectedReadInThePlugin, APic18F452ReadShowsTheHeadingBeforeItsSuccessLine) {
    StartEmulator("PIC18F452");
    const auto open = Assemble("open", Source452("OFF"), nullptr);
    const auto shut = Assemble("shut", Source452("ON"), nullptr);
    // The IDE's memories of the part: bytes addressed as the HEX file has them.
    const std::string script = Workspace("PIC18F452") +
                               "menu read\nexpect-output Read succeeded\ndump 1 2\n";
    const std::string regions = "region 1 0 32768 2 2\nregion 64 0x200000 8 1 1\nregion 32 0x300000 14 1 1\n"
                                "region 8 0xF00000 256 1 1\n";

    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protected" : "unprotected");
        ASSERT_TRUE(emulator_->SetDevice("PIC18F452"));
        std::map<uint32_t, uint8_t> image;
        std::string error;
        std::ifstream file(protect ? shut : open);
        std::ostringstream hex;
        hex << file.rdbuf();
        ASSERT_TRUE(kivemu::ParseIntelHex(hex.str(), &image, &error)) << error;
        emulator_->LoadImage(image);
        ASSERT_EQ(emulator_->TargetMemoryOf().CodeProtected(), protect);

        const std::string out = Kivide("device PIC18F452\n" + regions + script);
        ASSERT_TRUE(ExitedWithZero(out)) << out;
        if (protect) {
            EXPECT_TRUE(NamedBeforeSuccess(out));
        } else {
            EXPECT_EQ(out.find("code-protected"), std::string::npos) << out;
            // GOTO main (0x00000A), as gpasm wrote it.
            EXPECT_NE(out.find("  memory 1: 0xEF05 0xF000"), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace kivtest
