// Serial numbers end to end: a ".ser" file loaded through the exports, parts
// programmed one after another into the emulated target, and each part's
// program memory and the ".ser" file read back after every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "emulator.h"
#include "kiv_api.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCom = 11;
constexpr uint32_t kAllMemories = 0x1F;

struct SerialTarget {
    const char* name;
    uint32_t number;
    const char* source;
    const char* address;   // StartAddress of the ".ser" file
    bool raw;              // AccessMethod
    uint32_t dumpAddress;  // first byte of the S/N in the emulator's dump
    int bytesPerSerialByte;
    uint8_t retlwHigh;     // the byte after each S/N byte in RETLW form
};

const SerialTarget kMidrangeRetlw{"PIC16F877A", 392, "midrange_16f877a.asm", "0700", false, 0xE00, 2, 0x34};
const SerialTarget kPic18Retlw{"PIC18F452", 445, "pic18_18f452.asm", "0700", false, 0x700, 2, 0x0C};
const SerialTarget kPic18Raw{"PIC18F452", 445, "pic18_18f452.asm", "0700", true, 0x700, 1, 0};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int g_disabledCalls = 0;
void KIV_CALL CountDisabled() { ++g_disabledCalls; }

class RoadSerial : public kivtest::FolderTest, public ::testing::WithParamInterface<SerialTarget> {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        ASSERT_TRUE(emulator_.Start()) << emulator_.ErrorText();
        setenv(("KIV_COM" + std::to_string(kCom + 1)).c_str(), emulator_.SlavePath().c_str(), 1);
        g_disabledCalls = 0;
    }
    void TearDown() override {
        KivInstallCBOnSerDisabled(nullptr);
        KivEndApplication();
        unsetenv(("KIV_COM" + std::to_string(kCom + 1)).c_str());
        emulator_.Stop();
        FolderTest::TearDown();
    }

    void Start(const SerialTarget& t) {
        ASSERT_TRUE(emulator_.SetDevice(t.name));
        const fs::path source = fs::path(KIV_TEST_DATA) / "road" / t.source;
        const fs::path hex = dir_ / "program.hex";
        const std::string command = "gpasm -q -o '" + hex.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
        std::ofstream(dir_ / "road.cfg") << "Device = " << t.number << "\nCom = " << kCom
                                        << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278"
                                        << "\nVddMin = 5.0\nVddMax = 5.0\n";
        ASSERT_EQ(KivStartApplication((dir_ / "road.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();
    }

    // The S/N bytes, least significant first, as the part holds them.
    std::string SerialInPart(const SerialTarget& t, int bytes) {
        const std::map<uint32_t, uint8_t> dump = emulator_.DumpImage();
        std::string text;
        char digits[8];
        for (int i = bytes - 1; i >= 0; --i) {
            const uint32_t at = t.dumpAddress + static_cast<uint32_t>(i * t.bytesPerSerialByte);
            const auto value = dump.find(at);
            if (value == dump.end()) return "nothing at " + std::to_string(at);
            if (t.bytesPerSerialByte == 2) {
                const auto high = dump.find(at + 1);
                if (high == dump.end() || high->second != t.retlwHigh) return "no RETLW at " + std::to_string(at);
            }
            std::snprintf(digits, sizeof digits, "%02X", value->second);
            text += digits;
        }
        return text;
    }

    std::string CurrentValueInFile() {
        const std::string text = ReadFile(dir_ / "line.ser");
        const size_t at = text.find("CurrentValue = ");
        if (at == std::string::npos) return "";
        return text.substr(at + 15, text.find(' ', at + 15) - at - 15);
    }

    kivemu::Emulator emulator_;
};

TEST_P(RoadSerial, EachProgrammedPartCarriesTheNextNumberAndAFailedPartDoesNotAdvanceIt) {
    const SerialTarget t = GetParam();
    Start(t);
    std::ofstream(dir_ / "line.ser") << "SerializationScheme = 2\nStartAddress = " << t.address
                                     << "\nNumberOfWords = 2\nCurrentValue = 12FE\nIncrementValue = 101\n"
                                     << "AccessMethod = " << (t.raw ? 1 : 0) << "\n";
    ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();
    KivDisplayValues shown{};
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 1u);

    const char* expected[] = {"12FE", "13FF", "1500"};
    const char* next[] = {"13FF", "1500", "1601"};
    for (int part = 0; part < 3; ++part) {
        emulator_.EraseTarget();
        ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << "part " << part << ": "
                                                                         << KivGetLastMessage();
        EXPECT_EQ(SerialInPart(t, 2), expected[part]) << "part " << part;
        EXPECT_EQ(CurrentValueInFile(), next[part]) << "part " << part;
    }

    // A part that fails keeps the number for the next one.
    emulator_.EraseTarget();
    emulator_.InjectSilence(-1);
    EXPECT_NE(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(CurrentValueInFile(), "1601");
    emulator_.InjectSilence(0);
    emulator_.EraseTarget();
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "1601");
    EXPECT_EQ(CurrentValueInFile(), "1702");

    // Switching off gives the HEX file's bytes back: the next part has no number.
    KivInstallCBOnSerDisabled(CountDisabled);
    KivDisableSqtp();
    EXPECT_EQ(g_disabledCalls, 1);
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 0u);
    emulator_.EraseTarget();
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_NE(SerialInPart(t, 2), "1702");
    EXPECT_EQ(CurrentValueInFile(), "1702") << "the file keeps the next number for a restart";
}

INSTANTIATE_TEST_SUITE_P(Families, RoadSerial, ::testing::Values(kMidrangeRetlw, kPic18Retlw, kPic18Raw),
                         [](const ::testing::TestParamInfo<SerialTarget>& info) {
                             return std::string(info.param.name) + (info.param.raw ? "Raw" : "Retlw");
                         });

}  // namespace
