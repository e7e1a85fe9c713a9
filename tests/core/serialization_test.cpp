// Serial numbers: the ".ser" and ".num" files, the generators and the
// placement of the number into the program-memory image of each family.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/device_fixture.h"
#include "../support/test_folder.h"
#include "device/current_device.h"
#include "files/id_locations.h"
#include "files/serialization.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/secret_random.h"
#include "platform/settings.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Counts the switch-off events and answers boxes without showing them.
class SerialHost final : public HostEvents {
public:
    // Installs itself as the host and keeps a reference to the host it replaced; the destructor
    // puts that one back, so hosts must be destroyed in reverse order of creation.
    SerialHost() : previous_(Host()) { InstallHostEvents(this); }
    ~SerialHost() override { InstallHostEvents(&previous_); }
    bool ErrorLine(int32_t, const char*) override { return false; }
    bool WantsErrorLines() override { return false; }
    bool ChecksumChanged(uint32_t) override { return false; }
    bool ManIdChanged(uint32_t) override { return false; }
    // Records each box's text and answers with SafeAnswer for its style, so no box waits for a
    // user.
    int32_t MessageBox(const char* text, const char*, uint32_t style) override {
        boxes.emplace_back(text);
        return SafeAnswer(style);
    }
    KivTestWindowCallback ProgressCallback() override { return nullptr; }
    void Beep() override {}
    // Counts each switch-off notice; the test compares the count with one.
    bool SerializationDisabled() override {
        ++disabled;
        return true;
    }
    int disabled = 0;
    std::vector<std::string> boxes;

private:
    HostEvents& previous_;
};

// Midrange: two image bytes per word, so word address 0x10 is byte offset 0x20, and a RETLW word
// pairs the value byte with Retlw 0x34.
DeviceRecord Midrange() {
    DeviceRecord d{};
    d.PmSize = 0x2000;  // 4K words
    d.Retlw = 0x34;
    return d;
}
// PIC18 addresses are byte addresses, so 0x28 is offset 0x28, and a RETLW word pairs the value
// byte with 0x0C.
DeviceRecord Pic18() {
    DeviceRecord d{};
    d.bPic18F = 1;
    d.PmSize = 0x8000;
    d.Retlw = 0x0C;
    return d;
}
// Three image bytes per instruction, with word addresses stepping by two: address 0x220 lands at
// 0x220 / 2 × 3 = 0x330.
DeviceRecord Pic24() {
    DeviceRecord d{};
    d.bDsPic = 1;
    d.PmSize = 0x3000;  // 4K instructions, word addresses up to 0x1FFE
    d.Retlw = 0x050;    // opcode bits 4..11 into byte 2, low nibble into byte 1
    return d;
}
// 4K main instructions (addresses up to 0x1FFE), then 512 of auxiliary flash.
DeviceRecord Pic24WithAuxiliary() {
    DeviceRecord d = Pic24();
    d.PmSize = 0x3000 + 0x600;
    d.tlAuxStart = 0x7FC000;
    d.tlAuxSize = 0x600;
    return d;
}
// Program flash comes first in the image (0x1000 bytes), then the 0x300-byte boot region, so boot
// address 0x1FC00010 lands at 0x1000 + 0x10 = 0x1010.
DeviceRecord Pic32() {
    DeviceRecord d{};
    d.bPosPmCnt = 1;
    d.PmStAddr = 0x1D000000;
    d.PmSize = 0x1000 + 0x300;
    d.tlBootStart = 0x1FC00000;
    d.tlBootSize = 0x300;
    return d;
}
// Four 32-bit configuration words in the boot region's last 16 bytes.
DeviceRecord Pic32WithConfigAtBootEnd() {
    DeviceRecord d = Pic32();
    d.FuQuan = 8;
    d.FuAbsAddr = 0x1FC002F0;
    return d;
}
// A 0x40-byte image read by the encoder tests as 32 little-endian words, word w at bytes 2w and 2w
// + 1.
DeviceRecord Encoder() {
    DeviceRecord d{};
    d.KeeProg = 0x80;
    d.PmSize = 0x40;
    return d;
}

std::string SerText(int scheme, const std::string& address, const std::string& words, const std::string& value,
                    const std::string& extra = "") {
    return "SerializationScheme = " + std::to_string(scheme) + "\nStartAddress = " + address +
           " (Hex)\nNumberOfWords = " + words + "\nCurrentValue = " + value + "\nIncrementValue = 1\n" + extra;
}

// At least four uppercase digits, to match FormatSerialHex with a two-byte minimum: 0xFF becomes
// "00FF".
std::string SerialText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%04llX", static_cast<unsigned long long>(value));
    return text;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Serial : public kivtest::FolderTest {
protected:
    // Each test starts from a default library state, live settings and no pending error text, so
    // one test's results can't leak into the next.
    void SetUp() override {
        FolderTest::SetUp();
        State() = LibraryState{};
        ResetLiveSettings();
        TakeLastErrorText();
    }
    void TearDown() override {
        // Releases the device chosen with kivtest::Use before the folder is removed.
        ReleaseDevice();
        FolderTest::TearDown();
    }
    // Writes the file and reads it; the reader's answer.
    int Load(const std::string& text, const char* name = "s.ser") {
        // The file is written into dir_ and handed to the reader by its bare name.
        std::ofstream(dir_ / name) << text;
        return ReadSerFile(name);
    }
    // The device's program-memory image; tests compare it whole to catch any stray write.
    std::vector<uint8_t>& Pm() { return Images().pm; }
};

// ---- generators ----

struct SequentialCase {
    int bytes;
    std::vector<uint8_t> before;  // 3 bytes: byte 2 must only ever take a carry
    uint16_t increment;
    std::vector<uint8_t> after;
};

TEST_F(Serial, SequentialAddsTheIncrementWithCarryWithinTheConfiguredBytesOnly) {
    kivtest::Use(Midrange());
    // Value bytes are little-endian. In the last case 00 FF FF + 0x0102 = 01 01 01 across all
    // three bytes, and in the third a one-byte 0x10 + 0x0102 keeps only 0x12.
    const SequentialCase cases[] = {
        {2, {0xFF, 0x00, 0x55}, 1, {0x00, 0x01, 0x55}},    // 00 FF + 1 = 01 00
        {1, {0xFF, 0x55, 0x55}, 1, {0x00, 0x55, 0x55}},    // one byte never touches byte 1
        {1, {0x10, 0x55, 0x55}, 0x0102, {0x12, 0x55, 0x55}},
        {2, {0xFF, 0xFF, 0x55}, 1, {0x00, 0x00, 0x55}},    // carry out of the top byte dropped
        {3, {0xFF, 0xFF, 0x00}, 0x0102, {0x01, 0x01, 0x01}},
    };
    for (const SequentialCase& c : cases) {
        // Settings are cleared for each case so no leftover byte can feed a carry.
        SerialSettings() = {};
        SerialSettings().numberOfWords = static_cast<uint8_t>(c.bytes);
        SerialSettings().increment = c.increment;
        // Only the first three bytes are seeded; the rest stay zero from the clear.
        std::memcpy(SerialSettings().value, c.before.data(), 3);
        NextSerialSequential();
        EXPECT_EQ(std::vector<uint8_t>(SerialSettings().value, SerialSettings().value + 3), c.after)
            << c.bytes << " bytes, increment " << c.increment;
    }
}

