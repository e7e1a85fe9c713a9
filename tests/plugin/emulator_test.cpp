// The plug-in in the stand-in, bound to the real library, programming the
// emulated programmer on a pseudo-terminal: the IDE's memories end up in
// the target and come back from it.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "emulator.h"
#include "plugin_fixture.h"
#include "workspace_seed.h"

namespace kivtest {
namespace {

using namespace kivcom;
using kivemu::Memory;

// Code protection off, so that a read shows the program.
constexpr int kPreferences = 0x0114;

// One device's worth of IDE contents, with each map taking a word address to a value; config is
// the single word stored at 0x2007.
struct Sample {
    std::map<uint32_t, uint32_t> program, id, eeprom;
    uint32_t config;
};

Sample MidrangeSample(bool eeprom) {
    Sample s;
    const uint32_t program[] = {0x2805, 0x0000, 0x1683, 0x1006, 0x1283, 0x0186, 0x3001, 0x0686, 0x200D, 0x2809};
    for (uint32_t i = 0; i < sizeof program / sizeof program[0]; ++i) s.program[i] = program[i];
    // A lone word at 0x7FF, far from the others, means the whole-memory comparison also covers the
    // blank words in between.
    s.program[0x7FF] = 0x3412;
    // Four ID words at 0x2000 to 0x2003 hold 1 to 4.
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
        // The plug-in's COM1 is pointed at the emulator's pseudo-terminal; this must happen before
        // the programmer is enabled, because enabling opens the port.
        setenv("KIV_COM1", emulator_->SlavePath().c_str(), 1);
        std::string error;
        ASSERT_TRUE(kivide::SeedWorkspace((dir_ / "ws").string(), LibraryPath(), device, 1, &error, kPreferences))
            << error;
        ide_->SetDevice(device);
        kivide::AddMidrangeRegions(*ide_, programWords, eepromBytes);
        MakeTool(kSingle);
        ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
        ide_->BuildMenu();
        // 32870 enables the programmer, which is the step that opens the port and finds the
        // emulated programmer.
        ASSERT_EQ(ide_->Menu(32870), S_OK);
        ASSERT_TRUE(HasOutput("Programmer is enabled")) << Transcript();
    }
    void TearDown() override {
        // The IDE, and with it the plug-in, is released before the emulator, whose terminal the
        // plug-in may still hold open.
        ide_.reset();
        emulator_.reset();
        unsetenv("KIV_COM1");
        PluginTest::TearDown();
    }

    void PutSample(const Sample& s) {
        for (const auto& [a, v] : s.program) ide_->Region(kMemoryProgram)->words[a] = v;
        for (const auto& [a, v] : s.id) ide_->Region(kMemoryId)->words[a] = v;
        // Devices without EEPROM have no data region, so their sample EEPROM bytes are dropped.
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
            // The target's memory is indexed from zero while the IDE's is addressed, so AddressOf
            // maps index n to the IDE address compared against.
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
        // Colour 255 marks red lines, the same value the tests pass to HasOutput when a line must
        // be red.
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
    // Data index 5 appears in the IDE at 0x2105, because the IDE's EEPROM region starts at 0x2100.
    EXPECT_EQ(ide_->Region(kMemoryEeprom)->Word(0x2105), 0x5Au);
    ExpectTargetEqualsIde();
    // Pins how many region notifications the read produces.
    EXPECT_EQ(ide_->LogLines("region.notify").size(), 12u);

    // A verify against the changed word fails, in red, without a success line.
    ide_->Region(kMemoryProgram)->words[3] = 0x0124;
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32878), S_OK);
    EXPECT_FALSE(HasOutput("Verify succeeded"));
    EXPECT_FALSE(ide_->MessageBoxes().empty());
    // The library's heading line comes without its '#', in red.
    EXPECT_TRUE(HasOutput("Program memory errors", 255)) << Transcript();
    // rfind('#', 0) is 0 only when a line starts with '#', so no output line may keep the
    // library's heading marker.
    for (const auto& o : ide_->Output()) EXPECT_NE(o.text.rfind('#', 0), 0u) << o.text;

