// The plug-in in the stand-in, bound to the real library, programming the
// emulated programmer on a pseudo-terminal: the IDE's memories end up in
// the target and come back from it.
#include <cstdlib>
#include <map>

#include "emulator.h"
#include "plugin_fixture.h"
#include "workspace_seed.h"

namespace kivtest {
namespace {

using namespace kivcom;
using kivemu::Memory;

// Code protection off, so that a read shows the program.
constexpr int kPreferences = 0x0114;

struct Sample {
    std::map<uint32_t, uint32_t> program, id, eeprom;
    uint32_t config;
};

Sample MidrangeSample(bool eeprom) {
    Sample s;
    const uint32_t program[] = {0x2805, 0x0000, 0x1683, 0x1006, 0x1283, 0x0186, 0x3001, 0x0686, 0x200D, 0x2809};
    for (uint32_t i = 0; i < sizeof program / sizeof program[0]; ++i) s.program[i] = program[i];
    s.program[0x7FF] = 0x3412;
    for (uint32_t i = 0; i < 4; ++i) s.id[0x2000 + i] = i + 1;
    if (eeprom)
        for (uint32_t i = 0; i < 8; ++i) s.eeprom[0x2100 + i] = "KIV demo"[i];
    s.config = 0x3F32;
    return s;
}

class EmulatorPluginTest : public PluginTest {
protected:
    void Start(const char* device, uint32_t programWords, uint32_t eepromBytes) {
        PutLibrary(KIV_GUI_LIB);
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = device;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        setenv("KIV_COM1", emulator_->SlavePath().c_str(), 1);
        std::string error;
        ASSERT_TRUE(kivide::SeedWorkspace((dir_ / "ws").string(), LibraryPath(), device, 1, &error, kPreferences))
            << error;
        ide_->SetDevice(device);
        kivide::AddMidrangeRegions(*ide_, programWords, eepromBytes);
        MakeTool(kSingle);
        ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
        ide_->BuildMenu();
        ASSERT_EQ(ide_->Menu(32870), S_OK);
        ASSERT_TRUE(HasOutput("Programmer is enabled")) << Transcript();
    }
    void TearDown() override {
        ide_.reset();
        emulator_.reset();
        unsetenv("KIV_COM1");
        PluginTest::TearDown();
    }

    void PutSample(const Sample& s) {
        for (const auto& [a, v] : s.program) ide_->Region(kMemoryProgram)->words[a] = v;
        for (const auto& [a, v] : s.id) ide_->Region(kMemoryId)->words[a] = v;
        if (ide_->Region(kMemoryEeprom) != nullptr)
            for (const auto& [a, v] : s.eeprom) ide_->Region(kMemoryEeprom)->words[a] = v;
        ide_->Region(kMemoryConfig)->words[0x2007] = s.config;
    }

    // Every word of the IDE's memories against the target's.
    void ExpectTargetEqualsIde() {
        const kivide::MemoryRegion& pm = *ide_->Region(kMemoryProgram);
        for (uint32_t n = 0; n < pm.Count(); ++n) {
            uint16_t value = 0;
            ASSERT_TRUE(emulator_->Peek(Memory::Program, n, &value)) << n;
            ASSERT_EQ(value, pm.Word(pm.AddressOf(n))) << "program word " << n;
        }
        for (uint32_t n = 0; n < 4; ++n) {
            uint16_t value = 0;
            ASSERT_TRUE(emulator_->Peek(Memory::Id, n, &value));
            EXPECT_EQ(value, ide_->Region(kMemoryId)->Word(0x2000 + n)) << "ID word " << n;
        }
        uint16_t config = 0;
        ASSERT_TRUE(emulator_->Peek(Memory::Config, 0, &config));
        EXPECT_EQ(config, ide_->Region(kMemoryConfig)->Word(0x2007));
        if (const kivide::MemoryRegion* dm = ide_->Region(kMemoryEeprom)) {
            for (uint32_t n = 0; n < dm->Count(); ++n) {
                uint16_t value = 0;
                ASSERT_TRUE(emulator_->Peek(Memory::Data, n, &value));
                ASSERT_EQ(value, dm->Word(dm->AddressOf(n))) << "EEPROM byte " << n;
            }
        }
    }