TEST_F(Serial, PseudoRandomStartsFromOneAndRunsItsFullPeriod) {
    kivtest::Use(Midrange());
    SerialSettings() = {};
    SerialSettings().numberOfWords = 1;
    NextSerialPseudoRandom();
    EXPECT_EQ(SerialSettings().value[0], 0x02) << "zero is taken as 1, then shifted";

    // A full-period generator over n bits visits each nonzero value once before returning to 1:
    // 2^8 − 1 = 255 steps for one byte, 2^16 − 1 = 65535 for two.
    for (const auto& [bytes, period] : {std::pair{1, 255}, std::pair{2, 65535}}) {
        SerialSettings() = {};
        SerialSettings().numberOfWords = static_cast<uint8_t>(bytes);
        SerialSettings().value[0] = 1;
        int steps = 0;
        do {
            NextSerialPseudoRandom();
            ++steps;
            // Zero is a state the generator would never leave, so reaching it ends the test at
            // once.
            ASSERT_FALSE(SerialSettings().value[0] == 0 && SerialSettings().value[1] == 0) << "locked at zero";
        } while (!(SerialSettings().value[0] == 1 && SerialSettings().value[1] == 0) && steps <= 70000);
        EXPECT_EQ(steps, period) << bytes << " bytes";
        // value[bytes] is the byte just above the configured width.
        EXPECT_EQ(SerialSettings().value[bytes], 0) << "the byte above the value stays clear";
    }
}

TEST_F(Serial, RandomFillsOnlyTheConfiguredBytesAndRepeatsForTheSameSeed) {
    kivtest::Use(Midrange());
    // Each draw clears the settings and reseeds with 1234, so two draws must give equal bytes, and
    // with three configured bytes, bytes 3..7 stay zero.
    auto draw = [] {
        SerialSettings() = {};
        SerialSettings().numberOfWords = 3;
        SeedSerialRandom(1234);
        NextSerialRandom();
        return std::vector<uint8_t>(SerialSettings().value, SerialSettings().value + 8);
    };
    const std::vector<uint8_t> first = draw();
    EXPECT_EQ(draw(), first);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 3, first.end()), std::vector<uint8_t>(5, 0));
}

// ---- conversions ----

TEST_F(Serial, HexTextOfTheValueHasAtLeastTheMinimumBytes) {
    // The value is little-endian and the text most significant first. The minimum is a byte count
    // widened to cover nonzero bytes: 02 01 gives "0102" even at minimum 1, and minimum 12 still
    // gives 16 digits.
    const struct {
        std::vector<uint8_t> value;
        int minimum;
        const char* text;
    } cases[] = {
        {{0x02, 0x01}, 1, "0102"},
        {{0x34, 0x12}, 1, "1234"},
        {{}, 3, "000000"},
        {{0x01}, 12, "0000000000000001"},
        {{0, 0, 0, 0, 0, 0, 0, 0x80}, 0, "8000000000000000"},
    };
    for (const auto& c : cases) {
        uint8_t value[8] = {};
        std::copy(c.value.begin(), c.value.end(), value);
        EXPECT_EQ(FormatSerialHex(value, c.minimum), c.text);
    }
    uint8_t parsed[8];
    // Only the last 16 digits, "3456789ABCDEF0ff", are kept, filling bytes from the least
    // significant up: FF F0 DE BC 9A 78 56 34.
    ParseSerialHex("123456789ABCDEF0ff", parsed);  // the last 16 digits
    const uint8_t expected[8] = {0xFF, 0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34};
    EXPECT_EQ(0, std::memcmp(parsed, expected, 8));
    // By this expectation 'x' counts as a 0 digit: "1x3" reads as 0x103, bytes 03 01.
    ParseSerialHex("1x3", parsed);
    EXPECT_EQ(parsed[0], 0x03);
    EXPECT_EQ(parsed[1], 0x01);
    EXPECT_EQ(ParseHexText("1D00"), 0x1D00u);
}

// ---- the ".ser" file ----

TEST_F(Serial, SerFileIsValidOnlyWithExactlyItsSixKeys) {
    // On the midrange, word 0x1000 is one past its 0x1000 words, so start 1000 is refused, and
    // start 0FFF with two words puts the second word there.
    const struct {
        const char* what;
        std::string text;
        const char* reason;  // empty when valid
    } cases[] = {
        {"sequential without UserFile", SerText(2, "0010", "2", "00FF"), ""},
        {"user file scheme without UserFile", SerText(3, "0010", "2", "00FF"), "Invalid Serialization File"},
        {"nine words", SerText(2, "0010", "9", "00FF"), "Invalid Serialization File"},
        {"a repeated key", SerText(2, "0010", "2", "00FF", "IncrementValue = 2\n"), "Invalid Serialization File"},
        {"address past the memory", SerText(2, "1000", "2", "00FF"), "Invalid Serialization File"},
        {"data EEPROM", SerText(2, "0010", "2", "00FF", "Location = 1\n"),
         "Serialization in EEPROM is not currently supported"},
        {"last word past the memory", SerText(2, "0FFF", "2", "00FF"), "does not fit"},
        {"keys in any case", "serializationscheme = 1\nSTARTADDRESS = 10\nnumberofwords = 1\ncurrentvalue = 5\n"
                             "incrementvalue = 1\n", ""},
    };
    // Each case gets a fresh device and serialization state, and lastResult is cleared so the 6
    // checked below comes from this load.
    for (const auto& c : cases) {
        kivtest::Use(Midrange());
        ResetSerializationState();
        State().lastResult = 0;
        const std::vector<uint8_t> before = Pm();
        const int result = Load(c.text);
        const std::string text = TakeLastErrorText();
        // An empty reason marks a file that must be taken.
        if (c.reason[0] == '\0') {
            EXPECT_EQ(result, 0) << c.what << ": " << text;
            EXPECT_TRUE(IsSerializationOn()) << c.what;
        } else {
            EXPECT_EQ(result, 1) << c.what;
            EXPECT_EQ(State().lastResult, 6) << c.what;
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find("s.ser"), std::string::npos) << c.what << ": " << text;
            EXPECT_FALSE(IsSerializationOn()) << c.what;
            // A refused file changes no byte of the image.
            EXPECT_EQ(Pm(), before) << c.what << ": nothing written";
        }
    }
}

// Each value of a ".ser" file as the settings hold it, or refused with the
// file, the line and the key, the file left as the user wrote it.
struct SerValueCase {
    const char* what;
    int scheme;
    std::string key, value;   // the line that differs from a good file
    const char* refusal;      // after "s.ser, line N: Key value: "; "" when taken
    uint16_t increment;       // taken: what the settings hold
    uint64_t current;
};

// A good sequential file of two bytes with `key` given `value` on line 5.
std::string SerWith(int scheme, const std::string& key, const std::string& value) {
    std::map<std::string, std::string> keys = {{"SerializationScheme", std::to_string(scheme)},
                                               {"StartAddress", "0010"},
                                               {"NumberOfWords", "2"},
                                               {"CurrentValue", "00FF"},
                                               {"IncrementValue", "1"}};
    // Erasing the tested key drops its good line; for a key not in the map nothing is erased.
    keys.erase(key);
    std::string text = "; KIV-01 serialization file\n; -------------------------\n";
    int line = 3;
    for (const auto& [k, v] : keys) {
        if (line == 5) {
            text += key + " = " + value + " (Hex)\n";
            ++line;
        }
        text += k + " = " + v + "\n";
        ++line;
    }
    // Reached only when the map holds fewer than three keys, which leaves the tested line last.
    if (line <= 5) text += key + " = " + value + " (Hex)\n";
    return text;
}

