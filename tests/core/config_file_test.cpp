/*
 * Tests for the packed settings record, its text helpers, and the reader and writer of the
 * configuration file. FieldAt and FirstDifference inspect a KivSettings record byte by byte, so
 * stored offsets, widths and untouched bytes can be checked directly. The fixture makes a private
 * temporary folder, resets the live, saved and flag state, and discards any earlier error text.
 * ReadText writes read.cfg and reads it back, and WriteAndSlurp writes written.cfg and returns its
 * text. Refusals are checked through TakeLastErrorText, warnings through the captured notices, and
 * untouched settings through sentinel values set beforehand.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/selection.h"
#include "files/config_file.h"
#include "files/manufacturer_key.h"
#include "kiv_api.h"
#include "notice_capture.h"
#include "platform/last_error.h"
#include "platform/settings.h"

namespace kiv {
namespace {

// Widths of the stored fields FieldAt can read: 16-bit unsigned, 32-bit unsigned and 32-bit float.
enum class W { U16, U32, F32 };

// The field at a byte offset, read out of the record as stored.
double FieldAt(const KivSettings& s, size_t offset, W width) {
    // Fields are copied out with memcpy, so an offset such as 254 or 262, which is not a multiple
    // of four, needs no aligned access. Every width comes back as a double so one EXPECT_EQ serves
    // all three; a stored 0xFFFFFFFF comes back as 4294967295 exactly.
    const auto* base = reinterpret_cast<const unsigned char*>(&s);
    switch (width) {
        case W::U16: {
            uint16_t v;
            std::memcpy(&v, base + offset, sizeof v);
            return v;
        }
        case W::U32: {
            uint32_t v;
            std::memcpy(&v, base + offset, sizeof v);
            return v;
        }
        case W::F32: {
            float v;
            std::memcpy(&v, base + offset, sizeof v);
            return v;
        }
    }
    // Not reached for the three widths; no case expects -1, so it could never pass by accident.
    return -1;
}

// Offset of the first byte where the records differ, -1 when they are equal.
int FirstDifference(const KivSettings& a, const KivSettings& b) {
    // Every byte of the record is compared, reserved ones included. A difference at the very first
    // byte returns 0, which stays distinct from the -1 of equal records.
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(KivSettings); ++i) {
        if (x[i] != y[i]) return static_cast<int>(i);
    }
    return -1;
}

// Reads the whole file unchanged; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary and truncating, so CR LF and lone CR line ends reach the reader exactly as written.
void Spit(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The golden file names no device; the writer names the selected one.
std::string ExpectedDefaultText() {
    // Golden text of the default record, kept under the test data folder.
    std::string text = Slurp(std::string(KIV_TEST_DATA) + "/config/default.cfg");
    // Only the first such line is replaced. If the golden file lacks it, the text is returned as
    // it stands.
    const std::string noName = "Device = 392 ()\n";
    size_t at = text.find(noName);
    if (at != std::string::npos) {
        text.replace(at, noName.size(), std::string("Device = 392 (") + SelectedDeviceName() + ")\n");
    }
    return text;
}

class ConfigFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which the writable buffer of std::string
        // allows.
        std::string pattern = ::testing::TempDir() + "kiv_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Both records and all flags start from the defaults, and TakeLastErrorText discards any
        // error text an earlier test left behind. Without that, the first TakeLastErrorText check
        // could see a stale message.
        ResetLiveSettings();
        std::memcpy(&SavedSettings(), &DefaultSettings(), sizeof(KivSettings));
        InvalidDeviceNumberFlag() = false;
        ManufacturerKeyPending() = false;
        ManufacturerKeyParseState() = kManKeyOk;
        TakeLastErrorText();
    }
    void TearDown() override {
        std::error_code ec;
        // Owner access is added back first, because tests lock a folder to 0555 and a file to 0444
        // and remove_all could not delete them otherwise. The error_code keeps failures here from
        // throwing.
        for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(dir_, ec);
        // Reset again so tests without this fixture, such as the TEST cases, never inherit its
        // state.
        ResetLiveSettings();
        InvalidDeviceNumberFlag() = false;
        ManufacturerKeyPending() = false;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The notice a warning about a line of read.cfg gives.
    std::string Warning(int line, const std::string& what) const {
        // Warnings name read.cfg, the file ReadText always writes, quoted and followed by the line
        // number.
        return "warning: configuration file \"" + Path("read.cfg") + "\", line " + std::to_string(line) + ": " + what;
    }
    // Returns the reader's result: 0 when the file was taken and 1 when it was refused, as the
    // cases below expect.
    int ReadText(const std::string& text) {
        std::string path = Path("read.cfg");
        Spit(path, text);
        return ReadConfigFile(path.c_str());
    }
    std::string WriteAndSlurp() {
        std::string path = Path("written.cfg");
        // EXPECT rather than ASSERT, because the function must still return a string; a failed
        // write then shows up as a text mismatch too.
        EXPECT_EQ(WriteConfigFile(path.c_str()), 0) << PeekLastErrorText();
        return Slurp(path);
    }

    std::string dir_;
    // Collects the warnings the reader gives. Tests clear notices before each case so every
    // comparison sees only that case's warnings.
    NoticeCapture notices_;
};

using SettingsDefaults = ConfigFileFixture;
using ConfigFileReader = ConfigFileFixture;
using ConfigFileWriter = ConfigFileFixture;

TEST(SettingsRecord, HoldsTheFactoryDefaultsAtTheirStoredOffsets) {
    struct Case {
        size_t offset;
        W width;
        double value;
    };
    // Offset, width and factory default of each named field, in stored order. Moving any field
    // breaks these offsets.
    const Case cases[] = {
        {0, W::U32, 0},     {4, W::U32, 392},   {8, W::U32, 1},     {12, W::U32, 0},    {16, W::U32, 0},
        {20, W::F32, 3.0},  {24, W::F32, 3.0},  {28, W::F32, 3.0},  {32, W::F32, 4.0},  {36, W::U32, 1},
        {40, W::U32, 1},    {252, W::U16, 0x0116}, {254, W::F32, 0.0}, {258, W::U32, 0}, {262, W::F32, 80.0},
        {266, W::U32, 1},   {270, W::U32, 0},   {274, W::U32, 192}, {278, W::U32, 0},   {290, W::U32, 10},
        {294, W::U32, 0},   {298, W::U32, 0},   {302, W::U32, 32},  {306, W::U32, 1},   {310, W::U32, 1},
        {314, W::U32, 0},   {318, W::U32, 0},   {322, W::U32, 0},   {326, W::U32, 1},   {330, W::U32, 0},
        {334, W::U32, 0},   {338, W::U32, 0},   {342, W::U32, 3},   {346, W::F32, 0.0}, {350, W::U32, 1},
        {354, W::U32, 0},   {358, W::U32, 1},   {362, W::U32, 0},   {430, W::U32, 1},   {434, W::U16, 0},
        {436, W::U32, 0},   {440, W::U16, 0},   {442, W::U32, 0},
    };
    const KivSettings& d = DefaultSettings();
    // The stored record is 446 bytes, so every offset below is absolute.
    ASSERT_EQ(sizeof d, 446u);
    for (const Case& c : cases) {
        EXPECT_EQ(FieldAt(d, c.offset, c.width), c.value) << "offset " << c.offset;
    }
    // Sixteen 32-bit gang boxes start at 366, so box 16 sits at 366 + 4 × 15 = 426, the offset the
    // GangMapBox16 reader case checks.
    for (size_t box = 0; box < 16; ++box) {
        EXPECT_EQ(FieldAt(d, 366 + 4 * box, W::U32), 255) << "GangMapBox" << box + 1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
    // Bytes 44 to 251 are reserved, and 282 to 289 are the eight key bytes between the 32-bit
    // field at 278 and the one at 290. All of them default to zero.
    for (size_t i = 44; i < 252; ++i) EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
    for (size_t i = 282; i < 290; ++i) EXPECT_EQ(bytes[i], 0) << "key byte " << i;
}

TEST(ParseDecimal, FollowsTheAtolRulesAndSaturatesBeyond32Bits) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Parsing skips leading whitespace, takes one optional sign, and stops at the first non-digit,
    // so "12abc" gives 12 and "0x10" gives 0. Values past 32 bits clamp to INT32_MAX or INT32_MIN
    // instead of wrapping.
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"  \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-13", -13},
        {"12abc", 12},
        {"3.9", 3},
        {"- 5", 0},
        {"+-5", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
    // A null pointer is read as 0, like an empty string.
    EXPECT_EQ(ParseDecimal(nullptr), 0);
}

TEST(EqualsIgnoreCase, ComparesLettersWithoutCaseAndEverythingElseExactly) {
    struct Case {
        const char* a;
        const char* b;
        int equal;
    };
    // Only ASCII letters fold. '[' and '{' differ by the same bit as a letter's case but stay
    // unequal, and a prefix never equals the longer string.
    const Case cases[] = {
        {"VddMin", "vddmin", 1},
        {"VDD-TO-VPP", "Vdd-to-Vpp", 1},
        {"", "", 1},
        {"VddMin", "VddMi", 0},
        {"VddMi", "VddMin", 0},
        {"GangMapBox1", "GangMapBox16", 0},
        {"Vpp(MCLR)Release", "VPP(mclr)RELEASE", 1},
        {"[", "{", 0},  // 0x5B and 0x7B differ by the case bit but are no letters
        {"@", "`", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // A null pointer on either side compares unequal; the result is the int 1 or 0.
    EXPECT_EQ(EqualsIgnoreCase(nullptr, "a"), 0);
    EXPECT_EQ(EqualsIgnoreCase("a", nullptr), 0);
}

TEST(ParseManufacturerKey, StoresTheKeyLeastSignificantByteFirst) {
    uint8_t key[8] = {};
    // The text is sixteen hex digits, most significant first, and the bytes are stored reversed.
    // "01…EF" gives key[0] = 0xEF up to key[7] = 0x01, and lower-case digits are read the same
    // way.
    EXPECT_EQ(ParseManufacturerKey("0123456789ABCDEF", key), kManKeyOk);
    const uint8_t expected[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(std::memcmp(key, expected, 8), 0);
    EXPECT_EQ(ParseManufacturerKey("fedcba9876543210", key), kManKeyOk);
    const uint8_t lower[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    EXPECT_EQ(std::memcmp(key, lower, 8), 0);
}

TEST(ParseManufacturerKey, ReportsABadKeyAndMarksByteZero) {
    struct Case {
        const char* text;
        int result;
        uint8_t expected[8];
    };
    // Bytes parsed before the bad digit stay; byte 0 becomes 1.
    const Case cases[] = {
        {"0123456789ABCDE", kManKeyWrongLength, {1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"0123456789ABCDEF0", kManKeyWrongLength, {1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"", kManKeyWrongLength, {1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"0123456789ABCDEG", kManKeyNotHex, {1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"G123456789ABCDEF", kManKeyNotHex, {1, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0xAA}},
        {"01234567 9ABCDEF", kManKeyNotHex, {1, 0xCD, 0xAB, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const Case& c : cases) {
        uint8_t key[8];
        // Each case starts from 0xAA so bytes the parser left alone can be told from written ones.
        std::memset(key, 0xAA, sizeof key);
        EXPECT_EQ(ParseManufacturerKey(c.text, key), c.result) << '"' << c.text << '"';
        EXPECT_EQ(std::memcmp(key, c.expected, 8), 0) << '"' << c.text << '"';
    }
    uint8_t key[8] = {};
    // A null text counts as a wrong length and still marks byte 0.
    EXPECT_EQ(ParseManufacturerKey(nullptr, key), kManKeyWrongLength);
    EXPECT_EQ(key[0], 1);
}

// A voltage or a time outside its key's range would run the part at a
// default nobody asked for: the file is refused, naming the line and key.
TEST_F(ConfigFileReader, RefusesAVoltageOrTimeOutsideItsRangeNamingLineAndKey) {
    struct Case {
        const char* text;
        const char* error;  // after "path, line 1: "
    };
    // Each bound is inclusive; the boundary values themselves are taken in the next test. The
    // message repeats the key as written, lower case included, with the range in parentheses. The
    // 1e300 case expects no range after the value.
    const Case cases[] = {
        {"VddMin = 1.9999\n", "VddMin = 1.9999 (2-5.5)"},
        {"VddMin = 5.5001\n", "VddMin = 5.5001 (2-5.5)"},
        {"VddMin = 5.6\n", "VddMin = 5.6 (2-5.5)"},
        {"vddmax = 5.6\n", "vddmax = 5.6 (2-5.5)"},
        {"Vpp = 1.9999\n", "Vpp = 1.9999 (2-13.5)"},
        {"Vpp = 13.5001\n", "Vpp = 13.5001 (2-13.5)"},
        {"Vdd-to-Vpp = 0.0999\n", "Vdd-to-Vpp = 0.0999 (0.1-250)"},
        {"Vdd-to-Vpp = 250.0001\n", "Vdd-to-Vpp = 250.0001 (0.1-250)"},
        {"VddOff = 4\n", "VddOff = 4 (5-250)"},
        {"VddOff = 251\n", "VddOff = 251 (5-250)"},
        {"VddDropOut = -0.0002\n", "VddDropOut = -0.0002 (0-0.5)"},
        {"VddDropOut = 0.5001\n", "VddDropOut = 0.5001 (0-0.5)"},
        {"ClockDataVoltage = 1e300\n", "ClockDataVoltage = 1e300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The bad line comes first and Device = 392 follows it, so the refusal cannot be blamed on
        // a missing device. Com = 5 is a sentinel: a refused file must leave the live settings
        // exactly as they were.
        ResetLiveSettings();
        LiveSettings().Com = 5;
        notices_.notices.clear();
        EXPECT_EQ(ReadText(std::string(c.text) + "Device = 392\n"), 1);
        EXPECT_EQ(std::string(TakeLastErrorText()), "Value out of range:\n" + Path("read.cfg") + ", line 1: " + c.error);
        EXPECT_EQ(LiveSettings().Com, 5u);  // untouched
        // A refusal is an error, not a warning, so no notice is given for it.
        EXPECT_TRUE(notices_.notices.empty());
    }
}

// The programmer makes an encoder's key by normal (0), secure (1) or simple
// (2) learning and by nothing else: any other value is refused when the
// file is read, naming the line and key, rather than at every part.
TEST_F(ConfigFileReader, TakesOnlyTheThreeKeyGenerationsAndRefusesAnyOtherNamingLineAndKey) {
    struct Case {
        const char* value;
        int result;
        uint32_t stored;  // when taken
    };
    const Case cases[] = {
        {"0", 0, 0}, {"1", 0, 1}, {"2", 0, 2}, {"3", 1, 0}, {"7", 1, 0}, {"-1", 1, 0}, {"4294967295", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ResetLiveSettings();
        // Sentinel outside 0 to 2, so both a taken value and an untouched field can be seen.
        LiveSettings().KeyGenerationAlgorithm = 9;
        const int result = ReadText(std::string("Device = 1081\nKeyGenerationAlgorithm = ") + c.value + "\n");
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(uint32_t{LiveSettings().KeyGenerationAlgorithm}, c.stored);
        } else {
            EXPECT_EQ(std::string(TakeLastErrorText()), "Value out of range:\n" + Path("read.cfg") +
                                                             ", line 2: KeyGenerationAlgorithm = " + c.value +
                                                             " (0-2)");
            EXPECT_EQ(uint32_t{LiveSettings().KeyGenerationAlgorithm}, 9u);  // untouched
        }
    }
}

TEST_F(ConfigFileReader, AppliesEachKeysRangeRuleAtItsBoundariesAndNamesItInAWarning) {
    struct Case {
        const char* text;
        size_t offset;
        W width;
        double value;
        bool invalidDevice;
        const char* warning;  // after "line 1: "; empty when none is due
    };
    // Some out-of-range values are not refused but replaced, with a warning naming what was used
    // instead. Device and FlashDuration keep their defaults 392 and 10, and only Device sets
    // InvalidDeviceNumberFlag. I2CSlaveAddress takes 1, although its default is 0.
    const Case cases[] = {
        {"Device = 114\n", 4, W::U32, 392, true, "Device = 114 out of range (115-1288), default kept"},
        {"Device = 115\n", 4, W::U32, 115, false, ""},
        {"Device = 1288\n", 4, W::U32, 1288, false, ""},
        {"Device = 1289\n", 4, W::U32, 392, true, "Device = 1289 out of range (115-1288), default kept"},
        {"Device = 50\n", 4, W::U32, 392, true, "Device = 50 out of range (115-1288), default kept"},
        {"Device = -1\n", 4, W::U32, 392, true, "Device = -1 out of range (115-1288), default kept"},
        {"Device = 777 (PIC16F877A)\n", 4, W::U32, 777, false, ""},
        {"VddMin = 2\n", 20, W::F32, 2.0, false, ""},
        {"VddMin = 5.5\n", 20, W::F32, 5.5, false, ""},
        {"VddMax = 2\n", 24, W::F32, 2.0, false, ""},
        {"Vpp = 13.5\n", 28, W::F32, 13.5, false, ""},
        {"Vdd-to-Vpp = 0.1\n", 32, W::F32, static_cast<float>(0.1), false, ""},
        {"Vdd-to-Vpp = 250\n", 32, W::F32, 250.0, false, ""},
        {"VddOff = 5\n", 262, W::F32, 5.0, false, ""},
        {"VddOff = 250\n", 262, W::F32, 250.0, false, ""},
        {"VddDropOut = -0.00005\n", 254, W::F32, static_cast<float>(-0.00005), false, ""},
        {"VddDropOut = 0.5\n", 254, W::F32, 0.5, false, ""},
        {"FlashDuration = 0\n", 290, W::U32, 10, false, "FlashDuration = 0 out of range (1-100), default kept"},
        {"FlashDuration = 1\n", 290, W::U32, 1, false, ""},
        {"FlashDuration = 100\n", 290, W::U32, 100, false, ""},
        {"FlashDuration = 101\n", 290, W::U32, 10, false, "FlashDuration = 101 out of range (1-100), default kept"},
        {"I2CSlaveAddress = 9\n", 270, W::U32, 1, false, "I2CSlaveAddress = 9 out of range (0-7), 1 used"},
        {"I2CSlaveAddress = 7\n", 270, W::U32, 7, false, ""},
        {"Preferences = 65535\n", 252, W::U16, 0xFFFF, false, ""},
        {"Preferences = 0\n", 252, W::U16, 0, false, ""},
        {"ENV_ButtonKiv2Portable = 1\n", 440, W::U16, 1, false, ""},
        {"ProgrammerType = 4\nEnvironment = 5\n", 434, W::U16, 5, false, ""},
        {"ProgrammerType = 4\nEnvironment = 6\n", 434, W::U16, 0, false, ""},
        {"ProgrammerType = 1\nEnvironment = 3\n", 434, W::U16, 0, false, ""},
        {"ClockDataVoltage = 7.25\n", 346, W::F32, 7.25, false, ""},
        {"ClockDataVoltage = -1.5\n", 346, W::F32, -1.5, false, ""},
        {"Com = 3 (0-COM1, 1-COM2, ...)\n", 0, W::U32, 3, false, ""},
        {"Com = -1\n", 0, W::U32, 0xFFFFFFFFu, false, ""},
        {"Com = 4294967295\n", 0, W::U32, 0xFFFFFFFFu, false, ""},
        {"VddMin = 4.5\n; Com = 5\n", 0, W::U32, 0, false, ""},
        {"vddmin = 4.5\n", 20, W::F32, 4.5, false, ""},
        {"VDD-TO-VPP = 12\n", 32, W::F32, 12.0, false, ""},
        {"VddMin=4.5\n", 20, W::F32, 4.5, false, ""},
        {"  \tVddMin\t=\t4.5  \r\n", 20, W::F32, 4.5, false, ""},
        {"VddMin = 4.5 = 5.0\n", 20, W::F32, 4.5, false, ""},
        {"VddMin = +4.5e0\n", 20, W::F32, 4.5, false, ""},
        {"VddMin = .45E+1\n", 20, W::F32, 4.5, false, ""},
        {"VddMin = 4.\n", 20, W::F32, 4.0, false, ""},
        {"GangMapBox1 = 3\n", 366, W::U32, 3, false, ""},
        {"GangMapBox16 = 15\n", 426, W::U32, 15, false, ""},
        {"Rs232Reopen = 0\n", 430, W::U32, 0, false, ""},
        {"LowPcUartBaud = 9600\n", 436, W::U32, 9600, false, ""},
        {"DontSwitchEnvByPc = 1\n", 442, W::U32, 1, false, ""},
        {"Power(Vdd)ComesFromTarget = 1\n", 322, W::U32, 1, false, ""},
        {"Vpp(MCLR)Release = 1\n", 330, W::U32, 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResetLiveSettings();
        InvalidDeviceNumberFlag() = false;
        notices_.notices.clear();
        // Every file must name its device; the cases about other keys name the default one last.
        std::string text = c.text;
        if (text.rfind("Device", 0) != 0) text += "Device = 392\n";
        ASSERT_EQ(ReadText(text), 0) << PeekLastErrorText();
        EXPECT_EQ(FieldAt(LiveSettings(), c.offset, c.width), c.value);
        EXPECT_EQ(InvalidDeviceNumberFlag(), c.invalidDevice);
        // After a successful read, the saved record matches the live one byte for byte.
        EXPECT_EQ(FirstDifference(LiveSettings(), SavedSettings()), -1);
        std::vector<std::string> expected;
        if (*c.warning != '\0') expected.push_back(Warning(1, c.warning));
        EXPECT_EQ(notices_.notices, expected);
    }
}

TEST_F(ConfigFileReader, StartsFromTheDefaultsSoAMissingKeyMeansItsDefault) {
    // What a file leaves out comes from the defaults, not from before.
    for (const char* text : {"Device = 392\n", "; a comment\nDevice = 392 \n\n", "=\n Device = 392\n"}) {
        SCOPED_TRACE(text);
        LiveSettings().Com = 7;
        LiveSettings().VddMin = 4.0f;
        // Saved Device is also set away from its default, to show the read resets the saved record
        // as well as the live one.
        SavedSettings().Device = 500;
        EXPECT_EQ(ReadText(text), 0) << PeekLastErrorText();
        EXPECT_EQ(FirstDifference(LiveSettings(), DefaultSettings()), -1);
        EXPECT_EQ(FirstDifference(SavedSettings(), DefaultSettings()), -1);
        EXPECT_FALSE(InvalidDeviceNumberFlag());
        EXPECT_FALSE(ManufacturerKeyPending());
        EXPECT_TRUE(notices_.notices.empty());
    }
}

TEST_F(ConfigFileReader, RefusesAFileOfOnlyBlankAndCommentLines) {
    // Read as the defaults it would select device 392 and program it.
    std::string longComment = "; " + std::string(100, 'c') + " Com = 9";
    const std::string empties[] = {"", "\n\n", " \t\r\n", "; KIV-01 configuration file\n; ---\n",
                                   "  ; indented comment", longComment + "\n\n", std::string(200, ' ')};
    for (const std::string& text : empties) {
        SCOPED_TRACE("\"" + text.substr(0, 20) + "\"");
        LiveSettings().Com = 7;
        SavedSettings().Com = 6;
        EXPECT_EQ(ReadText(text), 1);
        EXPECT_EQ(std::string(TakeLastErrorText()), "Configuration file is empty:\n" + Path("read.cfg"));
        EXPECT_EQ(LiveSettings().Com, 7u);
        EXPECT_EQ(uint32_t{SavedSettings().Com}, 6u);   // a copy: the record is packed
    }
}

// A value that cannot be read as meant, a key given twice and a file that
// names no device: each would otherwise program with settings nobody chose.
TEST_F(ConfigFileReader, RefusesAValueItCannotReadAsMeantNamingTheFileLineAndKey) {
    struct Case {
        std::string text;
        const char* head;
        int line;  // 0: the file as a whole
        std::string what;
    };
    // Each refusal names its head line, then the file and line with the key and value as written,
    // with any bracketed remark dropped. A key repeated in another case names the repeat's own
    // spelling and the first line. A missing Device names no line. Values too wide for their
    // field, such as Preferences = 70000 in 16 bits, are invalid, not clamped.
    const Case cases[] = {
        {"Device = 392\nCom = abc\n", "Invalid value", 2, "Com = abc"},
        {"Device = 392\nVpp = 12,5 [V]\n", "Invalid value", 2, "Vpp = 12,5"},
        {"Device = 392abc\n", "Invalid value", 1, "Device = 392abc"},
        {"Device = 392\nPreferences = 70000\n", "Invalid value", 2, "Preferences = 70000"},
        {"Device =\n", "Empty value", 1, "Device ="},
        {"Device = 392\nCom = 1\nDevice = 445\n", "Repeated key", 3, "Device (also on line 1)"},
        {"Com = 1\nDevice = 392\nCOM = 2\n", "Repeated key", 3, "COM (also on line 1)"},
        {"Com = 1\n", "Missing key", 0, ""},
        {"Device = none\n", "Invalid value", 1, "Device = none"},
        {"Device = 392.0\n", "Invalid value", 1, "Device = 392.0"},
        {"Device = 392\nPreferences = -1\n", "Invalid value", 2, "Preferences = -1"},
        {"Device = 392\nEnvironment = 65541\n", "Invalid value", 2, "Environment = 65541"},
        {"Device = 392\nENV_ButtonKiv2Portable = 65536\n", "Invalid value", 2, "ENV_ButtonKiv2Portable = 65536"},
        {"Device = 392\nCom = 0x10\n", "Invalid value", 2, "Com = 0x10"},
        {"Device = 392\nCom = 4294967296\n", "Invalid value", 2, "Com = 4294967296"},
        {"Device = 392\nCom = -2147483649\n", "Invalid value", 2, "Com = -2147483649"},
        {"Device = 392\nCom = -\n", "Invalid value", 2, "Com = -"},
        {"Device = 392\nVpp = 12.5V\n", "Invalid value", 2, "Vpp = 12.5V"},
        {"Device = 392\nVdd-to-Vpp = 1e\n", "Invalid value", 2, "Vdd-to-Vpp = 1e"},
        {"Device = 392\nVddMin = nan\n", "Invalid value", 2, "VddMin = nan"},
        {"Device = 392\nClockDataVoltage = inf\n", "Invalid value", 2, "ClockDataVoltage = inf"},
        {"Device = 392\nVddOff = 120.7 [ms]\n", "Invalid value", 2, "VddOff = 120.7"},
        {"Device = 392\nI2CSlaveAddress = 1,5\n", "Invalid value", 2, "I2CSlaveAddress = 1,5"},
        {"Device = 392\nCom\n", "Empty value", 2, "Com ="},
        {"Device = 392\nManKey =  \r\n", "Empty value", 2, "ManKey ="},
        {"Device = 392\nVpp = " + std::string(60, '9') + "x\n", "Invalid value", 2,
         "Vpp = " + std::string(37, '9') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LiveSettings().Com = 7;
        SavedSettings().Com = 6;
        EXPECT_EQ(ReadText(c.text), 1);
        const std::string detail = c.line == 0 ? Path("read.cfg") + ": Device"
                                               : Path("read.cfg") + ", line " + std::to_string(c.line) + ": " + c.what;
        EXPECT_EQ(std::string(TakeLastErrorText()), std::string(c.head) + ":\n" + detail);
        EXPECT_EQ(LiveSettings().Com, 7u);
        EXPECT_EQ(uint32_t{SavedSettings().Com}, 6u);   // a copy: the record is packed
        // A refused file sets neither the invalid-device flag nor a pending key.
        EXPECT_FALSE(InvalidDeviceNumberFlag());
        EXPECT_FALSE(ManufacturerKeyPending());
    }
}

TEST_F(ConfigFileReader, SkipsAKeyItDoesNotKnowAndNamesItInAWarning) {
    struct Case {
        const char* text;
        int result;
        uint32_t device;
        std::vector<std::string> warnings;  // after "line N: "
    };
    // Only ';' starts a comment. "[Section]" and "# note" are unknown keys, reported by their
    // first word, then skipped without a refusal.
    const Case cases[] = {
        // Files of other versions carry keys this one does not know.
        {"Device = 777\nDevcie = 445\n", 0, 777, {"2: unknown key Devcie"}},
        // A misspelt device key leaves the file without a device.
        {"Com = 1\nDevcie = 445\n", 1, 392, {"2: unknown key Devcie"}},
        {"[Section]\nDevice = 777\n# note = 3\nComm = 5\n", 0, 777,
         {"1: unknown key [Section]", "3: unknown key #", "4: unknown key Comm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResetLiveSettings();
        notices_.notices.clear();
        EXPECT_EQ(ReadText(c.text), c.result);
        EXPECT_EQ(LiveSettings().Device, c.device);
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings) {
            // Each entry is "N: text". The number before the colon is the line, and the text
            // starts two characters after the colon.
            const size_t colon = w.find(':');
            expected.push_back(Warning(std::stoi(w.substr(0, colon)), w.substr(colon + 2)));
        }
        EXPECT_EQ(notices_.notices, expected);
    }
    // With the misspelt key skipped, no Device is left, so the file is refused as missing that
    // key.
    EXPECT_EQ(ReadText("Com = 1\nDevcie = 445\n"), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()), "Missing key:\n" + Path("read.cfg") + ": Device");
}

TEST_F(ConfigFileReader, ReadsEachLineWholeSoACommentSetsNothingHoweverLong) {
    // Read in pieces, the tail of a long comment was once taken for a setting.
    std::string comment = "; previous setting, kept for reference when the fixture was changed over";
    comment += std::string(200, '.') + ": Device = 445";
    // The comment must run past 79 characters so the long-line case is actually covered.
    ASSERT_GT(comment.size(), 79u);
    ASSERT_EQ(ReadText("Device = 777\n" + comment + "\n"), 0) << PeekLastErrorText();
    EXPECT_EQ(LiveSettings().Device, 777u);
    EXPECT_TRUE(notices_.notices.empty());

    // On its own it names no device at all.
    EXPECT_EQ(ReadText(comment + "\nCom = 1\n"), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()), "Missing key:\n" + Path("read.cfg") + ": Device");

    // A remark after a value is a remark, however long and whatever it holds.
    std::string remarked = "Vpp = 12 (" + std::string(10000, 'c') + " Com = 9 VddMin = 4.5)";
    ASSERT_EQ(ReadText(remarked + "\nDevice = 777"), 0) << PeekLastErrorText();
    EXPECT_EQ(LiveSettings().Vpp, 12.0f);
    // Neither assignment inside the 10000-character remark is applied, so Com and VddMin keep
    // their defaults 0 and 3.0.
    EXPECT_EQ(LiveSettings().Com, 0u);
    EXPECT_EQ(LiveSettings().VddMin, 3.0f);
    EXPECT_EQ(LiveSettings().Device, 777u);  // the last line needs no newline
    EXPECT_TRUE(notices_.notices.empty());
}

// Files from other systems and editors end their lines with CR LF or a CR
// alone; a file of CR-ended lines once read as one comment line, "empty".
TEST_F(ConfigFileReader, ReadsLinesEndedByLfCrLfOrCrAlone) {
    const std::string lines[] = {"; KIV-01 configuration file", "Com = 2", "Device = 777", "VddMin = 4.5",
                                 "Vpp = 12"};
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        std::string text;
        for (const std::string& line : lines) text += line + end;
        ASSERT_EQ(ReadText(text), 0) << PeekLastErrorText();
        EXPECT_EQ(LiveSettings().Com, 2u);
        EXPECT_EQ(LiveSettings().Device, 777u);
        EXPECT_EQ(LiveSettings().VddMin, 4.5f);
        EXPECT_EQ(LiveSettings().Vpp, 12.0f);
        // Lines are counted whatever ends them.
        EXPECT_EQ(ReadText(text + "Vpp = 12,5" + end), 1);
        EXPECT_EQ(std::string(TakeLastErrorText()), "Repeated key:\n" + Path("read.cfg") + ", line 6: Vpp (also on line 5)");
    }
    // Ends mixed in one file, and a CR before the end of the file.
    ASSERT_EQ(ReadText("Com = 3\rDevice = 777\r\nVpp = 11\nVddMin = 4\r"), 0) << PeekLastErrorText();
    EXPECT_EQ(LiveSettings().Com, 3u);
    EXPECT_EQ(LiveSettings().Vpp, 11.0f);
    EXPECT_EQ(LiveSettings().VddMin, 4.0f);
}

// Editors may save a file as UTF-8 with a byte-order mark at its start: the
// first line is read as without it, whether a key or a comment; a mark
// later in the file is no part of the syntax.
TEST_F(ConfigFileReader, ReadsAFileSavedWithAByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string& text :
         {bom + "Device = 777\nCom = 2\n", bom + "; KIV-01 configuration file\nDevice = 777\nCom = 2\n"}) {
        SCOPED_TRACE(text.substr(3, 10));
        notices_.notices.clear();
        ASSERT_EQ(ReadText(text), 0) << PeekLastErrorText();
        EXPECT_EQ(LiveSettings().Device, 777u);
        EXPECT_EQ(LiveSettings().Com, 2u);
        EXPECT_EQ(notices_.notices, std::vector<std::string>{});
    }
    EXPECT_EQ(ReadText("Device = 777\n" + bom + "Com = 2\n"), 0);
    EXPECT_EQ(notices_.notices.size(), 1u) << "an unknown key on line 2";
}

// A message that repeats a key or value of the file shows a control byte as
// \xNN: an escape sequence in a file must not drive the terminal that shows
// the message.
TEST_F(ConfigFileReader, ShowsControlBytesOfTheFileEscapedInItsMessages) {
    notices_.notices.clear();
    // The escape byte in an unknown key is shown as \x1b in the warning, and the line is skipped.
    ASSERT_EQ(ReadText("Co\x1b[31mlour = 1\nDevice = 392\n"), 0) << PeekLastErrorText();
    EXPECT_EQ(notices_.notices, std::vector<std::string>{Warning(1, "unknown key Co\\x1b[31mlour")});

    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"Device = 392\nCom = 1\x07\n", "Invalid value:\n" + Path("read.cfg") + ", line 2: Com = 1\\x07"},
        {"Device = 392\nVpp = 99\x7f\n", "Invalid value:\n" + Path("read.cfg") + ", line 2: Vpp = 99\\x7f"},
        {"Device = 392\nVpp = 14 \x1b]0;x\x07\n", ""},  // a remark is not repeated
        {"Device = 392\nVpp = 14\n", "Value out of range:\n" + Path("read.cfg") + ", line 2: Vpp = 14 (2-13.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const int result = ReadText(c.text);
        if (c.error.empty()) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::string(TakeLastErrorText()).find('\x1b'), std::string::npos);
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(std::string(TakeLastErrorText()), c.error);
    }
}

TEST_F(ConfigFileReader, FailsTheStartOfTheLibraryWithTheReadersReason) {
    struct Case {
        const char* text;
        const char* error;  // after the path
    };
    // Device 392 is the PIC16F877A.
    const Case cases[] = {
        {"Device = 392\nVpp = 12,5\n", ", line 2: Vpp = 12,5"},
        {"Devcie = 445\n", ": Device"},
        {"Device = 392\nVddMin = 5.6\n", ", line 2: VddMin = 5.6 (2-5.5)"},
        {"Device = 392\nVddMin = 4.5\nVddMax = 4.0\n",
         ", line 2: VddMin = 4.5, line 3: VddMax = 4.0: VddMax must be equal or greater than VddMin"},
        {"Device = 392\nVddMin = 4.5\n",
         ", line 2: VddMin = 4.5, VddMax not given (3.00 by default): VddMax must be equal or greater than VddMin"},
    };
    const std::string path = Path("kiv.cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Spit(path, c.text);
        // Any refusal by the reader makes the library start fail with 14, and its error text
        // carries the reader's path and reason.
        EXPECT_EQ(KivStartApplication(path.c_str()), 14);
        EXPECT_NE(std::string(PeekLastErrorText()).find(path + c.error), std::string::npos) << PeekLastErrorText();
    }
    // Of all the cases above, only the misspelt key gave a warning. The others are errors only.
    EXPECT_EQ(notices_.notices, std::vector<std::string>{"warning: configuration file \"" + path +
                                                         "\", line 1: unknown key Devcie"});
    // The part's own programming range (4.5-5.5 V by its published
    // programming facts; the library's record stops at 5.0 V) starts.
    Spit(path, "Device = 392\nVddMin = 4.5\nVddMax = 5.5\nVpp = 13\n");
    // A range wider than the default maximum starts once VddMax is given explicitly.
    // KivEndApplication then closes the started library again.
    EXPECT_EQ(KivStartApplication(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(LiveSettings().VddMin, 4.5f);
    EXPECT_EQ(LiveSettings().VddMax, 5.5f);
    KivEndApplication();
}

TEST_F(ConfigFileReader, HandsTheKeyToTheKeyParserAndMarksItPending) {
    struct Case {
        const char* text;
        int state;
        uint8_t byte0;
    };
    // A bad key does not refuse the file: the read returns 0, marks the key pending, and stores
    // the parser's state and marked byte.
    const Case cases[] = {
        {"Device = 392\nManKey = 0123456789ABCDEF\n", kManKeyOk, 0xEF},
        {"Device = 392\nmankey = 0123456789ABCDE\n", kManKeyWrongLength, 1},
        {"Device = 392\nManKey = 0123456789ABCDEG\n", kManKeyNotHex, 1},
    };
    for (const Case& c : cases) {
        ManufacturerKeyPending() = false;
        ASSERT_EQ(ReadText(c.text), 0) << c.text;
        EXPECT_TRUE(ManufacturerKeyPending()) << c.text;
        EXPECT_EQ(ManufacturerKeyParseState(), c.state) << c.text;
        EXPECT_EQ(LiveSettings().ManKey[0], c.byte0) << c.text;
    }
    ASSERT_EQ(ReadText("Device = 392\nManKey = 0123456789ABCDEF\n"), 0);
    // The last stored byte holds the first digit pair, 01.
    EXPECT_EQ(LiveSettings().ManKey[7], 0x01);
}

TEST_F(ConfigFileReader, LeavesTheSettingsInForceWhenTheFileCannotBeRead) {
    LiveSettings().Com = 7;
    SavedSettings().Com = 6;
    const std::string missing = Path("missing.cfg");
    const std::string directory = Path("sub");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    // A folder opens no better than a missing file. Either way the live and saved settings stay as
    // they were.
    for (const std::string& path : {missing, directory}) {
        EXPECT_EQ(ReadConfigFile(path.c_str()), 1) << path;
        EXPECT_EQ(std::string(TakeLastErrorText()), "Can't open file:\n" + path);
        EXPECT_EQ(LiveSettings().Com, 7u);
        EXPECT_EQ(uint32_t{SavedSettings().Com}, 6u);   // a copy: the record is packed
    }
    // A null path is refused too, leaving the live settings unchanged.
    EXPECT_EQ(ReadConfigFile(nullptr), 1);
    EXPECT_EQ(LiveSettings().Com, 7u);
}

TEST_F(ConfigFileWriter, WritesTheDefaultRecordAsTheGoldenFile) {
    std::string golden = ExpectedDefaultText();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(WriteAndSlurp(), golden);
}

TEST_F(ConfigFileWriter, WritesDevice1069WithoutAName) {
    LiveSettings().Device = 1069;
    std::string text = WriteAndSlurp();
    // A device with no name is written with a trailing space and no parentheses, followed directly
    // by the VddMin line.
    EXPECT_NE(text.find("\nDevice = 1069 \nVddMin = 3.00 [V]\n"), std::string::npos) << text;
}

TEST_F(ConfigFileWriter, WritesTheLowBaudRateLineOnlyWhenItIsSet) {
    // With LowPcUartBaud at 0 its line is left out. When set, it sits between the Environment line
    // and the ENV_ButtonKiv2Portable line.
    EXPECT_EQ(WriteAndSlurp().find("LowPcUartBaud"), std::string::npos);
    LiveSettings().LowPcUartBaud = 9600;
    EXPECT_NE(WriteAndSlurp().find("(0-env.1, 1-env.2, ...) \n"
                                   "LowPcUartBaud = 9600 (must be = 0 for KIV2 family, value = low baud rate "
                                   "(testers)...) \n"
                                   "ENV_ButtonKiv2Portable = "),
              std::string::npos);
}

// Every written field set away from its default; the fields the writer leaves
// out set too, so that the read must bring them back at their defaults.
KivSettings RoundTripRecord() {
    KivSettings s;
    // Starts from the defaults, so any field not set below keeps its default.
    std::memcpy(&s, &DefaultSettings(), sizeof s);
    s.Com = 3;
    s.Device = 777;
    s.Reserved8 = 9;
    s.Enable = 1;
    s.Monitor = 1;
    s.VddMin = 3.333f;
    s.VddMax = 5.0f;
    s.Vpp = 12.75f;
    s.VddToVpp = 100.5f;
    s.IDSpace = 0;
    s.DataSpace = 0;
    s.Reserved44[10] = 0x5A;
    s.Preferences = 0xBEEF;
    s.VddDropOut = 0.25f;
    s.SelfTest = 1;
    s.VddOff = 99.6f;
    s.BaudRate = 3;
    s.I2CSlaveAddress = 5;
    s.Reserved274 = 7;
    s.DllMode = 2;
    for (int i = 0; i < 8; ++i) s.ManKey[i] = static_cast<uint8_t>(0x11 * (i + 1));
    s.FlashDuration = 42;
    s.KeyGenerationAlgorithm = 2;
    s.GenerateKey2 = 1;
    s.SeedLength = 60;
    s.FixedSeed = 0;
    s.FixedDiscriminationBits = 0;
    s.ExtendedSerialNumber = 1;
    s.Reserved318 = 4;
    s.PowerFromTarget = 1;
    s.VddLoadAndDischarge = 3;
    s.VppRelease = 1;
    s.SelfTestForClockData = 1;
    s.ClockDataRelease = 1;
    s.TargetClockDataSpeed = 9;
    s.ClockDataVoltage = 3.3f;
    s.ProgrammerType = 4;
    s.ProgrammerMode = 1;
    s.NumberOfGangBoxes = 16;
    s.GangChannelInSingleType = 61;
    for (int i = 0; i < 16; ++i) s.GangMapBox[i] = static_cast<uint32_t>(i);
    // The last gang box takes the largest 32-bit value, so a full-width value must survive the
    // text round trip.
    s.GangMapBox[15] = 0xFFFFFFFFu;
    s.Rs232Reopen = 0;
    s.Environment = 5;
    s.LowPcUartBaud = 4800;
    s.EnvButtonKiv2Portable = 1;
    s.DontSwitchEnvByPc = 1;
    return s;
}

KivSettings RoundTripExpected() {
    KivSettings e = RoundTripRecord();
    const KivSettings& d = DefaultSettings();
    // The fields the writer leaves out come back at their defaults. These include the reserved
    // fields, the key, FlashDuration, VddDropOut and Rs232Reopen.
    e.Reserved8 = d.Reserved8;
    e.Enable = d.Enable;
    e.Monitor = d.Monitor;
    std::memcpy(e.Reserved44, d.Reserved44, sizeof e.Reserved44);
    e.VddDropOut = d.VddDropOut;
    e.SelfTest = d.SelfTest;
    e.Reserved274 = d.Reserved274;
    std::memcpy(e.ManKey, d.ManKey, sizeof e.ManKey);
    e.FlashDuration = d.FlashDuration;
    e.Reserved318 = d.Reserved318;
    e.Rs232Reopen = d.Rs232Reopen;
    // The writer rounds two fields: VddMin 3.333 to two decimals is 3.33, and VddOff 99.6 to whole
    // milliseconds is 100. Vpp 12.75 and VddToVpp 100.5 survive unchanged.
    e.VddMin = 3.33f;   // two decimals
    e.VddOff = 100.0f;  // whole milliseconds
    return e;
}

TEST_F(ConfigFileWriter, WritesWhatTheReaderReadsBack) {
    const KivSettings written = RoundTripRecord();
    std::memcpy(&LiveSettings(), &written, sizeof written);
    const std::string path = Path("round.cfg");
    ASSERT_EQ(WriteConfigFile(path.c_str()), 0) << PeekLastErrorText();
    // Writing must not change the record it writes from.
    EXPECT_EQ(FirstDifference(LiveSettings(), written), -1) << "the writer changed the record";

    ResetLiveSettings();
    // A sentinel the file's Com = 3 must overwrite, showing the value came from the file.
    LiveSettings().Com = 99;
    ASSERT_EQ(ReadConfigFile(path.c_str()), 0) << PeekLastErrorText();
    const KivSettings expected = RoundTripExpected();
    EXPECT_EQ(FirstDifference(LiveSettings(), expected), -1);
    EXPECT_EQ(FirstDifference(SavedSettings(), expected), -1);
    EXPECT_FALSE(InvalidDeviceNumberFlag());
    // Every line the writer puts, remarks and units included, reads without a word.
    EXPECT_EQ(notices_.notices, std::vector<std::string>{});
}

TEST_F(ConfigFileWriter, ReportsAFailedWriteAndLeavesTheOldFileWhole) {
    // A name so long that no temporary name fits beside it.
    const std::string longName = Path(std::string(250, 'n') + ".cfg");
    Spit(longName, "Com = 5\n");
    ASSERT_EQ(Slurp(longName), "Com = 5\n");
    const std::string directory = Path("is_a_directory");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string missingDir = Path("no/such/dir.cfg");

    for (const std::string& path : {longName, directory, missingDir}) {
        EXPECT_EQ(WriteConfigFile(path.c_str()), 1) << path;
        // The path in the message is cut to 282 characters. With the 17 characters of "Can't open
        // file:\n" in front, the whole text stays within 299.
        EXPECT_EQ(std::string(TakeLastErrorText()), "Can't open file:\n" + path.substr(0, 299 - 17));
    }
    // None of the failed writes replaced or removed what was there before.
    EXPECT_EQ(Slurp(longName), "Com = 5\n");
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    EXPECT_EQ(WriteConfigFile(nullptr), 1);
}

TEST_F(ConfigFileWriter, ReportsAFailedWriteIntoAFolderWithoutWriteAccess) {
    if (geteuid() == 0) GTEST_SKIP() << "write permission does not bind the superuser";
    const std::string folder = Path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/kiv.cfg";
    Spit(path, "Com = 5\n");
    // The file itself stays writable, yet the write fails and the file keeps its text, because the
    // locked folder can take no new entry.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(WriteConfigFile(path.c_str()), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()), "Can't open file:\n" + path);
    EXPECT_EQ(Slurp(path), "Com = 5\n");
}

TEST_F(ConfigFileWriter, RewritesAReadOnlyFileAndClearsItsReadOnlyAttribute) {
    const std::string path = Path("readonly.cfg");
    Spit(path, "Com = 5\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(WriteConfigFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Slurp(path), ExpectedDefaultText());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The rewritten file ends with the owner's write bit set.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// Switches the process to a locale whose decimal separator is a comma and
// back again; active() is false when none is installed.
class CommaLocale {
public:
    CommaLocale() {
        // A global locale is tried first. If it has no decimal comma, the process is reset to "C"
        // before the per-thread candidates are tried.
        if (const char* name = setlocale(LC_ALL, "de_DE.UTF-8")) {
            if (IsComma()) {
                global_ = true;
                name_ = name;
                return;
            }
            setlocale(LC_ALL, "C");
        }
        for (const char* candidate : {"de_DE.utf8", "de_DE", "de_AT.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8",
                                      "it_IT.UTF-8", "es_ES.UTF-8", "pt_BR.UTF-8", "ru_RU.UTF-8"}) {
            // newlocale gives null for a locale that is not installed, and the next candidate is
            // tried.
            locale_t l = newlocale(LC_ALL_MASK, candidate, static_cast<locale_t>(nullptr));
            if (l == static_cast<locale_t>(nullptr)) continue;
            // Applies to this thread only. The previous locale is kept so the destructor, or a
            // failed check here, can restore it.
            previous_ = uselocale(l);
            if (IsComma()) {
                thread_ = l;
                name_ = candidate;
                return;
            }
            uselocale(previous_);
            freelocale(l);
        }
    }
    // A global switch is undone to "C", and a thread locale by restoring the previous one and
    // freeing its own.
    ~CommaLocale() {
        if (global_) setlocale(LC_ALL, "C");
        if (thread_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
            freelocale(thread_);
        }
    }
    bool active() const { return global_ || thread_ != static_cast<locale_t>(nullptr); }
    const std::string& name() const { return name_; }

private:
    static bool IsComma() {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        // Both sides must use the comma: printf writes "1,5", and strtod stops at '.', so "4.5"
        // reads as 4.0.
        return std::string(text) == "1,5" && std::strtod("4.5", nullptr) == 4.0;
    }
    bool global_ = false;
    locale_t thread_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
    std::string name_;
};

TEST_F(ConfigFileWriter, WritesAndReadsNumbersWithADecimalPointUnderADecimalCommaLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma is installed (de_DE.UTF-8 wanted)";
    SCOPED_TRACE(comma.name());

    // The written text is the same under the comma locale as under "C".
    EXPECT_EQ(WriteAndSlurp(), ExpectedDefaultText());

    const KivSettings written = RoundTripRecord();
    std::memcpy(&LiveSettings(), &written, sizeof written);
    const std::string path = Path("round.cfg");
    ASSERT_EQ(WriteConfigFile(path.c_str()), 0);
    // Numbers are written with a decimal point whatever the host locale says.
    EXPECT_NE(Slurp(path).find("Vpp = 12.75 [V]\n"), std::string::npos);
    ResetLiveSettings();
    ASSERT_EQ(ReadConfigFile(path.c_str()), 0);
    const KivSettings expected = RoundTripExpected();
    EXPECT_EQ(FirstDifference(LiveSettings(), expected), -1);

    // The reader takes points under the comma locale, so 4.5 does not stop at 4 as the library's
    // strtod would.
    ASSERT_EQ(ReadText("Device = 392\nVddMin = 4.5\nClockDataVoltage = 2.75\n"), 0);
    EXPECT_EQ(+LiveSettings().VddMin, 4.5f);
    EXPECT_EQ(+LiveSettings().ClockDataVoltage, 2.75f);
    // The host's decimal comma is still no decimal point in the file.
    EXPECT_EQ(ReadText("Device = 392\nVpp = 12,5\n"), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()), "Invalid value:\n" + Path("read.cfg") + ", line 2: Vpp = 12,5");
}

}  // namespace
}  // namespace kiv
