// kivide scripts driving the plug-in and the library against the emulated
// programmer: serial numbers in the IDE's memories, a serialization file
// that does not load, the voltages of a new workspace, a gang run that fails
// on one channel, and what the messages say about their causes.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "emulator.h"
#include "plugin_fixture.h"
#include "workspace_seed.h"

namespace kivtest {
namespace {

using namespace kivcom;
using kivemu::Memory;

// The user's program as gpasm assembles it: a RETLW table word at 0x700
// where the serial number goes, and EEPROM data.
const char kFirstSource[] =
    "\tprocessor 16f877a\n"
    "\t__config 0x3F32\n"
    "\torg 0\n"
    "\tgoto start\n"
    "start:\n"
    "\tmovlw 1\n"
    "\tgoto $\n"
    "\torg 0x700\n"
    "\tretlw 0\n"
    "\tretlw 0x42\n"
    "\torg 0x2100\n"
    "\tde 0x4B\n"
    "\tend\n";
// What gpasm 1.x writes for it, for a machine without gpasm.
const char kFirstHex[] =
    ":020000040000FA\n"
    ":0600000001280130022876\n"
    ":040E00000034423444\n"
    ":02400E00323F3F\n"
    ":024200004B0071\n"
    ":00000001FF\n";
// A later build: one other word at 0.
const char kSecondSource[] =
    "\tprocessor 16f877a\n"
    "\t__config 0x3F32\n"
    "\torg 0\n"
    "\tretlw 0x11\n"
    "\tend\n";
const char kSecondHex[] =
    ":020000040000FA\n"
    ":020000001134B9\n"
    ":02400E00323F3F\n"
    ":00000001FF\n";

// Sequential numbers, one RETLW word at 0x700, starting at 5A.
const char kSerFile[] =
    "SerializationScheme = 2\n"
    "StartAddress = 0700\n"
    "NumberOfWords = 1\n"
    "CurrentValue = 5A\n"
    "IncrementValue = 1\n"
    "Location = 0\n"
    "AccessMethod = 0\n";

// The program-memory words of a midrange HEX file (linear address records
// only), every other word erased: what the IDE holds after importing it.
std::vector<uint32_t> ProgramWords(const std::filesystem::path& path) {
    std::vector<uint32_t> words(8192, 0x3FFF);
    std::ifstream in(path);
    std::string line;
    uint32_t base = 0;
    std::map<uint32_t, uint8_t> bytes;
    while (std::getline(in, line)) {
        if (line.size() < 11 || line[0] != ':') continue;
        auto at = [&](size_t i) { return static_cast<uint32_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        const uint32_t count = at(0), address = at(1) << 8 | at(2), type = at(3);
        if (type == 4) base = (at(4) << 8 | at(5)) << 16;
        if (type == 0)
            for (uint32_t i = 0; i < count; ++i) bytes[base + address + i] = static_cast<uint8_t>(at(4 + i));
    }
    for (const auto& [address, byte] : bytes) {
        const uint32_t word = address / 2;
        if (word >= words.size()) continue;
        if (address % 2 == 0) words[word] = (words[word] & 0xFF00) | byte;
        else words[word] = (words[word] & 0x00FF) | (static_cast<uint32_t>(byte) << 8);
    }
    return words;
}

// Each "  memory 1: ..." line of kivide's output, in order, as words.
std::vector<std::vector<uint32_t>> Dumps(const std::string& out, uint32_t kind) {
    std::vector<std::vector<uint32_t>> dumps;
    const std::string head = "  memory " + std::to_string(kind) + ":";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(head, 0) != 0) continue;
        std::istringstream words(line.substr(head.size()));
        std::vector<uint32_t> dump;
        std::string word;
        while (words >> word) dump.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        dumps.push_back(dump);
    }
    return dumps;
}

// kivide's output without the dump lines, for a failure message.
std::string Trimmed(const std::string& out) {
    std::istringstream lines(out);
    std::string line, text;
    while (std::getline(lines, line))
        if (line.rfind("  memory 1:", 0) != 0) text += line + "\n";
    return text;
}

// The words of a dump that differ from what the HEX file gives, as text.
std::string Differences(const std::vector<uint32_t>& dump, const std::vector<uint32_t>& file) {
    std::string text;
    for (size_t n = 0; n < dump.size() && n < file.size(); ++n) {
        if (dump[n] == file[n]) continue;
        char line[64];
        std::snprintf(line, sizeof line, "word %04zX: 0x%04X, the file has 0x%04X\n", n, dump[n], file[n]);
        text += line;
    }
    return text;
}

class PluginRoadTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        PutLibrary(KIV_GUI_LIB);
        first_ = Assemble("first", kFirstSource, kFirstHex);
        second_ = Assemble("second", kSecondSource, kSecondHex);
        ser_ = dir_ / "serial.ser";
        std::ofstream(ser_) << kSerFile;
    }
    void TearDown() override {
        emulator_.reset();
        PluginTest::TearDown();
    }
    void StartEmulator(kivemu::Profile profile = kivemu::Profile::Kiv2, uint64_t failVerify = 0) {
        kivemu::Options options = kivemu::Options::ForProfile(profile);
        options.device = "PIC16F877A";
        options.standalone.failVerify = failVerify;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    }
    std::filesystem::path Assemble(const std::string& name, const char* source, const char* fallback) {
        const std::filesystem::path hex = dir_ / (name + ".hex");
        std::ofstream(dir_ / (name + ".asm")) << source;
        const std::string assemble =
            "gpasm -o '" + hex.string() + "' '" + (dir_ / (name + ".asm")).string() + "' >/dev/null 2>&1";
        if (std::system("command -v gpasm >/dev/null 2>&1") != 0 || std::system(assemble.c_str()) != 0)
            std::ofstream(hex) << fallback;
        return hex;
    }
    std::string Kivide(const std::string& script) {
        std::ofstream(dir_ / "script.txt") << script;
        return RunKivide("KIV_COM1='" + emulator_->SlavePath() + "' HOME='" + dir_.string() + "'",
                         (dir_ / "script.txt").string());
    }
    std::string Head() const { return "plugin " + PluginPath() + "\ndevice PIC16F877A\nregions 8192 256\n"; }
    // A workspace seeded with code protection and low-voltage mode off.
    std::string Seeded(const char* preferences = "0x114") const {
        const std::string ws = (dir_ / "ws").string();
        return "seed " + ws + " 1 " + preferences + "\ntool KIVMFC.KIV2Programmer\nopen " + ws + "\n";
    }
    std::string SerFileText() const { return ReadFile(ser_); }
    uint16_t TargetWord(uint32_t address) {
        uint16_t value = 0;
        EXPECT_TRUE(emulator_->Peek(Memory::Program, address, &value));
        return value;
    }

    std::unique_ptr<kivemu::Emulator> emulator_;
    std::filesystem::path first_, second_, ser_;
};

