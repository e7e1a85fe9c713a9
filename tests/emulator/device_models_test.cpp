// The emulator's device table: generated from the public device facts, and
// the facts it carries for the devices the tests lean on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../../tools/emudev/model_generator.h"
#include "device_models.h"

namespace kivemu_test {
namespace {

// Reads the file as raw bytes. A missing file gives an empty string instead of an error, so
// callers test for emptiness or treat it as a header that lacks OSCCAL.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DeviceModels, CommittedTableIsWhatEmudevMakesOfTheFacts) {
    const std::string devices = std::string(KIV_SHARED_DIR) + "/data/devices";
    // Only the properties file is probed. When it is absent the test skips rather than fails.
    if (!std::ifstream(devices + "/gputils-properties.txt").good()) {
        GTEST_SKIP() << "no device facts at " << devices;
    }
    const std::string committed = ReadFile(std::string(KIV_SOURCE_DIR) + "/emulator/device_models.cpp");
    ASSERT_FALSE(committed.empty());
    // The whole generated text is compared byte for byte, so any difference, even in whitespace,
    // marks the committed table as stale. The message gives the emudev command that rewrites it.
    EXPECT_TRUE(committed == emudev::GenerateDeviceModels(devices))
        << "emulator/device_models.cpp is stale: run emudev " << devices << " emulator/device_models.cpp";
}

TEST(DeviceModels, HasOneRowPerNameInNameOrder) {
    // Requiring more than 100 rows catches a table generated from an empty or partial facts
    // folder.
    ASSERT_GT(kivemu::kDeviceModelCount, 100u);
    std::set<std::string> names;
    for (size_t i = 0; i < kivemu::kDeviceModelCount; ++i) {
        const kivemu::DeviceModel& m = kivemu::kDeviceModels[i];
        // The second member of insert's result is false on a repeat, so the message names the
        // duplicated model.
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
        if (i > 0) {
            // std::string compares bytes, so this is case-sensitive byte order. Being a strict
            // less-than, it also rejects two equal neighbours.
            EXPECT_LT(std::string(kivemu::kDeviceModels[i - 1].name), std::string(m.name));
        }
        EXPECT_GT(m.pmWords, 0u) << m.name;
        // Each row's configuration word count must not exceed kMaxConfigWords.
        EXPECT_LE(m.configWords, static_cast<uint32_t>(kivemu::kMaxConfigWords)) << m.name;
    }
}

// One expected row for MatchThePublicFacts, compared field by field. The HCS301 and dsPIC rows
// expect zero for every address, count and ID.
struct FactCase {
    const char* name;
    int coreBits;
    uint32_t pmWords;
    uint32_t idAddress;
    uint32_t configAddress;
    uint32_t configWords;
    uint32_t eepromAddress;
    uint32_t eepromBytes;
    uint32_t deviceIdAddress;
    uint16_t deviceId;
    // Compared with HasOscCal(). PIC10F200 and PIC12F629 expect true.
    bool oscCal;
};

class DeviceModelFacts : public ::testing::TestWithParam<FactCase> {};

TEST_P(DeviceModelFacts, MatchThePublicFacts) {
    const FactCase& c = GetParam();
    // Each failure message names the device, since a parameterised test otherwise reports only its
    // index.
    const kivemu::DeviceModel* m = kivemu::FindDeviceModel(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->coreBits, c.coreBits);
    EXPECT_EQ(m->pmWords, c.pmWords);
    EXPECT_EQ(m->idAddress, c.idAddress);
    EXPECT_EQ(m->configAddress, c.configAddress);
    EXPECT_EQ(m->configWords, c.configWords);
    EXPECT_EQ(m->eepromAddress, c.eepromAddress);
    EXPECT_EQ(m->eepromBytes, c.eepromBytes);
    EXPECT_EQ(m->deviceIdAddress, c.deviceIdAddress);
    EXPECT_EQ(m->deviceId, c.deviceId);
    EXPECT_EQ(m->HasOscCal(), c.oscCal);
}

// Each FactCase becomes one test. For example, PIC16F877A must give 8192 program words, ID
// locations at 0x2000, one configuration word at 0x2007, 256 EEPROM bytes at 0x2100, and device ID
// 0x0E20 read at 0x2006.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceModelFacts,
    ::testing::Values(FactCase{"PIC16F877A", 14, 8192, 0x2000, 0x2007, 1, 0x2100, 256, 0x2006, 0x0E20, false},
                      FactCase{"PIC10F200", 12, 256, 0x100, 0xFFF, 1, 0, 0, 0, 0, true},
                      FactCase{"PIC12F629", 14, 1024, 0x2000, 0x2007, 1, 0x2100, 128, 0x2006, 0x0F80, true},
                      FactCase{"PIC16F1827", 14, 4096, 0x8000, 0x8007, 2, 0xF000, 256, 0x8006, 0x27A0, false},
                      FactCase{"HCS301", 16, 12, 0, 0, 0, 0, 0, 0, 0, false},
                      // 512 KB of program memory, as its name says, though one
                      // source gives it the 256 KB parts' end.
                      FactCase{"dsPIC33EP512GP806", 24, 175104, 0, 0, 0, 0, 0, 0, 0, false},
                      // 16 KB (5632 instruction words), as its name and the
                      // part list say, though piklab gives it the 6 KB of the 06GS parts.
                      FactCase{"dsPIC33FJ16GS404", 24, 5632, 0, 0, 0, 0, 0, 0, 0, false}));