TEST_F(Serial, SerFileValuesAreTakenAsWrittenOrRefusedWithTheirLineAndKey) {
    // Numbers are checked, not text: leading zeros and 0x are accepted, and 10000 exceeds the
    // 16-bit increment. NumberOfWords 2 caps the value at FFFF for the sequential and
    // pseudo-random schemes, while the random scheme draws its own value and ignores the file's.
    const SerValueCase cases[] = {
        {"increment of one", 2, "IncrementValue", "1", "", 1, 0xFF},
        {"increment at the 16-bit edge", 2, "IncrementValue", "FFFF", "", 0xFFFF, 0xFF},
        {"increment with leading zeros", 2, "IncrementValue", "0000FFFF", "", 0xFFFF, 0xFF},
        {"increment in lower case with 0x", 2, "IncrementValue", "0x1a", "", 0x1A, 0xFF},
        {"sequential increment of zero", 2, "IncrementValue", "0",
         "every part would get the same number (the step is 1...FFFF)", 0, 0},
        {"sequential increment of zero in four digits", 2, "IncrementValue", "0000",
         "every part would get the same number (the step is 1...FFFF)", 0, 0},
        {"pseudo-random increment of zero (no step taken)", 1, "IncrementValue", "0", "", 0, 0xFF},
        {"increment past 16 bits", 2, "IncrementValue", "10000", "more than FFFF, the largest increment (16 bits)", 0,
         0},
        {"increment two past 16 bits", 2, "IncrementValue", "10002", "more than FFFF, the largest increment (16 bits)",
         0, 0},
        {"negative increment", 2, "IncrementValue", "-1", "not a hexadecimal number", 0, 0},
        {"increment with a letter past F", 2, "IncrementValue", "1G", "not a hexadecimal number", 0, 0},
        {"bare 0x", 2, "IncrementValue", "0x", "not a hexadecimal number", 0, 0},
        {"value at the edge of two bytes", 2, "CurrentValue", "FFFF", "", 1, 0xFFFF},
        {"value of two bytes with leading zeros", 2, "CurrentValue", "000000000000000000FFFF", "", 1, 0xFFFF},
        {"value past two bytes", 2, "CurrentValue", "10000",
         "more than the 4 digits of a serial number of NumberOfWords 2, past FFFF, the largest: the numbers are "
         "used up",
         0, 0},
        {"pseudo-random value past two bytes", 1, "CurrentValue", "1FFFF",
         "more than the 4 digits of a serial number of NumberOfWords 2", 0, 0},
        {"random value past two bytes (a random number is drawn)", 0, "CurrentValue", "10000", "", 1, 0},
        {"value of seventeen digits", 0, "CurrentValue", "1123456789ABCDEF0",
         "more than the 16 digits (8 bytes) a serial number has", 0, 0},
        {"negative value", 2, "CurrentValue", "-5", "not a hexadecimal number", 0, 0},
        {"scheme 4", 4, "SerializationScheme", "4",
         "not a scheme (0 random, 1 pseudo-random, 2 sequential, 3 user file)", 0, 0},
        {"negative scheme", 2, "SerializationScheme", "-1",
         "not a scheme (0 random, 1 pseudo-random, 2 sequential, 3 user file)", 0, 0},
        {"nine words", 2, "NumberOfWords", "9", "not 1...8", 0, 0},
        {"no words", 2, "NumberOfWords", "0", "not 1...8", 0, 0},
        {"address of more than 32 bits", 2, "StartAddress", "100000010",
         "not an address (hexadecimal, at most 8 digits)", 0, 0},
        {"address past the memory", 2, "StartAddress", "1000", "not an address of the device's program memory", 0, 0},
        {"access method 2", 2, "AccessMethod", "2", "not 0 (RETLW) or 1 (raw data)", 0, 0},
        {"location 2", 2, "Location", "2", "not 0 (program memory) or 1 (data EEPROM)", 0, 0},
    };
    for (const SerValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::Use(Midrange());
        ResetSerializationState();
        State().lastResult = 0;
        const std::string text = SerWith(c.scheme, c.key, c.value);
        std::ofstream(dir_ / "s.ser") << text;
        const std::vector<uint8_t> before = Pm();
        const int result = ReadSerFile("s.ser");
        const std::string reason = TakeLastErrorText();
        if (c.refusal[0] == '\0') {
            ASSERT_EQ(result, 0) << reason;
            const uint16_t increment = SerialSettings().increment;  // a copy: the record is packed
            EXPECT_EQ(increment, c.increment);
            // Scheme 0 draws its value, so the file's CurrentValue is not compared.
            if (c.scheme != 0) {
                EXPECT_EQ(FormatSerialHex(SerialSettings().value, 2), SerialText(c.current));
            }
        } else {
            const size_t line = text.find(c.key + " = ") == std::string::npos
                                    ? 0
                                    : std::count(text.begin(), text.begin() + text.find(c.key + " = "), '\n') + 1;
            EXPECT_EQ(result, 1);
            EXPECT_EQ(State().lastResult, 6);
            // A refusal reads: a header line, then the file, the line, the key and value as
            // written, and the reason.
            EXPECT_EQ(reason, "Invalid Serialization File:\ns.ser, line " + std::to_string(line) + ": " + c.key + " " +
                                  c.value + ": " + c.refusal);
            EXPECT_FALSE(IsSerializationOn());
            EXPECT_EQ(Pm(), before) << "nothing placed";
        }
        // The reader never rewrites the file, whether it takes or refuses it.
        EXPECT_EQ(ReadAll(dir_ / "s.ser"), text) << "the file is as the user wrote it";
    }
}

TEST_F(Serial, SerFileWithAKeyTwiceOrWithoutOneNamesIt) {
    kivtest::Use(Midrange());
    EXPECT_EQ(Load(SerText(2, "0010", "2", "00FF", "IncrementValue = 2\n")), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()),
              "Invalid Serialization File:\ns.ser, line 6: IncrementValue 2: the key stands on line 5 too");
    EXPECT_EQ(Load(SerText(2, "0010", "2", "00FF", "AccessMethod = 1\naccessmethod = 0\n")), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()),
              "Invalid Serialization File:\ns.ser, line 7: accessmethod 0: the key stands on line 6 too");
    // A key that never appears is reported without a line number.
    EXPECT_EQ(Load("SerializationScheme = 2\nStartAddress = 10\nNumberOfWords = 2\nCurrentValue = 1\n"), 1);
    EXPECT_EQ(std::string(TakeLastErrorText()), "Invalid Serialization File:\ns.ser, no IncrementValue line");
}

// A value the settings took is written back as the same number.
TEST_F(Serial, SerFileValuesAtTheirEdgesAreWrittenBackAsTheSameNumbers) {
    kivtest::Use(Midrange());
    // 0x prefixes and leading zeros are read, and the writer puts back plain digits of the value's
    // width: 0x0010 becomes 0010, and 0000FFFF becomes FFFF.
    ASSERT_EQ(Load("SerializationScheme = 2\nStartAddress = 0x0010\nNumberOfWords = 2\nCurrentValue = 0000FFFF\n"
                   "IncrementValue = 0xFFFF\n"),
              0)
        << TakeLastErrorText();
    ASSERT_EQ(WriteSerFile("out.ser"), 0);
    const std::string written = ReadAll(dir_ / "out.ser");
    EXPECT_NE(written.find("StartAddress = 0010 (Hex)\n"), std::string::npos) << written;
    EXPECT_NE(written.find("CurrentValue = FFFF (Hex)\n"), std::string::npos) << written;
    EXPECT_NE(written.find("IncrementValue = FFFF (Hex)\n"), std::string::npos) << written;
}