    std::string Transcript() const {
        std::string text;
        for (const auto& o : ide_->Output()) text += (o.colour == 255 ? "  red: " : "  ") + o.text + "\n";
        for (const auto& b : ide_->MessageBoxes()) text += "  box: " + b.text + "\n";
        return text;
    }

    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(EmulatorPluginTest, ProgramVerifyReadAndBlankCheckMoveTheIdesMemoriesThroughTheTarget) {
    Start("PIC16F877A", 8192, 256);
    PutSample(MidrangeSample(true));

    ASSERT_EQ(ide_->Menu(32877), S_OK);
    ASSERT_TRUE(HasOutput("Program succeeded")) << Transcript();
    ExpectTargetEqualsIde();

    ASSERT_EQ(ide_->Toolbar(32878), S_OK);
    EXPECT_TRUE(HasOutput("Verify succeeded")) << Transcript();

    // The target changes behind the IDE's back; a read brings it in.
    ASSERT_TRUE(emulator_->Poke(Memory::Program, 3, 0x0123));
    ASSERT_TRUE(emulator_->Poke(Memory::Data, 5, 0x5A));
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32879), S_OK);
    ASSERT_TRUE(HasOutput("Read succeeded")) << Transcript();
    EXPECT_EQ(ide_->Region(kMemoryProgram)->Word(3), 0x0123u);
    EXPECT_EQ(ide_->Region(kMemoryEeprom)->Word(0x2105), 0x5Au);
    ExpectTargetEqualsIde();
    EXPECT_EQ(ide_->LogLines("region.notify").size(), 12u);

    // A verify against the changed word fails, in red, without a success line.
    ide_->Region(kMemoryProgram)->words[3] = 0x0124;
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32878), S_OK);
    EXPECT_FALSE(HasOutput("Verify succeeded"));
    EXPECT_FALSE(ide_->MessageBoxes().empty());
    // The library's heading line comes without its '#', in red.
    EXPECT_TRUE(HasOutput("Program memory errors", 255)) << Transcript();
    for (const auto& o : ide_->Output()) EXPECT_NE(o.text.rfind('#', 0), 0u) << o.text;

    emulator_->EraseTarget();
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32880), S_OK);
    EXPECT_TRUE(HasOutput("Blank check succeeded")) << Transcript();
}

TEST_F(EmulatorPluginTest, ADeviceWithoutEepromProgramsWithoutADataMemory) {
    Start("PIC16F73", 4096, 0);
    PutSample(MidrangeSample(false));
    ASSERT_EQ(ide_->Menu(32877), S_OK);
    ASSERT_TRUE(HasOutput("Program succeeded")) << Transcript();
    ExpectTargetEqualsIde();
    ASSERT_EQ(ide_->Menu(32878), S_OK);
    EXPECT_TRUE(HasOutput("Verify succeeded")) << Transcript();
    for (const std::string& line : ide_->LogLines("region.notify")) EXPECT_EQ(line.find("kind=8 "), std::string::npos);
}

TEST_F(EmulatorPluginTest, KivideRunsAScriptAgainstTheEmulator) {
    PutLibrary(KIV_GUI_LIB);
    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.device = "PIC16F877A";
    emulator_ = std::make_unique<kivemu::Emulator>(options);
    ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    const std::string script =
        "# program and verify a few words\n"
        "plugin " + PluginPath() + "\n"
        "device PIC16F877A\n"
        "regions 8192 256\n"
        "word 1 0 0x2805\n"
        "word 1 1 0x1683\n"
        "word 8 0x2100 0x4B\n"
        "word 32 0x2007 0x3F32\n"
        "seed " + (dir_ / "ws").string() + " 1 0x114\n"
        "tool KIVMFC.KIV2Programmer\n"
        "open " + (dir_ / "ws").string() + "\n"
        "menu enable\n"
        "menu program\n"
        "toolbar verify\n"
        "expect-output Verify succeeded\n"
        "dump 1 2\n"
        "detach\n";
    std::ofstream(dir_ / "script.txt") << script;
    const std::string command = "KIV_COM1='" + emulator_->SlavePath() + "' " KIV_IDE_EXE " " +
                                (dir_ / "script.txt").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"output: Loaded from workspace", "output: Currently selected device is: PIC16F877A",
                             "output: Programmer is enabled", "output: Program succeeded", "output: Verify succeeded",
                             "  memory 1: 0x2805 0x1683", "0 failure(s)"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    uint16_t word = 0;
    ASSERT_TRUE(emulator_->Peek(Memory::Program, 1, &word));
    EXPECT_EQ(word, 0x1683);
    ASSERT_TRUE(emulator_->Peek(Memory::Data, 0, &word));
    EXPECT_EQ(word, 0x4B);
}

}  // namespace
}  // namespace kivtest