// Where the sources disagree or one is silent, the data sheet's fact.
TEST(DeviceModels, CarryTheDataSheetsFactsWhereTheSourcesDisagree) {
    // gpasm lists no ID locations for the K80 parts: eight bytes at 0x200000.
    for (const char* name : {"PIC18F25K80", "PIC18F46K80", "PIC18F65K22", "PIC18F87K90"}) {
        const kivemu::DeviceModel* m = kivemu::FindDeviceModel(name);
        ASSERT_NE(m, nullptr) << name;
        // Pic18Of gives null for a model that is not PIC18. The ASSERT stops the test before that
        // null is dereferenced.
        const kivemu::Pic18Model* p = kivemu::Pic18Of(*m);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->idBytes, 8u) << name;
    }
    // Nine configuration registers, the four unit ID registers after them
    // (the part list's 0xF80011 is no register), and FICD's JTAGEN, which an
    // erase sets, implemented.
    const kivemu::DeviceModel* gs = kivemu::FindDeviceModel("dsPIC33FJ64GS608");
    ASSERT_NE(gs, nullptr);
    // Pic24Of likewise gives the PIC24 facts, or null for any other family.
    const kivemu::Pic24Model* w = kivemu::Pic24Of(*gs);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->configRegisters, 9u);
    EXPECT_EQ(w->idAddress, 0xF80012u);
    EXPECT_EQ(w->idRegisters, 4u);
    // Bit 0x20 of the eighth configuration mask must be set, so an erase that sets that bit keeps
    // it.
    EXPECT_EQ(w->configMask[7] & 0x20, 0x20);
}

TEST(DeviceModels, AreFoundByNameWhateverTheLetterCase) {
    EXPECT_NE(kivemu::FindDeviceModel("pic16f877a"), nullptr);
    // Pointers are compared, so both spellings must yield the very same table row.
    EXPECT_EQ(kivemu::FindDeviceModel("PIC16F877"), kivemu::FindDeviceModel("pic16F877"));
    // An empty name finds nothing rather than matching the first row.
    EXPECT_EQ(kivemu::FindDeviceModel(""), nullptr);
    ASSERT_NE(kivemu::FindDeviceModel("pic18f4550"), nullptr);
    EXPECT_EQ(kivemu::FindDeviceModel("pic18f4550")->family, kivemu::Family::Pic18);
    ASSERT_NE(kivemu::FindDeviceModel("24lc256"), nullptr);
    EXPECT_EQ(kivemu::FindDeviceModel("24lc256")->family, kivemu::Family::SerialEeprom);
    // The default model is the same part the lookup tests use as their plain case.
    EXPECT_EQ(std::string(kivemu::DefaultDeviceModel().name), "PIC16F877A");
}

TEST(DeviceModels, CarryTheCodeProtectionFieldOfTheConfigurationWord) {
    const kivemu::DeviceModel* m = kivemu::FindDeviceModel("PIC16F877A");
    ASSERT_NE(m, nullptr);
    // The CP field lies in configuration word 0. Because cpOff equals cpMask here, the field reads
    // as cpOff when all of its bits are set.
    EXPECT_EQ(m->cpWord, 0);
    EXPECT_EQ(m->cpMask, 0x2000);
    EXPECT_EQ(m->cpOff, 0x2000);
    EXPECT_EQ(m->cpdMask, 0x0100);
    const kivemu::DeviceModel* b = kivemu::FindDeviceModel("PIC10F200");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->cpMask, 0x0008);
    // PIC10F200's FactCase lists no EEPROM, and its cpdWord is -1, unlike the 0-based word index
    // PIC16F877A uses.
    EXPECT_EQ(b->cpdWord, -1);
}