TEST_F(Serial, WrittenFileHoldsTheLinesAndReadsBackTheSame) {
    kivtest::Use(Pic18());
    // A 124-character name checks that the reader keeps a long path whole.
    const std::string longName = std::string(120, 'u') + ".num";
    std::ofstream(dir_ / longName) << "00ABCD\n";
    // Scheme 3 takes the number from the user file's first line, so the 0 written here becomes
    // 00ABCD at three words.
    ASSERT_EQ(Load(SerText(3, "0028", "3", "0", "UserFile = " + longName + "\nAccessMethod = 1\n")), 0)
        << TakeLastErrorText();
    EXPECT_STREQ(Serialization().userFile, longName.c_str()) << "a long path is read whole";
    ASSERT_EQ(WriteSerFile("out.ser"), 0);
    EXPECT_EQ(ReadAll(dir_ / "out.ser"),
              "; KIV-01 serialization file\n"
              "; -------------------------\n"
              "SerializationScheme = 3  (0-Random,1-Pseudo-Random,2-Sequential,3-User File)\n"
              "StartAddress = 0028 (Hex)\n"
              "NumberOfWords = 3 (Hex)\n"
              "CurrentValue = 00ABCD (Hex)\n"
              "IncrementValue = 1 (Hex)\n"
              "UserFile = " + longName + "\n"
              "Location = 0 (0-PM/Flash, 1-DM/EEPROM-not currently supported)\n"
              "AccessMethod = 1 (0-retlw,1-raw data)\n");
    // Serialization is switched off before reading back; the settings read from the written file
    // must equal this copy byte for byte.
    const SerializationSettings written = SerialSettings();
    DisableSerializationQuietly();
    ASSERT_EQ(ReadSerFile("out.ser"), 0) << TakeLastErrorText();
    EXPECT_EQ(0, std::memcmp(&written, &SerialSettings(), sizeof written));
}

TEST_F(Serial, EncoderSerialNumberOfMoreThanFourWordsIsRefused) {
    kivtest::Use(Encoder());
    // An encoder takes one to four words; five is refused with that range in the message.
    EXPECT_EQ(Load(SerText(2, "0010", "5", "1")), 1);
    EXPECT_NE(std::string(TakeLastErrorText()).find("1...4 words"), std::string::npos);
    EXPECT_EQ(Load(SerText(2, "0010", "4", "1")), 0) << TakeLastErrorText();
    // Value 01 plus 1 carries nothing out of byte 0, so the FF bytes set above must not change the
    // result 02.
    SerialSettings().value[7] = 0xFF;
    SerialSettings().value[6] = 0xFF;
    NextSerialSequential();  // 8 bytes, the carry stops at the top
    EXPECT_EQ(SerialSettings().value[0], 0x02);
}

// An HCS362 layout (device 230): S/N in words 14 and 15, seed in words 8..10
// and the low twelve bits of word 11, discrimination bits in word 13. A
// random seed is drawn, sent in the data block and written into the image;
// all 32 S/N bits are kept when asked for.
TEST_F(Serial, EncoderDataBlockAndImageCarryTheNumberAndTheDrawnSeed) {
    kivtest::Use(Encoder());
    // Device 230, a drawn seed, fixed discrimination bits and the full 32-bit number are set
    // before the layout is chosen from them.
    LiveSettings().Device = 230;
    LiveSettings().FixedSeed = 0;
    LiveSettings().FixedDiscriminationBits = 1;
    LiveSettings().ExtendedSerialNumber = 1;
    SelectEncoderLayout();
    // The image is filled with 0xAA so bits the placement leaves alone read as A in the words
    // below.
    std::fill(Pm().begin(), Pm().end(), uint8_t{0xAA});
    SeedSerialRandom(7);
    ASSERT_EQ(Load(SerText(2, "000E", "2", "9876ABCD")), 0) << TakeLastErrorText();

    // Word w of the image, little-endian from bytes 2w and 2w + 1.
    auto word = [&](int w) { return static_cast<uint16_t>(Pm()[2 * w] | Pm()[2 * w + 1] << 8); };
    const uint8_t* block = Device().encoderData;
    // 9876ABCD splits into the low half ABCD in word 14 and the high half 9876 in word 15.
    EXPECT_EQ(word(14), 0xABCD);
    EXPECT_EQ(word(15), 0x9876);
    // Block bytes 8..15 hold the number twice, least significant byte first.
    EXPECT_EQ(std::vector<uint8_t>(block + 8, block + 16),
              (std::vector<uint8_t>{0xCD, 0xAB, 0x76, 0x98, 0xCD, 0xAB, 0x76, 0x98}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(word(8 + k), block[2 * k] | block[2 * k + 1] << 8) << "seed word " << k;
    // The fill's top nibble is kept: 0xAAAA & 0xF000 = 0xA000, ORed with the low twelve bits of
    // block bytes 6 and 7.
    EXPECT_EQ(word(11), 0xA000 | ((block[6] | block[7] << 8) & 0x0FFF)) << "the partial seed word keeps its top bits";
    EXPECT_EQ(word(13), 0xAAAA) << "fixed discrimination bits";
    // Seed bytes that differ from the fill show they were drawn, not copied from the image.
    EXPECT_NE(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(8, 0xAA));

    // Without the extended number the encoder counts 28 bits; the file keeps 32.
    LiveSettings().ExtendedSerialNumber = 0;
    LiveSettings().FixedDiscriminationBits = 0;
    // Places the current number again under the new settings without advancing it.
    PlaceSerialInImage(false);
    // At 28 bits, 0x9876ABCD & 0x0FFFFFFF = 0x0876ABCD, so word 15 becomes 0x0876 and block byte
    // 11 becomes 0x08.
    EXPECT_EQ(word(15), 0x0876);
    EXPECT_EQ(block[11], 0x08);
    // The top six bits keep the fill (0xAAAA & 0xFC00 = 0xA800), and the low ten take the number's
    // 0xABCD & 0x3FF.
    EXPECT_EQ(word(13), 0xA800 | (0xABCD & 0x3FF)) << "discrimination from the number";
    EXPECT_EQ(FormatSerialHex(SerialSettings().value, 4), "9876ABCD");
}

// A drawn seed: the data block, from which the key is made, holds the seed
// as the part gets it (HCS300/301 32 bits in words 8-9, HCS360 48 bits in
// words 7, 8 and 5, HCS362 60 bits in words 8-10 and word 11's low twelve
// bits, HCS320 none), nothing the part does not hold.
TEST_F(Serial, EncoderDataBlockHoldsOnlyTheSeedBitsThePartGets) {
    struct Case {
        uint32_t device;
        const char* serialWord;
        std::vector<int> seedWords;  // bits 0-15, 16-31, ...
        uint64_t held;               // the seed bits the part holds
    };
    // The second field is the start address where each part keeps its number; 227 holds no seed,
    // so nothing may be drawn into its block.
    const Case cases[] = {
        {1081, "0006", {8, 9}, 0xFFFFFFFF},
        {228, "0009", {7, 8, 5}, 0xFFFFFFFFFFFF},
        {230, "000E", {8, 9, 10, 11}, 0x0FFFFFFFFFFFFFFF},
        {227, "0006", {}, 0},
    };
    for (const Case& c : cases) {
        kivtest::Use(Encoder());
        ResetSerializationState();
        LiveSettings().Device = c.device;
        LiveSettings().FixedSeed = 0;
        SelectEncoderLayout();
        // A zero fill means the seed words read back only what the placement wrote.
        std::fill(Pm().begin(), Pm().end(), uint8_t{0});
        SeedSerialRandom(11);
        ASSERT_EQ(Load(SerText(2, c.serialWord, "2", "12345")), 0) << TakeLastErrorText();
        const uint8_t* block = Device().encoderData;
        uint64_t seed = 0;
        // Block bytes 0..7 joined little-endian into one 64-bit seed.
        for (int i = 7; i >= 0; --i) seed = seed << 8 | block[i];
        EXPECT_EQ(seed & ~c.held, 0u) << c.device << ": only the part's seed bits";
        uint64_t part = 0;
        for (size_t k = 0; k < c.seedWords.size(); ++k) {
            const int w = c.seedWords[k];
            // The seed words are joined 16 bits at a time in the listed order, so for device 228
            // word 5 gives bits 32..47.
            part |= static_cast<uint64_t>(Pm()[2 * w] | Pm()[2 * w + 1] << 8) << (16 * k);
        }
        // Masking with `held` drops bits the part does not hold as seed, such as word 11's top
        // four bits.
        EXPECT_EQ(seed, part & c.held) << c.device << ": the block's seed is the part's";
        if (c.held != 0) {
            EXPECT_NE(seed, 0u) << c.device << ": a seed was drawn";
        }
    }
}

// ---- placing the number ----

struct PlacementCase {
    const char* what;
    DeviceRecord device;
    std::string address;
    bool raw;
    uint32_t offset;
    std::vector<uint8_t> bytes;  // from offset, for the value 34 12 (2 words)
};

TEST_F(Serial, NumberGoesIntoTheImageByFamilyAndSwitchingOffPutsTheBytesBack) {
    // Value 34 12 placed by family. Midrange RETLW words are {value byte, 0x34} from offset 0x20,
    // and PIC18 words are {value byte, 0x0C}. Raw access writes just the value bytes. The 24-bit
    // cases start at 0x330, 32-bit boot flash at 0x1010, and program flash at 0x100.
    const PlacementCase cases[] = {
        {"midrange RETLW", Midrange(), "0010", false, 0x20, {0x34, 0x34, 0x12, 0x34}},
        {"PIC18 RETLW", Pic18(), "0028", false, 0x28, {0x34, 0x0C, 0x12, 0x0C}},
        {"PIC18 raw", Pic18(), "0028", true, 0x28, {0x34, 0x12}},
        {"24-bit RETLW", Pic24(), "0220", false, 0x330, {0x4A, 0x03, 0x05, 0x2A, 0x01, 0x05}},
        {"24-bit raw", Pic24(), "0220", true, 0x330, {0x34, 0x12}},
        {"32-bit boot flash", Pic32(), "1FC00010", true, 0x1010, {0x34, 0x12}},
        {"32-bit program flash", Pic32(), "1D000100", true, 0x100, {0x34, 0x12}},
    };
    for (const PlacementCase& c : cases) {
        kivtest::Use(c.device);
        ResetSerializationState();
        // Filling with 0xAA makes any write, and any byte the switch-off fails to restore,
        // visible.
        std::fill(Pm().begin(), Pm().end(), uint8_t{0xAA});
        const std::vector<uint8_t> original = Pm();
        // Created after the fill and destroyed at the end of each iteration, so each case's counts
        // start at zero.
        SerialHost host;
        ASSERT_EQ(Load(SerText(2, c.address, "2", "1234", c.raw ? "AccessMethod = 1\n" : "")), 0)
            << c.what << ": " << TakeLastErrorText();
        EXPECT_EQ(std::vector<uint8_t>(Pm().begin() + c.offset, Pm().begin() + c.offset + c.bytes.size()), c.bytes)
            << c.what;
        std::vector<uint8_t> expected = original;
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + c.offset);
        EXPECT_EQ(Pm(), expected) << c.what << ": nothing else changes";

        // Switching off must restore the original bytes, notify the host once, show one box and
        // clear the stored .ser name.
        DisableSerialization();
        EXPECT_EQ(Pm(), original) << c.what;
        EXPECT_FALSE(IsSerializationOn());
        EXPECT_EQ(host.disabled, 1) << c.what;
        EXPECT_EQ(host.boxes, std::vector<std::string>{"Serialization has been disabled"}) << c.what;
        EXPECT_STREQ(State().serFileName, "");
    }
}

TEST_F(Serial, AddressWhoseLastByteLeavesTheImageIsRefusedForEveryFamily) {
    // Each start puts the number's last byte outside its area: midrange 0x0FFF + 1 = 0x1000 words;
    // PIC18 four bytes from 0x7FFE pass 0x8000; the 24-bit second instruction is at 0x2000; boot
    // offset 0x2FF + 1 = 0x300. The configuration case reaches 0x2F0.
    const struct {
        const char* what;
        DeviceRecord device;
        std::string address;
    } cases[] = {
        {"midrange", Midrange(), "0FFF"},
        {"PIC18", Pic18(), "7FFE"},
        {"24-bit", Pic24(), "1FFE"},
        {"32-bit boot flash", Pic32(), "1FC002FF"},
        // The image holds the auxiliary part right after the main part: a
        // number at the main part's last word must not run on into it.
        {"24-bit main part's end", Pic24WithAuxiliary(), "1FFE"},
        // The configuration words end the boot region; they are programmed
        // from the configuration, not from the number.
        {"32-bit boot flash's configuration words", Pic32WithConfigAtBootEnd(), "1FC002EF"},
    };
    for (const auto& c : cases) {
        kivtest::Use(c.device);
        ResetSerializationState();
        const std::vector<uint8_t> before = Pm();
        EXPECT_EQ(Load(SerText(2, c.address, "2", "1234")), 1) << c.what;
        TakeLastErrorText();
        EXPECT_EQ(Pm(), before) << c.what;
        EXPECT_FALSE(IsSerializationOn()) << c.what;
    }
}

// ---- the ".num" user file ----

TEST_F(Serial, UserFileLinesAreUsedUpInPlaceAndItsEndSwitchesSerializationOff) {
    kivtest::Use(Midrange());
    SerialHost host;
    // The second line starts with ';', marking it used, so it is skipped.
    std::ofstream(dir_ / "serials.num") << "1234\n;5678\n9ABC\n";
    // The size is kept to show a used line is marked in place, not removed.
    const auto length = fs::file_size(dir_ / "serials.num");
    // The blank byte at 0x20 is kept to check that switching off puts it back.
    const uint8_t blank = Pm()[0x20];
    ASSERT_EQ(Load(SerText(3, "0010", "2", "0", "UserFile = serials.num\n")), 0) << TakeLastErrorText();
    EXPECT_EQ(FormatSerialHex(SerialSettings().value, 2), "1234");
    EXPECT_EQ(Pm()[0x20], 0x34);

    // Using the number turns the 1234 line's first digit into ';', skips the used 5678 line, takes
    // 9ABC and rewrites CurrentValue in the .ser file.
    ASSERT_EQ(AdvanceSerialNumber(true), 0) << TakeLastErrorText();
    EXPECT_EQ(ReadAll(dir_ / "serials.num"), ";234\n;5678\n9ABC\n");
    EXPECT_EQ(fs::file_size(dir_ / "serials.num"), length);
    EXPECT_EQ(FormatSerialHex(SerialSettings().value, 2), "9ABC");
    EXPECT_EQ(Pm()[0x20], 0xBC);
    EXPECT_NE(ReadAll(dir_ / "s.ser").find("CurrentValue = 9ABC (Hex)"), std::string::npos);

    // With no line left, the call returns 1, switches serialization off, and restores the image.
    EXPECT_EQ(AdvanceSerialNumber(true), 1);
    EXPECT_FALSE(IsSerializationOn());
    EXPECT_EQ(host.disabled, 1);
    EXPECT_EQ(std::string(TakeLastErrorText()), "File \"serials.num\" is empty");
    EXPECT_EQ(State().lastResult, 6);
    EXPECT_EQ(Pm()[0x20], blank) << "the image bytes are back";
}

TEST_F(Serial, StandaloneTableTakesAtMostTenThousandRecordsOfTheGivenLength) {
    kivtest::Use(Midrange());
    // The user file is named directly in the settings; no .ser file is read.
    std::snprintf(Serialization().userFile, sizeof Serialization().userFile, "table.num");
    std::string error;
    std::vector<uint8_t> table;
    {
        std::ofstream out(dir_ / "table.num");
        out << "; a comment\n";
        // A comment line, then 10001 records of the form "00d1"; only the first 10000 may be
        // taken.
        for (int i = 0; i < 10001; ++i) out << "00" << (i % 10) << "1\n";
    }
    EXPECT_EQ(ReadSerialNumberFile(2, &error, &table), 10000);
    EXPECT_EQ(error, "Total quantity of S/N should not exceed 10000");
    // Two bytes per record, little-endian: "0001" gives table[0] = 0x01.
    EXPECT_EQ(table.size(), 20000u);
    EXPECT_EQ(table[0], 0x01);

    // Record length 2 means four digits, so the three-digit second record is refused and the
    // result is 1.
    std::ofstream(dir_ / "table.num") << "0011\n123\n";
    EXPECT_EQ(ReadSerialNumberFile(2, &error, &table), 1);
    EXPECT_EQ(error, "S/N in record No. 2 should contain 4 characters");
    // A length of 9 bytes is out of range, and no record is read.
    EXPECT_EQ(ReadSerialNumberFile(9, &error, &table), 0);
    EXPECT_EQ(error, "Record length is out of range");
    // Only a used line and a blank line: nothing to take.
    std::ofstream(dir_ / "table.num") << ";used\n\n";
    EXPECT_EQ(ReadSerialNumberFile(1, &error, &table), 0);
    EXPECT_EQ(error, "File does not contain valid records");
}


// ---- the end of the numbers, and numbers that do not fit ----

std::string SequentialSer(int bytes, const std::string& first, const std::string& step) {
    return "SerializationScheme = 2\nStartAddress = 0010\nNumberOfWords = " + std::to_string(bytes) +
           "\nCurrentValue = " + first + "\nIncrementValue = " + step + "\n";
}

// The midrange RETLW image's number at word 0x10, as the file writes it.
std::string NumberInImage(const std::vector<uint8_t>& pm, int bytes) {
    // Midrange RETLW layout: value byte i is the low byte of word 0x10 + i, at image offset 0x20 +
    // 2i.
    uint8_t value[8] = {};
    for (int i = 0; i < bytes; ++i) value[i] = pm[0x20 + 2 * static_cast<size_t>(i)];
    return FormatSerialHex(value, bytes);
}

std::string CurrentValueLine(const std::string& ser) {
    const size_t at = ser.find("CurrentValue = ");
    // The digits after "CurrentValue = ", up to the space before " (Hex)".
    return at == std::string::npos ? "" : ser.substr(at + 15, ser.find(' ', at + 15) - at - 15);
}

// Every sequential number up to the largest the bytes hold is given once;
// then the file holds the one past it (a 1 before the bytes that wrapped),
// which the next run refuses before anything is taken, and every reader of
// the file too.
TEST_F(Serial, SequentialNumbersUpToTheLargestAreEachGivenOnceThenRefused) {
    struct Case {
        int bytes;
        const char* first;
        const char* step;
        std::vector<std::string> given;
        const char* past;        // what the file holds after the last
        const char* readReason;  // why a reader refuses it
    };
    // For example, 1 byte from E9 in steps of 8 gives E9, F1 and F9; then F9 + 8 = 0x101 is
    // written, one digit wider than a byte's.
    const Case cases[] = {
        {1, "FD", "1", {"FD", "FE", "FF"}, "100",
         "more than the 2 digits of a serial number of NumberOfWords 1, past FF, the largest: the numbers are used up"},
        {1, "E9", "8", {"E9", "F1", "F9"}, "101",
         "more than the 2 digits of a serial number of NumberOfWords 1, past FF, the largest: the numbers are used up"},
        {2, "FFFD", "1", {"FFFD", "FFFE", "FFFF"}, "10000",
         "more than the 4 digits of a serial number of NumberOfWords 2, past FFFF, the largest: the numbers are used "
         "up"},
        {2, "FFE8", "8", {"FFE8", "FFF0", "FFF8"}, "10000",
         "more than the 4 digits of a serial number of NumberOfWords 2, past FFFF, the largest: the numbers are used "
         "up"},
        {2, "FFFF", "1", {"FFFF"}, "10000",
         "more than the 4 digits of a serial number of NumberOfWords 2, past FFFF, the largest: the numbers are used "
         "up"},
        {8, "FFFFFFFFFFFFFFFE", "1", {"FFFFFFFFFFFFFFFE", "FFFFFFFFFFFFFFFF"}, "10000000000000000",
         "more than the 16 digits (8 bytes) a serial number has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " step " + c.step);
        kivtest::Use(Midrange());
        ResetSerializationState();
        ASSERT_EQ(Load(SequentialSer(c.bytes, c.first, c.step)), 0) << TakeLastErrorText();
        for (const std::string& number : c.given) {
            // Each pass reserves one number for a run and checks it in the image. UseRunSerials
            // then advances the number and rewrites the file.
            ASSERT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
            ASSERT_EQ(Serialization().run.given.size(), 1u);
            EXPECT_EQ(SerialNumberText(Serialization().run.given[0]), number);
            EXPECT_EQ(NumberInImage(Pm(), c.bytes), number) << "the part's number in the image";
            EXPECT_EQ(UseRunSerials(), SerialAdvance::Advanced);
        }
        const std::string left = ReadAll(dir_ / "s.ser");
        EXPECT_EQ(CurrentValueLine(left), c.past);
        char shown[24];
        CurrentSerialNumberText(shown, sizeof shown);
        EXPECT_STREQ(shown, c.past);
        // After the last number is used, the image still holds that part's number, not the one
        // past it.
        EXPECT_EQ(NumberInImage(Pm(), c.bytes), c.given.back()) << "the image keeps the last part's number";

        State().lastResult = 0;
        // A further reservation is refused before any number is taken or the file is touched.
        EXPECT_EQ(ReserveRunSerials(), 6);
        EXPECT_EQ(State().lastResult, 6);
        // The message is built from the value past the end and 2 × bytes F digits: two bytes give
        // "past FFFF".
        EXPECT_EQ(std::string(TakeLastErrorText()),
                  std::string("Invalid Serialization File:\ns.ser, CurrentValue ") + c.past + ": past " +
                      std::string(static_cast<size_t>(2 * c.bytes), 'F') + ", the largest of NumberOfWords " +
                      std::to_string(c.bytes) + ": the numbers are used up");
        EXPECT_FALSE(Serialization().run.active) << "no number taken";
        EXPECT_EQ(ReadAll(dir_ / "s.ser"), left) << "the file is as the last run left it";

        EXPECT_EQ(ReadSerFile("s.ser"), 1);
        EXPECT_EQ(std::string(TakeLastErrorText()), "Invalid Serialization File:\ns.ser, line 6: CurrentValue " +
                                                        std::string(c.past) + ": " + c.readReason);
        EXPECT_EQ(ReadAll(dir_ / "s.ser"), left);
    }
}

// A gang's channels take their numbers in one go: when the numbers that
// fit are fewer than the channels, none is taken.
TEST_F(Serial, GangChannelsTakeTheLastNumbersOnlyWhenEachGetsOne) {
    kivtest::Use(Midrange());
    // Programmer type 2 with one gang box of map 0x7 gives three channels, as the message below
    // counts them.
    LiveSettings().ProgrammerType = 2;
    LiveSettings().NumberOfGangBoxes = 1;
    LiveSettings().GangMapBox[0] = 0x7;
    ASSERT_EQ(Load(SequentialSer(2, "FFFE", "1")), 0) << TakeLastErrorText();
    const std::string before = ReadAll(dir_ / "s.ser");
    // From FFFE only FFFE and FFFF remain, two numbers for three channels, so none is taken and
    // the file is unchanged.
    EXPECT_EQ(ReserveRunSerials(), 6);
    EXPECT_EQ(std::string(TakeLastErrorText()),
              "Invalid Serialization File:\ns.ser, CurrentValue FFFE: the numbers up to FFFF give 2 of the 3 channels "
              "one");
    EXPECT_EQ(ReadAll(dir_ / "s.ser"), before);

    ResetSerializationState();
    ASSERT_EQ(Load(SequentialSer(2, "FFFD", "1")), 0) << TakeLastErrorText();
    // From FFFD exactly three remain, one per channel, and the file then holds 10000.
    ASSERT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
    std::vector<std::string> given;
    for (const SerializationSettings& g : Serialization().run.given) given.push_back(SerialNumberText(g));
    EXPECT_EQ(given, (std::vector<std::string>{"FFFD", "FFFE", "FFFF"}));
    EXPECT_EQ(CurrentValueLine(ReadAll(dir_ / "s.ser")), "10000");
}

// A ".ser" key without its value is refused with its line; "UserFile ="
// is what the writer puts for a scheme without a user file.
TEST_F(Serial, SerFileKeyWithoutAValueIsRefusedWithItsLine) {
    // A blank value after '=' and a key without '=' both count as having no value; an empty
    // UserFile is refused only for scheme 3, which reads numbers from that file.
    const struct {
        const char* what;
        std::string text;
        const char* reason;  // empty when taken
    } cases[] = {
        {"CurrentValue", "SerializationScheme = 2\nStartAddress = 10\nNumberOfWords = 2\nCurrentValue =\n"
                         "IncrementValue = 1\n",
         "Invalid Serialization File:\ns.ser, line 4: CurrentValue: no value"},
        {"IncrementValue with blanks after", "SerializationScheme = 2\nStartAddress = 10\nNumberOfWords = 2\n"
                                             "CurrentValue = 5\nIncrementValue =   \n",
         "Invalid Serialization File:\ns.ser, line 5: IncrementValue: no value"},
        {"SerializationScheme without an equals sign", "SerializationScheme\nStartAddress = 10\nNumberOfWords = 2\n"
                                                      "CurrentValue = 5\nIncrementValue = 1\n",
         "Invalid Serialization File:\ns.ser, line 1: SerializationScheme: no value"},
        {"UserFile of a sequential file", SerText(2, "0010", "2", "5", "UserFile =\n"), ""},
        {"UserFile of a user-file scheme", SerText(3, "0010", "2", "5", "UserFile = \n"),
         "Invalid Serialization File:\ns.ser, line 6: UserFile: no name (scheme 3 takes its numbers from a user "
         "file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::Use(Midrange());
        ResetSerializationState();
        State().lastResult = 0;
        const int result = Load(c.text);
        const std::string text = TakeLastErrorText();
        if (c.reason[0] == '\0') {
            EXPECT_EQ(result, 0) << text;
            // A taken file has nothing further to check.
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(State().lastResult, 6);
        EXPECT_EQ(text, c.reason);
        EXPECT_FALSE(IsSerializationOn());
    }
}

// Editors may save a text with a UTF-8 byte-order mark at its start: the
// ".ser" and ".num" files are read as without it, and a used line is
// marked after it.
TEST_F(Serial, SerAndNumFilesSavedWithAByteOrderMarkAreRead) {
    // The three bytes of the UTF-8 byte-order mark.
    const std::string bom = "\xEF\xBB\xBF";
    kivtest::Use(Pic18());
    ASSERT_EQ(Load(bom + SequentialSer(2, "12FE", "1")), 0) << TakeLastErrorText();
    EXPECT_EQ(SerialNumberText(SerialSettings()), "12FE");

    ResetSerializationState();
    std::ofstream(dir_ / "u.num") << bom << "0123456789ABCDEF\n1111\n";
    ASSERT_EQ(Load(bom + SerText(3, "0028", "8", "0", "UserFile = u.num\n")), 0) << TakeLastErrorText();
    EXPECT_EQ(FormatSerialHex(SerialSettings().value, 8), "0123456789ABCDEF") << "all sixteen digits";
    ASSERT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
    // The used line's first digit becomes ';' after the mark, which stays in place.
    EXPECT_EQ(ReadAll(dir_ / "u.num"), bom + ";123456789ABCDEF\n1111\n");
    EXPECT_EQ(UseRunSerials(), SerialAdvance::Advanced);
    // Using the number takes the next line, 1111.
    EXPECT_EQ(FormatSerialHex(SerialSettings().value, 2), "1111");

    std::ofstream(dir_ / "u.num") << bom << "0011\n0022\n";
    std::string error;
    std::vector<uint8_t> table;
    EXPECT_EQ(ReadSerialNumberFile(2, &error, &table), 2) << error;
    // Each two-byte record is stored little-endian.
    EXPECT_EQ(table, (std::vector<uint8_t>{0x11, 0x00, 0x22, 0x00}));
}

// The part's name appears in the refusal text checked below.
DeviceRecord Hcs301() {
    DeviceRecord d = Encoder();
    std::snprintf(d.Name, sizeof d.Name, "HCS301");
    return d;
}

// An encoder's serial number is 28 bits, or 32 with ExtendedSerialNumber:
// a number wider than that is refused before it is taken, never cut to the
// field (it would be another part's number, and its key). A sequential
// file crossing the field's top gives its last number and then stops.
TEST_F(Serial, EncoderSerialNumberWiderThanItsFieldIsRefusedNeverCut) {
    kivtest::Use(Hcs301(), 1081);
    LiveSettings().Device = 1081;
    LiveSettings().FixedSeed = 1;
    LiveSettings().ExtendedSerialNumber = 0;
    SelectEncoderLayout();
    auto word = [&](int w) { return static_cast<uint16_t>(Pm()[2 * w] | Pm()[2 * w + 1] << 8); };
    // 0FFFFFFE at words 6 and 7 puts its high half, 0x0FFF, in word 7.
    ASSERT_EQ(Load(SerText(2, "0006", "2", "0FFFFFFE")), 0) << TakeLastErrorText();
    for (const char* number : {"0FFFFFFE", "0FFFFFFF"}) {
        ASSERT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
        EXPECT_EQ(SerialNumberText(Serialization().run.given[0]), number);
        EXPECT_EQ(word(7), 0x0FFF);
        EXPECT_EQ(UseRunSerials(), SerialAdvance::Advanced);
    }
    const std::string left = ReadAll(dir_ / "s.ser");
    // After 0FFFFFFF the file holds 10000000, which needs a 29th bit.
    EXPECT_EQ(CurrentValueLine(left), "10000000");
    State().lastResult = 0;
    EXPECT_EQ(ReserveRunSerials(), 6);
    EXPECT_EQ(State().lastResult, 6);
    EXPECT_EQ(std::string(TakeLastErrorText()),
              "Invalid Serialization File:\ns.ser, CurrentValue 10000000: more than the 28 bits of the HCS301's serial "
              "number (ExtendedSerialNumber = 0)");
    EXPECT_FALSE(Serialization().run.active);
    EXPECT_EQ(ReadAll(dir_ / "s.ser"), left);

    // All 32 bits with the extended number, up to the last of them.
    LiveSettings().ExtendedSerialNumber = 1;
    PlaceSerialInImage(false);  // as a run does first, with the settings in force
    ASSERT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
    EXPECT_EQ(SerialNumberText(Serialization().run.given[0]), "10000000");
    // With 32 bits, 10000000 is taken, and its high half 0x1000 goes into word 7.
    EXPECT_EQ(word(7), 0x1000);
    EXPECT_EQ(UseRunSerials(), SerialAdvance::Advanced);
    ResetSerializationState();
    // FFFFFFFF is the last 32-bit number; after it the file holds 100000000, and the next
    // reservation is refused.
    ASSERT_EQ(Load(SerText(2, "0006", "2", "FFFFFFFF")), 0) << TakeLastErrorText();
    ASSERT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
    EXPECT_EQ(UseRunSerials(), SerialAdvance::Advanced);
    EXPECT_EQ(CurrentValueLine(ReadAll(dir_ / "s.ser")), "100000000");
    EXPECT_EQ(ReserveRunSerials(), 6);
    TakeLastErrorText();

    // A user file's number is held to the same field; the file keeps its lines.
    LiveSettings().ExtendedSerialNumber = 0;
    ResetSerializationState();
    // The first line, 10000000, is wider than 28 bits: the reservation is refused, no line is
    // marked used, and serialization stays on.
    std::ofstream(dir_ / "u.num") << "10000000\n0FFFFFFF\n";
    ASSERT_EQ(Load(SerText(3, "0006", "2", "0", "UserFile = u.num\n")), 0) << TakeLastErrorText();
    EXPECT_EQ(ReserveRunSerials(), 6);
    EXPECT_EQ(std::string(TakeLastErrorText()),
              "Invalid serial number:\nu.num: serial number 10000000: more than the 28 bits of the HCS301's serial "
              "number (ExtendedSerialNumber = 0)");
    EXPECT_EQ(ReadAll(dir_ / "u.num"), "10000000\n0FFFFFFF\n");
    EXPECT_TRUE(IsSerializationOn());
}

// The random scheme draws an encoder's number inside its field.
TEST_F(Serial, RandomEncoderNumbersAreDrawnInsideTheField) {
    kivtest::Use(Hcs301(), 1081);
    SerialSettings() = {};
    SerialSettings().numberOfWords = 2;
    SeedSerialRandom(99);
    // EncoderSerialRefusal returns an empty text for a number that fits the field. value[3] is
    // bits 24..31, so a value of 0x10 or more means one of bits 28..31 is set.
    for (const uint32_t extended : {0u, 1u}) {
        LiveSettings().ExtendedSerialNumber = extended;
        bool wide = false;
        for (int draw = 0; draw < 200; ++draw) {
            NextSerialRandom();
            EXPECT_EQ(EncoderSerialRefusal(SerialSettings()), "");
            wide = wide || SerialSettings().value[3] >= 0x10;
        }
        EXPECT_EQ(wide, extended == 1) << "the top four bits are drawn only with the extended number";
    }
}

// A random test source: each call hands out the next bytes of one stream.
uint8_t g_nextSecret = 0;
size_t g_secretCalls = 0;
// Byte n of the stream is 0xF1 + 0x11 × n, wrapped to a byte: F1, 02, 13, 24 and so on. The
// counter is a uint8_t, so it wraps too.
int CountingSource(uint8_t* out, size_t length) {
    ++g_secretCalls;
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(0xF1 + 0x11 * g_nextSecret++);
    return 0;
}
// Every call fails with ENOSYS and writes nothing.
int FailingSource(uint8_t*, size_t) { return ENOSYS; }

// A seed that is not fixed comes from the system's random source (here one
// the test puts in its place), only the bits the part holds (an HCS362:
// 60 bits in words 8-10 and word 11's low twelve bits); when the source
// fails, no number is taken and the run is refused with the cause.
TEST_F(Serial, EncoderSeedsComeFromTheSecretRandomSourceAndItsFailureStopsTheRun) {
    kivtest::Use(Encoder(), 230);
    LiveSettings().Device = 230;
    LiveSettings().FixedSeed = 0;
    SelectEncoderLayout();
    std::fill(Pm().begin(), Pm().end(), uint8_t{0});
    g_nextSecret = 0;
    g_secretCalls = 0;
    ScopedSecretRandomSource source(CountingSource);
    ASSERT_EQ(Load(SerText(2, "000E", "2", "12345")), 0) << TakeLastErrorText();
    // The whole seed is drawn in one call per placement.
    ASSERT_EQ(g_secretCalls, 1u);
    const uint8_t* block = Device().encoderData;
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8),
              (std::vector<uint8_t>{0xF1, 0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68 & 0x0F}));
    auto word = [&](int w) { return static_cast<uint16_t>(Pm()[2 * w] | Pm()[2 * w + 1] << 8); };
    // Seed words are little-endian pairs of block bytes: bytes 0 and 1 give 0x02F1, and so on up
    // to word 11's 0x0857.
    EXPECT_EQ(word(8), 0x02F1);
    EXPECT_EQ(word(9), 0x2413);
    EXPECT_EQ(word(10), 0x4635);
    EXPECT_EQ(word(11), 0x0857);
    // Each placing draws afresh: the next part's seed is its own.
    PlaceSerialInImage(true);
    // The next draw continues the stream: 0xF1 + 0x11 × 8 = 0x179, kept as 0x79.
    EXPECT_EQ(block[0], 0x79);

    const std::string ser = ReadAll(dir_ / "s.ser");
    {
        ScopedSecretRandomSource broken(FailingSource);
        PlaceSerialInImage(true);
        // After a failed draw, block bytes 0..15 are cleared, seed and number alike.
        EXPECT_EQ(std::vector<uint8_t>(block, block + 16), std::vector<uint8_t>(16, 0)) << "no seed left in the block";
        State().lastResult = 0;
        // The reservation is refused with 13 and the failure's text; no run starts and the .ser
        // file is untouched.
        EXPECT_EQ(ReserveRunSerials(), 13);
        EXPECT_EQ(State().lastResult, 13);
        EXPECT_EQ(std::string(TakeLastErrorText()),
                  "The system's random source failed:\ngetrandom: " + std::string(std::strerror(ENOSYS)));
        EXPECT_FALSE(Serialization().run.active);
        EXPECT_EQ(ReadAll(dir_ / "s.ser"), ser);
    }
    // Once the failing source's scope ends, the counting source is back, and a fresh placement
    // makes the run possible again.
    PlaceSerialInImage(true);
    EXPECT_EQ(ReserveRunSerials(), 0) << TakeLastErrorText();
}

// Two processes that start from one state (a host that forks, two lines
// started in the same millisecond) draw seeds of their own from the
// system's source.
TEST_F(Serial, ProcessesStartedFromOneStateDrawSeedsOfTheirOwn) {
    kivtest::Use(Encoder(), 1081);
    LiveSettings().Device = 1081;
    LiveSettings().FixedSeed = 0;
    SelectEncoderLayout();
    ASSERT_EQ(Load(SerText(2, "0006", "2", "12345")), 0) << TakeLastErrorText();
    std::vector<std::vector<uint8_t>> seeds;
    // Both children fork from the same parent state; each places the number, drawing a seed, and
    // sends its eight block bytes back through a pipe.
    for (int child = 0; child < 2; ++child) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            PlaceSerialInImage(true);
            const ssize_t written = write(fds[1], Device().encoderData, 8);
            // _exit ends the child without running the exit handlers and static destructors it
            // inherited, and its status reports whether all eight bytes were written.
            _exit(written == 8 ? 0 : 1);
        }
        close(fds[1]);
        std::vector<uint8_t> seed(8);
        ssize_t got = 0;
        // Reads until eight bytes arrive or the pipe ends, adding up short reads.
        for (ssize_t n = 0; got < 8 && (n = read(fds[0], seed.data() + got, 8 - static_cast<size_t>(got))) > 0;)
            got += n;
        close(fds[0]);
        int status = 0;
        // The child is reaped, and its status must show a clean exit before its bytes are used.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(got, 8);
        seeds.push_back(seed);
    }
    EXPECT_NE(seeds[0], seeds[1]);
    // Each child's seed must also differ from the one the parent drew when the file was loaded.
    EXPECT_NE(seeds[0], std::vector<uint8_t>(Device().encoderData, Device().encoderData + 8));
}

}  // namespace
}  // namespace kiv