    // After the target is erased, the blank check must pass.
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
    // No notification may name kind 8, the kind the scripts use for the data at 0x2100, because
    // this device has no EEPROM region.
    for (const std::string& line : ide_->LogLines("region.notify")) EXPECT_EQ(line.find("kind=8 "), std::string::npos);
}

TEST_F(EmulatorPluginTest, APortThatDoesNotOpenAndALineThatFailsAreToldWithTheirCause) {
    // A port whose device is not there: the device and the system's reason.
    const std::string missing = (dir_ / "no-port").string();
    PutLibrary(KIV_GUI_LIB);
    setenv("KIV_COM1", missing.c_str(), 1);
    std::string error;
    ASSERT_TRUE(kivide::SeedWorkspace((dir_ / "ws").string(), LibraryPath(), "PIC16F877A", 1, &error, kPreferences))
        << error;
    kivide::AddMidrangeRegions(*ide_, 8192, 256);
    MakeTool(kSingle);
    ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
    ide_->BuildMenu();
    // Both commands open the port, so each must report the failed open with the path and the
    // system's reason.
    for (const uint32_t command : {32870u, 32893u}) {  // Enable Programmer, About
        SCOPED_TRACE(command);
        ide_->ClearRecords();
        ASSERT_EQ(ide_->Menu(command), S_OK);
        ASSERT_FALSE(ide_->MessageBoxes().empty());
        const std::string& text = ide_->MessageBoxes()[0].text;
        EXPECT_EQ(text.rfind("Can't open port:\n", 0), 0u) << text;
        EXPECT_NE(text.find(missing), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }

    // The programmer falls silent in the middle of a run: where it stood.
    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    emulator_ = std::make_unique<kivemu::Emulator>(options);
    ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    setenv("KIV_COM1", emulator_->SlavePath().c_str(), 1);
    // Once COM1 points at a working emulator, enabling the programmer must succeed in the same
    // session as the failed opens.
    ASSERT_EQ(ide_->Menu(32870), S_OK);
    ASSERT_TRUE(HasOutput("Programmer is enabled")) << Transcript();
    emulator_->InjectSilence(-1);
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32877), S_OK);
    EXPECT_FALSE(HasOutput("Program succeeded"));
    bool told = false;
    // Any one box is enough: it must start with "Communication error\nwhile " and say how much had
    // been written to the part.
    for (const auto& b : ide_->MessageBoxes())
        told = told || (b.text.rfind("Communication error\nwhile ", 0) == 0 &&
                        b.text.find("written to the part") != std::string::npos);
    EXPECT_TRUE(told) << Transcript();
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
    // The environment assignment is prefixed to the kivide command, with the terminal path
    // single-quoted.
    const std::string out = RunKivide("KIV_COM1='" + emulator_->SlavePath() + "'", (dir_ / "script.txt").string());
    EXPECT_TRUE(ExitedWithZero(out)) << out;
    for (const char* line : {"output: Loaded from workspace", "output: Currently selected device is: PIC16F877A",
                             "output: Programmer is enabled", "output: Program succeeded", "output: Verify succeeded",
                             "  memory 1: 0x2805 0x1683", "0 failure(s)"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    uint16_t word = 0;
    // The script's "word 1 1 0x1683" must reach program word 1, and "word 8 0x2100 0x4B" must
    // reach data index 0.
    ASSERT_TRUE(emulator_->Peek(Memory::Program, 1, &word));
    EXPECT_EQ(word, 0x1683);
    ASSERT_TRUE(emulator_->Peek(Memory::Data, 0, &word));
    EXPECT_EQ(word, 0x4B);
}


// A midrange program with ID words, a configuration word and data EEPROM,
// as gpasm writes it: byte address = 2 x word address, low byte first; the
// EEPROM at word 0x2100 (byte 0x4200), one data byte per word with a 0x00
// high byte.
const char kEepromSource[] =
    "\tprocessor 16f877a\n"
    "\t__config 0x3F32\n"
    "\t__idlocs 0x1234\n"
    "\torg 0\n"
    "\tgoto start\n"
    "start:\n"
    "\tmovlw 1\n"
    "\tgoto $\n"
    "\torg 0x2100\n"
    "\tde \"KIV demo\", 0x00, 0xA5\n"
    "\tend\n";
// What gpasm 1.x writes for it, for a machine without gpasm.
const char kEepromHex[] =
    ":020000040000FA\n"
    ":0600000001280130022876\n"
    ":084000000100020003000400AE\n"
    ":02400E00323F3F\n"
    ":104200004B00490056002000640065006D006F00FF\n"
    ":044210000000A50005\n"
    ":00000001FF\n";

// The data bytes of a HEX file by byte address (linear address records only).
std::map<uint32_t, uint8_t> HexBytes(const std::filesystem::path& path) {
    // Type 4 records set the upper 16 bits of the address for the data records that follow, and
    // other record types are skipped; for example, data "0001" makes the base 0x10000.
    std::map<uint32_t, uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    uint32_t base = 0;
    while (std::getline(in, line)) {
        // Eleven characters is the shortest possible record: colon, count, two address bytes, type
        // and checksum.
        if (line.size() < 11 || line[0] != ':') continue;
        // Byte i of a record is the two hex digits after the colon at offset 2i.
        auto at = [&](size_t i) { return static_cast<uint32_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        const uint32_t count = at(0), address = at(1) << 8 | at(2), type = at(3);
        if (type == 4) base = (at(4) << 8 | at(5)) << 16;
        if (type == 0)
            for (uint32_t i = 0; i < count; ++i) bytes[base + address + i] = static_cast<uint8_t>(at(4 + i));
    }
    return bytes;
}

TEST_F(EmulatorPluginTest, AHexFileWithEepromDataProgrammedThroughKivideLeavesTheTargetsEepromEqualToTheFile) {
    PutLibrary(KIV_GUI_LIB);
    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.device = "PIC16F877A";
    emulator_ = std::make_unique<kivemu::Emulator>(options);
    ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();

    const std::filesystem::path hex = dir_ / "eeprom.hex";
    std::ofstream(dir_ / "eeprom.asm") << kEepromSource;
    const std::string assemble = "gpasm -o '" + hex.string() + "' '" + (dir_ / "eeprom.asm").string() + "' >/dev/null 2>&1";
    // If gpasm is missing or fails, the prebuilt HEX is written instead, replacing anything gpasm
    // left behind.
    if (std::system("command -v gpasm >/dev/null 2>&1") != 0 || std::system(assemble.c_str()) != 0)
        std::ofstream(hex) << kEepromHex;
    const std::map<uint32_t, uint8_t> file = HexBytes(hex);

    const std::string ws = (dir_ / "ws").string();
    std::ofstream(dir_ / "script.txt") << "plugin " << PluginPath() << "\n"
                                       << "device PIC16F877A\nregions 8192 256\n"
                                       << "hex " << hex.string() << "\n"
                                       << "dump 8 4\n"
                                       << "seed " << ws << " 1 0x114\n"
                                       << "tool KIVMFC.KIV2Programmer\nopen " << ws << "\n"
                                       << "menu enable\nmenu program\nexpect-output Program succeeded\n";
    const std::string out = RunKivide("KIV_COM1='" + emulator_->SlavePath() + "'", (dir_ / "script.txt").string());
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out;
    // The dump shows the first four words of the region loaded from the file at 0x2100.
    EXPECT_NE(out.find("  memory 8: 0x4B 0x49 0x56 0x20"), std::string::npos) << "K I V space\n" << out;

    size_t eepromBytes = 0;
    for (const auto& [address, byte] : file) {
        // A byte address halves to its word address, so byte 0x4200 is word 0x2100, the first
        // EEPROM word.
        const uint32_t word = address / 2;
        uint16_t value = 0;
        if (word >= 0x2100) {
            if (address % 2 != 0) continue;  // the padding high byte
            ASSERT_TRUE(emulator_->Peek(Memory::Data, word - 0x2100, &value));
            EXPECT_EQ(value, byte) << "EEPROM byte " << word - 0x2100;
            ++eepromBytes;
        } else {
            // Word 0x2007 is the configuration word, 0x2000 to 0x2006 are ID words, and everything
            // below is program memory.
            const Memory memory = word == 0x2007 ? Memory::Config : word >= 0x2000 ? Memory::Id : Memory::Program;
            const uint32_t index = word == 0x2007 ? 0 : word >= 0x2000 ? word - 0x2000 : word;
            ASSERT_TRUE(emulator_->Peek(memory, index, &value));
            // The even byte of each word is its low byte and the odd byte its high byte.
            EXPECT_EQ(address % 2 == 0 ? value & 0xFF : value >> 8, byte) << "byte address " << address;
        }
    }
    // The source stores ten EEPROM bytes: the eight characters followed by 0x00 and 0xA5.
    EXPECT_EQ(eepromBytes, 10u);
}

TEST_F(EmulatorPluginTest, AMemoryCopyThatFailsPartWayLeavesThePartAndTheIdesMemoryAsTheyWere) {
    PutLibrary(KIV_GUI_LIB);
    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.device = "PIC16F877A";
    emulator_ = std::make_unique<kivemu::Emulator>(options);
    ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    const std::string ws = (dir_ / "ws").string();
    const std::string head = "plugin " + PluginPath() +
                             "\ndevice PIC16F877A\nregions 8192 256\n"
                             "word 1 0 0x2805\nword 1 1 0x1683\nword 1 2 0x1006\nword 1 3 0x1283\nword 1 4 0x0186\n"
                             "seed " + ws + " 1 0x114\ntool KIVMFC.KIV2Programmer\nopen " + ws + "\nmenu enable\n";
    const std::string environment = "KIV_COM1='" + emulator_->SlavePath() + "'";

    // Program with the IDE's program memory failing at its fourth word.
    std::ofstream(dir_ / "program.txt") << head << "fail-memory 1 read 3\nmenu program\n";
    std::string out = RunKivide(environment, (dir_ / "program.txt").string());
    EXPECT_EQ(out.find("output: Program succeeded"), std::string::npos) << out;
    EXPECT_NE(out.find("output(error): Program memory could not be read from the IDE at address 0x0003: "),
              std::string::npos)
        << out;
    for (uint32_t n = 0; n < 8; ++n) {
        uint16_t word = 0;
        ASSERT_TRUE(emulator_->Peek(Memory::Program, n, &word));
        // 0x3FFF is the value the target holds where nothing has been written.
        EXPECT_EQ(word, 0x3FFF) << "program word " << n << " of the part, never touched";
    }

    // Read with the copy into the IDE's program memory failing at its fourth word.
    const uint16_t part[] = {0x3001, 0x0086, 0x0B8C, 0x2803, 0x0008, 0x3400};
    for (uint32_t n = 0; n < 6; ++n) ASSERT_TRUE(emulator_->Poke(Memory::Program, n, part[n]));
    // Writing into the IDE's program memory fails at index 3, so the read must leave the IDE's
    // memory as the script seeded it.
    std::ofstream(dir_ / "read.txt") << head << "fail-memory 1 write 3\nmenu read\ndump 1 6\n";
    out = RunKivide(environment, (dir_ / "read.txt").string());
    EXPECT_NE(out.find("output: Programmer is enabled"), std::string::npos) << out;
    EXPECT_EQ(out.find("output: Read succeeded"), std::string::npos) << out;
    EXPECT_NE(out.find("output(error): Program memory could not be written into the IDE at address 0x0003: "),
              std::string::npos)
        << out;
    // The seeded words come back unchanged, with 0x0186 printed as 0x186, and word 5, which was
    // never seeded, is still 0x3FFF rather than the part's 0x3400.
    EXPECT_NE(out.find("  memory 1: 0x2805 0x1683 0x1006 0x1283 0x186 0x3FFF"), std::string::npos)
        << "the IDE's program memory as before\n" << out;
}

}  // namespace
}  // namespace kivtest