// A folder of fact files of the test's own making, removed afterwards.
class GeneratorReaders : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Combining the process ID with the test name keeps parallel runs and separate tests out
        // of each other's folders.
        dir_ = std::filesystem::temp_directory_path() / ("kivemu_emudev_" + std::to_string(getpid()) + "_" + test);
        // Clearing the folder first removes whatever a crashed earlier run left behind.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    // gtest calls TearDown after a failed assertion as well, so the folder goes away either way.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(GeneratorReaders, ListXmlFilesInNameOrderWithOptionalPrefixes) {
    // "notes.txt", the bare ".xml" and "30F2011.xml.bak" are decoys that the listing must skip.
    for (const char* f : {"33FJ64GP206.xml", "24lc256.xml", "30F2010.xml", "24HJ12GP201.xml", "notes.txt", ".xml",
                          "30F2011.xml.bak"})
        Write(f, "");
    using List = std::vector<std::string>;
    // Only names that end in ".xml" and have a non-empty stem are listed, in byte order. That
    // order puts "24HJ12GP201.xml" before "24lc256.xml", because upper case sorts first.
    EXPECT_EQ(emudev::XmlFiles(dir_.string()),
              (List{"24HJ12GP201.xml", "24lc256.xml", "30F2010.xml", "33FJ64GP206.xml"}));
    // The prefixes act as a filter: "24lc256.xml" starts with none of them and is dropped, and the
    // rest keep their name order.
    EXPECT_EQ(emudev::XmlFiles(dir_.string(), {"30F", "33F", "24H"}),
              (List{"24HJ12GP201.xml", "30F2010.xml", "33FJ64GP206.xml"}));
    // A missing folder gives an empty list rather than an exception.
    EXPECT_TRUE(emudev::XmlFiles((dir_ / "absent").string()).empty());
}

TEST_F(GeneratorReaders, TakeDeviceIdAddressesOnlyFromRowsThatGiveOne) {
    // The header line, the blank line, PIC12F508's empty address and PIC16F84's short row all give
    // no entry. Names come back upper-cased, so "pic10f320" becomes PIC10F320.
    const std::string path = Write("devid.tsv",
                                   "device\theader\tdevid1_address\tdevid2_address\tclass\n"
                                   "pic10f320\tp.inc\t0x2006\t\tPIC14\n"
                                   "\n"
                                   "PIC12F508\tp.inc\t\t\tPIC12\n"
                                   "PIC16F84\tp.inc\n"
                                   "PIC16F1827\tp.inc\t0x8006\n");
    const auto ids = emudev::ReadDeviceIdAddresses(path);
    EXPECT_EQ(ids, (std::map<std::string, uint32_t>{{"PIC10F320", 0x2006}, {"PIC16F1827", 0x8006}}));
}

TEST_F(GeneratorReaders, ReadPic32RowsWithTheirVariantsProtection) {
    // In MX1xx, the CP field sits in DEVCFG0, the fourth of four words in low-to-high address
    // order. NoCp has no CP field at all.
    Write("pic32-config-fields.json",
          R"({"variants": [{"variant": "MX1xx",
              "sector_word_order_low_to_high_address": ["DEVCFG3", "DEVCFG2", "DEVCFG1", "DEVCFG0"],
              "words": [{"name": "DEVCFG1", "fields": [{"name": "FNOSC", "mask": "0x7"}]},
                        {"name": "DEVCFG0", "fields": [{"name": "PWP", "mask": "0xFC00"},
                                                       {"name": "CP", "mask": "0x10000000"}]}]},
             {"variant": "NoCp", "sector_word_order_low_to_high_address": ["DEVCFG0"],
              "words": [{"name": "DEVCFG0", "fields": [{"name": "BWP", "mask": "0x1"}]}]}]})");
    const std::string header =
        "device\tdevice_id\tflash_kb\tboot_kb\tfamily\trow_bytes\tdevcfg_offset\tvariant\tpk2\tsource\tnote\n";
    // SHORT has no variant column, NOFLASH gives zero flash and BADID a non-numeric ID, and all
    // three are dropped. EMPTYVARIANTLAST, whose empty variant is its last field, is dropped too.
    // EMPTYVARIANT, which has a field after its empty variant, is kept.
    Write("pic32-devices.tsv", header +
                                   "PROTECTED\t0x14A07053\t16\t3\tmx1\t128\t0x0BF0\tMX1xx\tx\tsrc\t\n"
                                   "UNKNOWNVARIANT\t0x4A09053\t32\t3\tmx1\t128\t0x0BF0\tMX9xx\n"
                                   "NOCP\t0x4A09053\t32\t3\tmx1\t128\t0x0BF0\tNoCp\n"
                                   "EMPTYVARIANTLAST\t0x4A09053\t32\t3\tmx1\t128\t0x0BF0\t\n"
                                   "EMPTYVARIANT\t0x4A09053\t32\t3\tmx1\t128\t0x0BF0\t\tx\n"
                                   "SHORT\t0x4A09053\t32\t3\tmx1\t128\t0x0BF0\n"
                                   "NOFLASH\t0x4A09053\t0\t3\tmx1\t128\t0x0BF0\tMX1xx\n"
                                   "BADID\tid\t32\t3\tmx1\t128\t0x0BF0\tMX1xx\n");
    const auto rows = emudev::ReadPic32Devices(dir_.string());
    ASSERT_EQ(rows.size(), 4u);
    struct Expect {
        const char* name;
        uint32_t deviceId, flashBytes, cpOffset, cpMask;
    };
    // PROTECTED's ID loses the top four bits of 0x14A07053. Its cpOffset is 0x0BF0 + 12 because
    // DEVCFG0 is the fourth word: 3 words × 4 bytes past devcfg_offset. An unknown, empty or
    // CP-less variant leaves offset and mask at 0.
    const Expect expected[] = {{"PROTECTED", 0x4A07053, 16 * 1024, 0x0BF0 + 12, 0x10000000},
                               {"UNKNOWNVARIANT", 0x4A09053, 32 * 1024, 0, 0},
                               {"NOCP", 0x4A09053, 32 * 1024, 0, 0},
                               {"EMPTYVARIANT", 0x4A09053, 32 * 1024, 0, 0}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].deviceId, expected[i].deviceId);
        EXPECT_EQ(rows[i].flashBytes, expected[i].flashBytes);
        // boot_kb 3 becomes 3 × 1024 = 3072 bytes.
        EXPECT_EQ(rows[i].bootBytes, 3u * 1024);
        EXPECT_EQ(rows[i].rowBytes, 128u);
        EXPECT_EQ(rows[i].configOffset, 0x0BF0u);
        EXPECT_EQ(rows[i].cpOffset, expected[i].cpOffset);
        EXPECT_EQ(rows[i].cpMask, expected[i].cpMask);
    }
}

TEST_F(GeneratorReaders, TakePic32ProtectionFromAWellFormedFileOnly) {
    Write("pic32-devices.tsv",
          "device\tdevice_id\tflash_kb\tboot_kb\tfamily\trow_bytes\tdevcfg_offset\tvariant\n"
          "PART\t0x4A07053\t16\t3\tmx1\t128\t0x0BF0\tMX1xx\n");
    // Without the file the parts are kept, unprotected.
    auto rows = emudev::ReadPic32Devices(dir_.string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cpMask, 0u);
    // A truncated JSON must make the reader throw a runtime_error whose message contains that
    // file's path.
    const std::string json = Write("pic32-config-fields.json", R"({"variants": [{"variant": "MX1xx", )");
    try {
        emudev::ReadPic32Devices(dir_.string());
        ADD_FAILURE() << "a cut-off file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(json), std::string::npos) << e.what();
    }
}

// A part whose maker's header (gputils' copy) defines OSCCAL leaves the
// factory with its calibration value in its last program word, so a fresh
// emulated part of every such model holds one there and an erase can lose
// it, as on the real part.
TEST(DeviceModels, EveryWordAddressedPartWhoseHeaderDefinesOsccalHoldsACalibrationWord) {
    // The directory is a fixed system location, so the test skips on hosts where it is absent.
    const std::filesystem::path headers = "/usr/share/gputils/header";
    if (!std::filesystem::is_directory(headers)) GTEST_SKIP() << "gputils is not installed: scripts/setup installs it";
    int withOsccal = 0;
    std::string missing;
    for (size_t i = 0; i < kivemu::kDeviceModelCount; ++i) {
        const kivemu::DeviceModel& m = kivemu::kDeviceModels[i];
        // Only Midrange models that are not encoders are checked.
        if (m.family != kivemu::Family::Midrange || m.IsEncoder()) continue;
        // PIC12F529T39A -> p12f529t39a.inc; RFPIC12C509AF -> rf509af.inc.
        std::string base = m.name;
        for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // substr(8) drops "rfpic12" and the letter after it, so RFPIC12F675F looks for "rf675f".
        if (base.rfind("rfpic12", 0) == 0) base = "rf" + base.substr(8);
        else if (base.rfind("pic", 0) == 0) base = base.substr(3);
        std::filesystem::path header = headers / ("p" + base + ".inc");
        // If neither header name exists, ReadFile gives an empty string and the model is skipped.
        if (!std::filesystem::exists(header)) header = headers / (base + ".inc");
        const std::string text = ReadFile(header.string());
        // Matches only an OSCCAL that starts a line after a newline and is followed by a space.
        if (text.find("\nOSCCAL ") == std::string::npos) continue;
        ++withOsccal;
        if (!m.HasOscCal()) missing += std::string(" ") + m.name;
    }
    // Requiring more than 30 matches stops a wrong header path or naming rule from passing with
    // nothing checked.
    EXPECT_GT(withOsccal, 30);
    // Every model that lacks the word is collected first, so one failure lists them all.
    EXPECT_EQ(missing, "") << "OSCCAL in the header, no calibration word in the model";
}

}  // namespace
}  // namespace kivemu_test