TEST_F(PluginRoadTest, DisableSqtpLeavesTheIdesMemoriesAsTheUserLastHadThem) {
    StartEmulator();
    const std::vector<uint32_t> first = ProgramWords(first_);
    const std::vector<uint32_t> second = ProgramWords(second_);
    ASSERT_EQ(first[0x700], 0x3400u) << "RETLW 0 where the serial number goes";
    ASSERT_EQ(second[0], 0x3411u);
    const std::string dumpAll = "dump 1 2048\ndump 32 1\ndump 8 1\n";
    const std::string out = Kivide(Head() + "hex " + first_.string() + "\n" + Seeded() +
                                   // 1: serialization never on.
                                   "menu disablesqtp\nexpect-output SQTP disabled successfully\n" + dumpAll +
                                   // 2: on, then a new build imported over the serial number.
                                   "file " + ser_.string() + "\nmenu loadsqtp\n" +
                                   "expect-output Serialization file loaded successfully\n" + dumpAll +
                                   "hex " + second_.string() + "\nmenu disablesqtp\n" + dumpAll +
                                   // 3: on, a part programmed, the words the numbers took put back.
                                   "hex " + first_.string() + "\nfile " + ser_.string() +
                                   "\nmenu loadsqtp\nmenu enable\nmenu program\nexpect-output Program succeeded\n" +
                                   dumpAll + "menu disablesqtp\n" + dumpAll);
    ASSERT_TRUE(ExitedWithZero(out)) << Trimmed(out);
    const auto pm = Dumps(out, 1), config = Dumps(out, 32), eeprom = Dumps(out, 8);
    ASSERT_EQ(pm.size(), 5u) << Trimmed(out);
    ASSERT_EQ(config.size(), 5u) << Trimmed(out);
    ASSERT_EQ(eeprom.size(), 5u) << Trimmed(out);
    // 1: nothing changed.
    EXPECT_EQ(Differences(pm[0], first), "");
    EXPECT_EQ(config[0], std::vector<uint32_t>{0x3F32});
    EXPECT_EQ(eeprom[0], std::vector<uint32_t>{0x4B});
    // 2: the serial number at 0x700 alone, then the second build whole.
    EXPECT_EQ(Differences(pm[1], first), "word 0700: 0x345A, the file has 0x3400\n");
    EXPECT_EQ(Differences(pm[2], second), "") << "the library's old image came back";
    EXPECT_EQ(config[2], std::vector<uint32_t>{0x3F32});
    EXPECT_EQ(eeprom[2], std::vector<uint32_t>{0xFF});
    // 3: the part got 5A, the IDE holds a serial number, then the file's word again.
    EXPECT_EQ(TargetWord(0x700), 0x345A);
    EXPECT_EQ(TargetWord(0x701), 0x3442) << "the word after the number is the program's";
    EXPECT_NE(pm[3][0x700], 0x3400u);
    EXPECT_EQ(Differences(pm[4], first), "");
    EXPECT_EQ(config[4], std::vector<uint32_t>{0x3F32});
    EXPECT_EQ(eeprom[4], std::vector<uint32_t>{0x4B});
    EXPECT_NE(SerFileText().find("CurrentValue = 5B"), std::string::npos) << SerFileText();
}

