// Device facts on the road: parts whose database record or emulated model
// once disagreed with their data sheets, driven through the library's exports
// into the emulated target over a pseudo-terminal. The emulator's models come
// from the public device facts, never from the library's records.
//
// - A PIC18 K part whose ID locations gpasm does not list (PIC18F25K80: eight
//   bytes at 0x200000 in its data sheet and linker script) takes the HEX
//   file's ID data, verifies it and reads it back.
// - Fresh parts blank-check 0 at their data sheets' voltages and at the
//   database's default voltages, which must suit each part's entry method:
//   for every menu device the emulator models, the default Vdd and Vpp are
//   levels the emulated part (from its facts) enters programming mode at.
// - Enhanced midrange parts with more than two configuration words
//   (PIC16F1613: three, gputils' header puts CONFIG3 at 0x8009; PIC16F15313:
//   five, the code protection in CONFIG5 at 0x800B) program, verify, read
//   and save every word of the HEX file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_models.h"
#include "emulator.h"
#include "kiv_api.h"
#include "programming_entry.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 17;  // COM18: KIV_COM18 names the emulator's line

// The device number of a menu name, 0 when the menu has none.
uint32_t MenuNumber(const std::string& name) {
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) == 1; ++i)
        if (item.Kind == 2 && item.Name != nullptr && name == item.Name) return item.Id;
    return 0;
}

class RoadDeviceFacts : public RoadTest {
protected:
    RoadDeviceFacts() : RoadTest(kCom) {}

    // A HEX file srec_cat makes from its generators.
    fs::path MakeHex(const std::string& generators) {
        const fs::path hex = dir_ / "facts.hex";
        const std::string command =
            "srec_cat " + generators + " -o '" + hex.string() + "' -intel > make.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "make.log");
        return hex;
    }

    // An empty HEX file: nothing to program, but the library needs one loaded.
    fs::path EmptyHex() {
        const fs::path hex = dir_ / "empty.hex";
        std::ofstream(hex) << ":00000001FF\n";
        return hex;
    }
};

TEST_F(RoadDeviceFacts, APic18KPartsIdLocationsTakeTheFilesIdDataAndGiveItBack) {
    const std::string part = "PIC18F25K80";
    const uint32_t number = MenuNumber(part);
    ASSERT_NE(number, 0u);
    ASSERT_TRUE(emulator_.SetDevice(part));
    const fs::path hex = MakeHex("-generate 0x0000 0x0040 -repeat-string 'K80 road ' "
                                 "-generate 0x200000 0x200008 -repeat-data 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88");
    const Image file = ParseHexFile(hex);
    Image ids;
    for (uint32_t a = 0x200000; a < 0x200008; ++a) ids[a] = file.at(a);
    ASSERT_NO_FATAL_FAILURE(OpenLibrary(number, hex, 0x0116));

    BufferInfo info{};
    KivGetBuffers(&info);
    ASSERT_EQ(info.IdSize, 8u) << "eight ID bytes, as the data sheet and linker script give";

    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, emulator_.DumpImage()), "") << "the target after programming";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();

    // Read into cleared images and save: the ID bytes come back.
    uint8_t* pm = nullptr;
    uint8_t* id = nullptr;
    std::memcpy(&pm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, PmImage), sizeof pm);
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, IdImage), sizeof id);
    ASSERT_NE(pm, nullptr);
    ASSERT_NE(id, nullptr);
    std::memset(pm, 0, info.PmSize);
    std::memset(id, 0, info.IdSize);
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(ids, ParseHexFile(saved)), "") << "the saved read image";

    // A changed ID byte on the part is a verify error.
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Id, 5, 0x01));
    EXPECT_EQ(Do(kVerify), 7);
}

// A baseline part whose factory calibration value sits at its reset vector,
// the last program word (PIC12F529T39A: 0x5FF, MOVLW k; its maker's header
// defines OSCCAL as PIC12F519's does): a fresh part holds it, a blank check
// passes over it, and programming, with the bulk erase that blanks the whole
// program memory of the emulated part and without it, keeps it on the part.
TEST_F(RoadDeviceFacts, ABaselineFactoryCalibrationWordSurvivesProgramEraseAndBlankCheck) {
    constexpr uint32_t kLastWord = 0x5FF;  // 1536 words
    for (const char* part : {"PIC12F529T39A", "PIC12F529T48A", "PIC12F520"}) {
        const uint32_t number = MenuNumber(part);
        ASSERT_NE(number, 0u) << part;
        const fs::path hex = MakeHex("-generate 0x0000 0x0040 -repeat-data 0x25 0x0A 0x13 0x08");
        for (const int preferences : {0x0116, 0x0106}) {  // with and without bulk erase
            SCOPED_TRACE(std::string(part) + (preferences & 0x10 ? ", bulk erase" : ", no bulk erase"));
            ASSERT_TRUE(emulator_.SetDevice(part));
            uint16_t factory = 0;
            ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, kLastWord, &factory));
            ASSERT_EQ(factory & 0xF00, 0xC00) << "a fresh part holds MOVLW k at its reset vector";

            ASSERT_NO_FATAL_FAILURE(OpenLibrary(number, EmptyHex(), preferences));
            KivInstallCBPutErrorLine(CollectReportLine);
            ReportLines().clear();
            EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage() << "\n" << ReportText();
            uint16_t word = 0;
            ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, kLastWord, &word));
            EXPECT_EQ(word, factory) << "after the blank check";

            ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
            const uint32_t erasesBefore = emulator_.TargetMemoryOf().bulkErases;
            ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage() << "\n" << ReportText();
            EXPECT_EQ(emulator_.TargetMemoryOf().bulkErases - erasesBefore, (preferences & 0x10) ? 1u : 0u);
            ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, kLastWord, &word));
            EXPECT_EQ(word, factory) << "after programming";
            EXPECT_EQ(Differences(ParseHexFile(hex), emulator_.DumpImage()), "") << "the file's words on the part";
            EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage() << "\n" << ReportText();
            KivInstallCBPutErrorLine(nullptr);
            KivEndApplication();
        }
    }
}

// Parts that failed their fresh blank check: the database's blank facts and
// the data sheet disagreed (PIC12F529T39A/T48A's erased configuration word;
// dsPIC33FJ64GS608's unit ID registers after its nine configuration
// registers and its FICD; the 16 KB of dsPIC33FJ16GS404/504), or the default
// voltages did not suit the entry (the SMPS dsPIC30 parts enter by the key
// sequence with MCLR at supply level).
class FreshBlankCheck : public RoadDeviceFacts, public ::testing::WithParamInterface<const char*> {};

TEST_P(FreshBlankCheck, IsBlankAtTheDataSheetsVoltagesAndAtTheDatabasesDefaults) {
    const std::string part = GetParam();
    const uint32_t number = MenuNumber(part);
    ASSERT_NE(number, 0u) << part;
    ASSERT_TRUE(emulator_.SetDevice(part)) << part;
    ASSERT_NO_FATAL_FAILURE(OpenLibrary(number, EmptyHex(), 0x0116));
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage() << "\n" << ReportText();

    // The part's own defaults, as a user who picks it from the menu gets
    // them, and then with MCLR driven (low-voltage mode off): the default
    // Vpp must suit the part's entry.
    ASSERT_EQ(KivSelectDevice(static_cast<int>(number), 0), 0) << KivGetLastMessage();
    for (const bool lowVoltage : {true, false}) {
        SCOPED_TRACE(lowVoltage ? "defaults as selected" : "defaults, low-voltage mode off");
        if (!lowVoltage) KivSetPreferences(static_cast<uint16_t>(KivGetPreferences() & ~KIV_PREF_LVP));
        ReportLines().clear();
        ASSERT_EQ(KivLoadHexAndSerFile(EmptyHex().c_str(), ""), 0) << KivGetLastMessage();
        EXPECT_EQ(Do(kBlankCheck), 0) << "at the database's default voltages: " << KivGetLastMessage() << "\n"
                                      << ReportText();
        EXPECT_FALSE(emulator_.Target(1).refused) << "the part entered programming mode";
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, FreshBlankCheck,
                         ::testing::Values("PIC12F529T39A", "PIC12F529T48A", "dsPIC33FJ64GS608", "dsPIC33FJ16GS404",
                                           "dsPIC33FJ16GS504", "dsPIC30F1010", "dsPIC30F2020", "dsPIC30F2023"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Every menu device the emulator models, selected with its defaults and
// driven with MCLR (low-voltage mode off): the emulated part, judged from its
// own facts, enters at the database's default Vdd range and Vpp. A key-entry
// part takes no high voltage, a high-voltage part needs its VIHH.
class DefaultVoltages : public kivtest::FolderTest {
protected:
    void TearDown() override {
        KivEndApplication();
        FolderTest::TearDown();
    }
};

TEST_F(DefaultVoltages, SuitTheEntryOfEveryModelledMenuDevice) {
    const fs::path config = dir_ / "defaults.cfg";
    std::ofstream(config) << "Device = 392\nProgrammerType = 1\n";
    ASSERT_EQ(KivStartApplication(config.c_str()), 0) << KivGetLastMessage();
    int checked = 0;
    std::vector<std::string> wrong;
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) == 1; ++i) {
        if (item.Kind != 2 || item.Name == nullptr) continue;
        const std::string name = item.Name;
        const kivemu::DeviceModel* model = kivemu::FindDeviceModel(name);
        if (model == nullptr || model->volts.entry == kivemu::Entry::Unknown) continue;
        if (KivSelectDevice(static_cast<int>(item.Id), 0) != 0) {
            // PIC32MM: the data put the configuration words outside the boot
            // flash, and the part is refused for that, whatever its voltages.
            const std::string why = KivGetLastMessage();
            if (name.rfind("PIC32MM", 0) == 0 && why.find("outside the boot flash") != std::string::npos) continue;
            wrong.push_back(name + ": not selectable: " + why);
            continue;
        }
        KivVoltData volts{};
        KivGetVoltData(&volts, 0);
        const bool lowVoltageEntry = name.find("(LVP)") != std::string::npos;
        for (const uint32_t vdd : {volts.VddMin, volts.VddMax}) {
            kivemu::EntryLevels levels;
            levels.vddVolts = vdd / 1000.0;
            levels.vppVolts = volts.Vpp / 1000.0;
            levels.lowVoltageMode = lowVoltageEntry;
            const std::string refusal = kivemu::EntryRefusal(*model, levels);
            if (!refusal.empty()) {
                wrong.push_back(name + ": " + refusal);
                break;
            }
        }
        // The part enters above its range too, but a default there stresses
        // every part programmed with it (the K parts take 9 V at most).
        const double vppTop = model->volts.vppMax / 1000.0;
        if (model->volts.entry == kivemu::Entry::HighVoltage && !lowVoltageEntry && model->volts.vppMax != 0 &&
            volts.Vpp / 1000.0 > vppTop + kivemu::kVppStepVolts + 1e-6) {
            char text[96];
            std::snprintf(text, sizeof text, ": default Vpp %.2f V above the part's %.2f V", volts.Vpp / 1000.0,
                          vppTop);
            wrong.push_back(name + text);
        }
        ++checked;
    }
    std::string list;
    for (const std::string& w : wrong) list += "  " + w + "\n";
    std::printf("[ defaults ] %d modelled menu devices checked, %zu with default voltages their entry refuses\n",
                checked, wrong.size());
    EXPECT_GT(checked, 1000);
    EXPECT_TRUE(wrong.empty()) << list;
}

// The checksum of an erased part, as the family's tools give it: the blank
// program words and each configuration word under its implemented bits.
// PIC16F877A 0FCF and PIC16F88 3002 are the blank checksums piklab's device
// files give (from the programming guides); PIC16F1613 (2048 words,
// masks 0EE3 3F83 3F7F) and PIC16F15313 (2048 words, masks 2977 3EE3 3F7F
// 2B9F 0001) follow the same sum: F800 + 8DE5 = 85E5 and F800 + D379 = CB79.
TEST_F(RoadDeviceFacts, TheBlankChecksumOfEveryMidrangeWordCountIsTheFamilysConvention) {
    const struct {
        const char* part;
        uint16_t checksum;
    } cases[] = {{"PIC16F877A", 0x0FCF}, {"PIC16F88", 0x3002}, {"PIC16F1613", 0x85E5}, {"PIC16F15313", 0xCB79}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        const uint32_t number = MenuNumber(c.part);
        ASSERT_NE(number, 0u);
        ASSERT_TRUE(emulator_.SetDevice(c.part));
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(number, EmptyHex(), 0x0116));
        EXPECT_EQ(KivCalcChecksum(), c.checksum);
        KivEndApplication();
    }
}

// A part with more than two configuration words: its HEX file's every word
// reaches the part, verifies, reads back into a saved file, and a changed
// bit of CONFIG3 is a verify error named at its address.
struct ManyWordsCase {
    const char* part;
    const char* source;      // tests/data/road/..., assembled by gpasm; empty: srec_cat's generators
    const char* generators;
    uint32_t words;          // configuration words from 0x8007 on (data sheet)
    uint16_t config3Bit;     // an implemented bit of CONFIG3
    uint32_t pmWords;        // program memory (data sheet)
    uint16_t masks[5];       // each word's implemented bits (gputils, the part list)
};

class ManyConfigWords : public RoadDeviceFacts, public ::testing::WithParamInterface<ManyWordsCase> {};

TEST_P(ManyConfigWords, EveryWordIsProgrammedVerifiedReadAndSaved) {
    const ManyWordsCase c = GetParam();
    const uint32_t number = MenuNumber(c.part);
    ASSERT_NE(number, 0u) << c.part;
    ASSERT_TRUE(emulator_.SetDevice(c.part));
    fs::path hex;
    if (*c.source != '\0') {
        hex = dir_ / "program.hex";
        const fs::path source = fs::path(KIV_TEST_DATA) / "road" / c.source;
        const std::string command = "gpasm -q -o '" + hex.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
    } else {
        hex = dir_ / "program.hex";
        fs::copy_file(MakeHex(c.generators), hex);
    }
    const Image file = ParseHexFile(hex);
    constexpr uint32_t kConfigByte = 0x8007 * 2;
    Image config;
    for (uint32_t a = kConfigByte; a < kConfigByte + 2 * c.words; ++a) {
        ASSERT_EQ(file.count(a), 1u) << "the file sets every configuration word, byte 0x" << std::hex << a;
        config[a] = file.at(a);
    }
    ASSERT_NO_FATAL_FAILURE(OpenLibrary(number, hex, 0x0116));
    KivInstallCBPutErrorLine(CollectReportLine);

    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage() << "\n" << ReportText();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage() << "\n" << ReportText();
    EXPECT_EQ(Differences(file, emulator_.DumpImage()), "") << "the target after programming";
    for (uint32_t i = 0; i < c.words; ++i) {
        uint16_t held = 0;
        ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Config, i, &held));
        EXPECT_EQ(held, config.at(kConfigByte + 2 * i) | config.at(kConfigByte + 2 * i + 1) << 8) << "CONFIG" << i + 1;
    }
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage() << "\n" << ReportText();

    // A host reaches every word through the configuration buffer.
    BufferInfo info{};
    EXPECT_EQ(KivGetBuffers(&info), 2 * c.words);
    EXPECT_EQ(info.ConfigSize, 2 * c.words);
    for (uint32_t k = 0; k < 2 * c.words; ++k) {
        uint8_t byte = 0;
        ASSERT_EQ(KivBufRd(16, k, &byte), 0) << "configuration byte " << k;
        EXPECT_EQ(byte, config.at(kConfigByte + k)) << "configuration byte " << k;
    }
    // The device checksum as the family's tools define it: the program
    // words (blank 0x3FFF where the file has none) and every configuration
    // word under its implemented bits, in 16 bits.
    uint32_t sum = 0;
    for (uint32_t w = 0; w < c.pmWords; ++w) {
        const bool given = file.count(2 * w) != 0;
        sum += given ? (file.at(2 * w) | file.at(2 * w + 1) << 8) : 0x3FFFu;
    }
    for (uint32_t i = 0; i < c.words; ++i)
        sum += (config.at(kConfigByte + 2 * i) | config.at(kConfigByte + 2 * i + 1) << 8) & c.masks[i];
    EXPECT_EQ(KivCalcChecksum(), sum & 0xFFFF);
    // CONFIG3 set through the buffer: the checksum follows it.
    uint8_t low = 0;
    ASSERT_EQ(KivBufRd(16, 4, &low), 0);
    ASSERT_EQ(KivBufWr(16, 4, static_cast<uint8_t>(low ^ c.config3Bit)), 0);
    EXPECT_NE(KivCalcChecksum(), sum & 0xFFFF) << "a changed CONFIG3 bit changes the checksum";
    ASSERT_EQ(KivBufWr(16, 4, low), 0);

    // Read after loading a file whose configuration is all erased: what the
    // saved file holds came from the part.
    const fs::path erased = MakeHex("-generate 0x1000E " + std::to_string(kConfigByte + 2 * c.words) +
                                    " -repeat-data 0xFF 0x3F");
    ASSERT_EQ(KivLoadHexFile(erased.c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(config, ParseHexFile(saved)), "") << "the saved read image";

    // One bit of CONFIG3 changed on the part: verify reports it at 0x8009.
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Config, 2, c.config3Bit));
    ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
    ReportLines().clear();
    EXPECT_EQ(Do(kVerify), 7) << KivGetLastMessage();
    EXPECT_NE(ReportText().find("8009"), std::string::npos) << ReportText();
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ManyConfigWords,
    ::testing::Values(
        ManyWordsCase{"PIC16F1613", "enhanced_16f1613.asm", "", 3, 0x0001, 2048, {0x0EE3, 0x3F83, 0x3F7F}},
        // gpasm knows no PIC16F15313: five words from the data sheet's
        // CONFIG1..CONFIG5, each away from its erased value but CONFIG5
        // (CP = 1, code protection off).
        ManyWordsCase{"PIC16F15313", "",
                      "-generate 0x0000 0x0040 -repeat-data 0x21 0x30 0x12 0x03 "
                      "-generate 0x10000 0x10008 -repeat-data 0x01 0x00 0x02 0x00 "
                      "-generate 0x1000E 0x10018 -repeat-data 0xEC 0x3F 0xDE 0x3F 0x9F 0x3F 0xFE 0x3F 0xFF 0x3F",
                      5, 0x0001, 2048, {0x2977, 0x3EE3, 0x3F7F, 0x2B9F, 0x0001}}),
    [](const ::testing::TestParamInfo<ManyWordsCase>& info) { return std::string(info.param.part); });

}  // namespace