TEST_F(PluginRoadTest, ASqtpLoadThatDoesNotCompleteLeavesSerializationAsItWas) {
    StartEmulator();
    // Off before: the copy into the IDE fails, and the next part gets the
    // program's own word, the file its first number still.
    std::string out = Kivide(Head() + "hex " + first_.string() + "\n" + Seeded() + "menu enable\n" +
                             "fail-memory 1 write 0\nfile " + ser_.string() + "\nmenu loadsqtp\n" +
                             "menu program\nexpect-output Program succeeded\n");
    EXPECT_NE(out.find("output(error): Program memory could not be written into the IDE at address 0x0000"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Serialization file loaded successfully"), std::string::npos) << out;
    EXPECT_EQ(TargetWord(0x700), 0x3400) << out;
    EXPECT_EQ(SerFileText(), kSerFile);

    // On before: a file that is refused leaves the first one serializing.
    std::ofstream(dir_ / "bad.ser") << "SerializationScheme = 2\nStartAddress = 0700\n";
    out = Kivide(Head() + "hex " + first_.string() + "\n" + Seeded() + "menu enable\nfile " + ser_.string() +
                 "\nmenu loadsqtp\nexpect-output Serialization file loaded successfully\n" + "file " +
                 (dir_ / "bad.ser").string() + "\nmenu loadsqtp\nmenu program\nexpect-output Program succeeded\n");
    EXPECT_NE(out.find("Invalid Serialization File"), std::string::npos) << out;
    EXPECT_EQ(TargetWord(0x700), 0x345A) << out;
    EXPECT_NE(SerFileText().find("CurrentValue = 5B"), std::string::npos) << SerFileText();
}

// A new workspace for a part that programs at low voltage: the voltage
// page's OK (the live values handed back) and Defaults then OK are taken,
// and the part programs and verifies at them.
TEST_F(PluginRoadTest, ANewPic16F877AWorkspaceKeepsItsVoltagesOnOkAndProgramsAndVerifies) {
    StartEmulator();
    setenv("KIV_COM1", emulator_->SlavePath().c_str(), 1);
    ide_->SetDevice("PIC16F877A");
    kivide::AddMidrangeRegions(*ide_, 8192, 256);
    StartNew(kSingle);
    void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the plug-in bound its library";
    auto get = reinterpret_cast<decltype(&::KivGetVoltData)>(dlsym(library, "KivGetVoltData"));
    auto set = reinterpret_cast<decltype(&::KivSetVoltData)>(dlsym(library, "KivSetVoltData"));
    auto message = reinterpret_cast<decltype(&::KivGetLastMessage)>(dlsym(library, "KivGetLastMessage"));
    for (const int source : {0, 1}) {
        SCOPED_TRACE(source == 0 ? "OK" : "Defaults, OK");
        KivVoltData data{};
        get(&data, source);
        EXPECT_EQ(data.Lvp, 1u);
        // The PIC16F877A is programmed at 5.0 V (its data sheet's 4.5..5.5 V for erasing).
        EXPECT_EQ(data.VddMax, 5000u);
        EXPECT_EQ(data.VddMin, data.VddMax);
        EXPECT_EQ(set(&data), 0) << message();
    }
    // The handle is kept: the plug-in owns the library's lifetime.

    ASSERT_EQ(ide_->Menu(32870), S_OK);
    const std::vector<uint32_t> first = ProgramWords(first_);
    for (uint32_t n = 0; n < 0x702; ++n) ide_->Region(kMemoryProgram)->words[n] = first[n];
    ide_->Region(kMemoryConfig)->words[0x2007] = 0x3F32;
    ASSERT_EQ(ide_->Menu(32877), S_OK);
    std::string transcript;
    for (const auto& o : ide_->Output()) transcript += o.text + "\n";
    for (const auto& b : ide_->MessageBoxes()) transcript += "box: " + b.text + "\n";
    ASSERT_TRUE(HasOutput("Program succeeded")) << transcript;
    for (uint32_t n = 0; n < 0x702; ++n) ASSERT_EQ(TargetWord(n), first[n]) << n;
    ASSERT_EQ(ide_->Menu(32878), S_OK);
    EXPECT_TRUE(HasOutput("Verify succeeded")) << transcript;
    unsetenv("KIV_COM1");
}

// Standalone programming on a gang whose second channel fails verification:
// the result's text, and the channel with its own result.
TEST_F(PluginRoadTest, AGangStandaloneFailureSaysWhatAndOnWhichChannel) {
    StartEmulator(kivemu::Profile::Kiv2Gang, 1u << 1);
    const std::string out = Kivide(Head() + "tool KIVMFC.KIV2GANGProgrammer\nnew\nmenu enable\nmenu program\n");
    EXPECT_EQ(out.find("output: Program succeeded"), std::string::npos) << out;
    EXPECT_EQ(out.find("output(error): \n"), std::string::npos) << "an empty red line\n" << out;
    EXPECT_NE(out.find("output(error): Errorcode 7: "), std::string::npos) << out;
    EXPECT_NE(out.find("output(error): Channel 2 (box 1.2): Errorcode 7: "), std::string::npos) << out;
    EXPECT_EQ(out.find("output(error): Channel 1 "), std::string::npos) << out;
}

// Each message names the file, the value or the reason behind it.
TEST_F(PluginRoadTest, MessagesNameTheirCause) {
    StartEmulator();
    const std::string missingEnv = (dir_ / "gone" / "project.pj2").string();
    const std::string missingHex = (dir_ / "gone.hex").string();
    std::ofstream(dir_ / "bad.ser") << "SerializationScheme = 2\nStartAddress = 0700\n";
    std::ofstream(dir_ / "refused.ser") << "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 9\n"
                                           "CurrentValue = 5A\nIncrementValue = 1\n";
    const uint64_t hexSize = std::filesystem::file_size(first_);
    // Blank check before programming, no bulk erase: a second Program finds
    // the part programmed and asks whether to go on.
    const std::string out = Kivide(
        Head() + "hex " + first_.string() + "\n" + Seeded("0x105") + "menu enable\n" +  //
        "file " + missingEnv + "\nmenu transfer\n" +                                   //
        "file " + first_.string() + "\nmenu transfer\n" +                              //
        "file " + (dir_ / "bad.ser").string() + "\nmenu loadsqtp\n" +                  //
        "file " + (dir_ / "refused.ser").string() + "\nmenu loadsqtp\n" +              //
        "hex " + missingHex + "\n" +                                                   //
        "fail-memory 1 read 8192\n" +                                                  //
        "menu program\nexpect-output Program succeeded\nmenu program\n");
    const struct {
        const char* message;
        std::string cause;
    } table[] = {
        {"Can't open file:", missingEnv + ": No such file or directory"},
        {"Image size error:", first_.string() + " (" + std::to_string(hexSize) + " bytes)"},
        {"Invalid Serialization File:", (dir_ / "bad.ser").string() +
                                            ", no NumberOfWords line"},
        {"Invalid Serialization File:", (dir_ / "refused.ser").string() +
                                            ", line 3: NumberOfWords 9: not 1...8"},
        {"kivide: \"", "cannot read \"" + missingHex + "\": No such file or directory"},
        {"kivide: \"", "fail-memory: word 8192 is outside memory 1, which has 8192 words\n"},
        {"User Break: the question \"Device is not blank. Continue ?\" was answered No",
         "as there is no display and no one to ask"},
    };
    for (const auto& row : table) {
        const size_t at = out.find(row.message);
        const size_t cause = out.find(row.cause);
        EXPECT_NE(at, std::string::npos) << row.message << "\n" << Trimmed(out);
        EXPECT_NE(cause, std::string::npos) << row.cause << "\n" << Trimmed(out);
    }
    // An empty red line never stands for a message.
    EXPECT_EQ(out.find("output(error): \n"), std::string::npos) << Trimmed(out);
}

// A read whose copy into the IDE fails for one memory: the others hold the
// part's contents now, and the message says which did and which did not.
TEST_F(PluginRoadTest, AReadThatOneMemoryDidNotTakeSaysWhichMemoriesWereUpdated) {
    StartEmulator();
    ASSERT_TRUE(emulator_->Poke(Memory::Data, 0, 0x5A));
    const std::string out = Kivide(Head() + "hex " + first_.string() + "\n" + Seeded() +
                                   "menu enable\nfail-memory 1 write 3\nmenu read\ndump 1 2\ndump 8 1\n");
    EXPECT_EQ(out.find("output: Read succeeded"), std::string::npos) << Trimmed(out);
    EXPECT_NE(out.find("output(error): Updated in the IDE: Data memory (EEPROM), Configuration bits, ID; "
                       "kept their contents: Program memory\n"),
              std::string::npos)
        << Trimmed(out);
    EXPECT_NE(out.find("  memory 1: 0x2801 0x3001\n"), std::string::npos) << "the file's words, kept";
    EXPECT_NE(out.find("  memory 8: 0x5A\n"), std::string::npos) << "the part's byte" << Trimmed(out);
}

// kivide's window without a display: said, and a non-zero exit, not an abort.
TEST_F(PluginRoadTest, KivideGuiWithoutADisplaySaysSo) {
    const std::string out = RunKivide("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "--gui");
    EXPECT_NE(out.find("kivide: --gui needs a display, and there is none"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 2\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivtest
