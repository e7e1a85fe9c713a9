// The Intel HEX writers: the compact and the wide form, a write-then-read
// round trip per family, and failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "device/database_parser.h"
#include "device/device_menu.h"
#include "device/fuse_set.h"
#include "fifo_reader.h"
#include "hex_test_support.h"
#include "notice_capture.h"
#include "kiv_api.h"
#include "platform/file_util.h"

namespace kiv {
namespace {

using namespace hextest;

// Takes the low byte of each generator output; the fixed seeds the tests pass make every run fill
// the images with the same bytes.
void FillRandom(std::vector<uint8_t>& buffer, std::mt19937& random) {
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
}

// One family per instance: name becomes the test-name suffix and the prefix of its temporary
// files, and device fills in the DeviceRecord that UseDevice installs.
struct FamilyCase {
    const char* name;
    void (*device)(DeviceRecord&);
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class HexRoundTrip : public testing::TestWithParam<FamilyCase> {};

// Whatever the writer puts in the file, the reader takes back: PM, DM and ID
// whole; the configuration words as far as the file carries them, which the
// second write shows by being the same file.
TEST_P(HexRoundTrip, ReadsBackWhatWasWritten) {
    UseDevice(GetParam().device);
    std::mt19937 random(1234);
    FillRandom(Images().pm, random);
    FillRandom(Images().dm, random);
    FillRandom(Images().id, random);
    // Each word gets a distinct value, 0x1111 for word 0, 0x2222 for word 1 and so on, so a word
    // read back into the wrong slot shows up.
    for (int i = 0; i < kConfigWordTotal; ++i) ConfigWords()[i] = static_cast<uint16_t>(0x1111 * (i + 1));
    const ImageBuffers written = Images();

    const std::string first = TempPath(std::string(GetParam().name) + "_1.hex");
    ASSERT_EQ(WriteHexFile(first.c_str()), 0) << PeekLastErrorText();
    EXPECT_STREQ(State().hexFileName, first.c_str());
    EXPECT_TRUE(Device().cmdsEnable & kCmdHexFile);

    // The device is set up again before reading, so the images are checked against what the read
    // produces, not against what the write left behind.
    UseDevice(GetParam().device);
    ASSERT_EQ(ReadHexFile(first.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm, written.pm);
    EXPECT_EQ(Images().dm, written.dm);
    EXPECT_EQ(Images().id, written.id);

    const std::string second = TempPath(std::string(GetParam().name) + "_2.hex");
    ASSERT_EQ(WriteHexFile(second.c_str()), 0);
    // Configuration words are not compared one by one here; writing again from what was read and
    // getting the same text shows they survived as far as the file carries them.
    EXPECT_EQ(ReadText(first), ReadText(second));
}

// The last argument names each instance after its FamilyCase, so a failure reads as, for example,
// HexRoundTrip/ReadsBackWhatWasWritten/pic18.
INSTANTIATE_TEST_SUITE_P(
    Families, HexRoundTrip,
    testing::Values(FamilyCase{"baseline", Baseline}, FamilyCase{"midrange", Midrange},
                    FamilyCase{"enhanced_midrange", EnhancedMidrange}, FamilyCase{"pic18", Pic18},
                    FamilyCase{"pic18j", Pic18J}, FamilyCase{"dspic30", Dspic30},
                    FamilyCase{"pic24_aux", Pic24Aux}, FamilyCase{"pic24_kind9", Pic24Kind9},
                    FamilyCase{"pic32", Pic32}, FamilyCase{"i2c_eeprom", I2cEeprom},
                    FamilyCase{"serial_flash", SerialFlash}, FamilyCase{"encoder", Encoder}),
    [](const testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

TEST(HexRoundTrip, KeepsEveryConfigurationWordTheFileCarries) {
    struct Case {
        void (*device)(DeviceRecord&);
        // words is how many configuration words the family's file carries, and mask is the bits of
        // each it keeps; the 0x00FF families keep only the low byte.
        int words;
        uint16_t mask;
    };
    for (const Case& c : {Case{Midrange, 1, 0xFFFF}, Case{EnhancedMidrange, 2, 0xFFFF}, Case{Pic18, 14, 0x00FF},
                          Case{Pic18J, 8, 0xFFFF}, Case{Dspic30, 7, 0xFFFF}, Case{Pic24Aux, 8, 0x00FF},
                          Case{Pic24Kind9, 4, 0x00FF}, Case{Pic32, 8, 0xFFFF}}) {
        UseDevice(c.device);
        // Distinct words with both bytes non-zero: word 0 is 0x1357 and word 1 is 0x2278, so under
        // mask 0x00FF word 1 must read back as 0x78.
        for (int i = 0; i < kConfigWordTotal; ++i) ConfigWords()[i] = static_cast<uint16_t>(0x1357 + 0x0F21 * i);
        uint16_t expected[kConfigWordTotal];
        std::memcpy(expected, ConfigWords(), sizeof expected);
        const std::string path = TempPath("config.hex");
        ASSERT_EQ(WriteHexFile(path.c_str()), 0);
        // Zeroed before reading, so every word compared was set by the read, and the word after
        // the carried ones must still be 0.
        for (int i = 0; i < kConfigWordTotal; ++i) ConfigWords()[i] = 0;
        ASSERT_EQ(ReadHexFile(path.c_str()), 0);
        for (int i = 0; i < c.words; ++i)
            EXPECT_EQ(ConfigWords()[i], expected[i] & c.mask) << CurrentDevice().Name << " word " << i;
        // The word after the last one the file carries stays as it was
        // (a device with all 14 has none after).
        if (c.words < kConfigWordTotal) {
            EXPECT_EQ(ConfigWords()[c.words], 0) << CurrentDevice().Name;
        }
    }
}

// A part that keeps its configuration words in its last program words: the
// file gives each of those addresses once (the configuration window's), and
// reading it back gives the words and the rest of program memory.
TEST(HexWriter, ConfigurationKeptInProgramMemoryIsWrittenOnce) {
    UseDevice(Pic24FlashConfig);
    std::mt19937 random(99);
    FillRandom(Images().pm, random);
    ConfigWords()[0] = 0xF9FF;
    ConfigWords()[1] = 0x3F7F;
    const std::vector<uint8_t> pm = Images().pm;
    const std::string path = TempPath("flash_config.hex");
    ASSERT_EQ(WriteHexFile(path.c_str()), 0);

    // Counts, for each byte address, how many data records cover it; an address written twice
    // reaches a count of 2.
    std::map<uint32_t, int> seen;
    uint32_t upper = 0;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GE(line.size(), 11u) << line;
        // Parses the fixed Intel HEX header, all hex digits: byte count at characters 1-2, load
        // address at 3-6, record type at 7-8, data from 9.
        const auto field = [&](size_t at, size_t n) { return static_cast<uint32_t>(std::stoul(line.substr(at, n), nullptr, 16)); };
        const uint32_t count = field(1, 2), address = field(3, 4), type = field(7, 2);
        // A type 04 record gives the upper 16 bits for the data records after it;
        // ":020000040001F9" makes upper 0x10000. Other types add no addresses.
        if (type == 4) upper = field(9, 4) << 16;
        if (type != 0) continue;
        for (uint32_t i = 0; i < count; ++i) ++seen[upper + address + i];
    }
    for (const auto& [address, times] : seen) EXPECT_EQ(times, 1) << std::hex << "0x" << address;
    // The configuration words at word addresses 0x7FC and 0x7FA lie at byte addresses 0xFF8 and
    // 0xFF4, and each must appear exactly once.
    EXPECT_EQ(seen.count(0x7FC * 2), 1u);
    EXPECT_EQ(seen.count(0x7FA * 2), 1u);

    UseDevice(Pic24FlashConfig);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(ConfigWords()[0], 0xF9FF);
    EXPECT_EQ(ConfigWords()[1], 0x3F7F);
    // 0x7FC / 2 = 1022 words below the configuration words, at three image bytes each, so 3066
    // bytes must match the random fill.
    const size_t words = 0x7FC / 2 * 3;
    EXPECT_TRUE(std::equal(pm.begin(), pm.begin() + static_cast<long>(words), Images().pm.begin()))
        << "program memory below the words";
}

// Every device of the menu as the built-in database gives it: the windows
// a written file is made of share no address, so the file gives each
// address once (a reader takes an address given twice as redundant at best,
// as contradictory at worst).
TEST(HexWriter, TheWindowsOfEveryMenuDeviceShareNoAddress) {
    RegisterBuiltinDatabase();
    DeviceMenuEntry entry{};
    int devices = 0;
    for (int32_t i = 0; GetMenuItem(i, &entry); ++i) {
        // The menu also holds entries that are not devices; only device entries are delivered.
        if (entry.kind != kMenuDevice) continue;
        DeviceRecord d{};
        ASSERT_EQ(DeliverDeviceByNumber(entry.id, &d), 0) << entry.name;
        // Only the address windows are checked, so the fuse set in the delivered record is
        // released at once.
        FreeFuseSet(d.FuseSet);
        ++devices;
        std::vector<HexWindow> windows = HexWindowsOf(d, HexMapUse::Write);
        // Once the windows are sorted by file start, each one only needs checking against the one
        // just before it.
        std::sort(windows.begin(), windows.end(),
                  [](const HexWindow& a, const HexWindow& b) { return a.fileStart < b.fileStart; });
        for (size_t k = 1; k < windows.size(); ++k) {
            // Computed in 64 bits so that start plus length cannot wrap around and hide an
            // overlap.
            const uint64_t previousEnd = uint64_t{windows[k - 1].fileStart} + windows[k - 1].fileLength;
            EXPECT_GE(windows[k].fileStart, previousEnd)
                << entry.name << std::hex << ": a window at 0x" << windows[k].fileStart << " starts before 0x"
                << previousEnd << ", where the one before it ends";
        }
    }
    // Keeps the loop from passing trivially on a menu that delivered few or no devices.
    EXPECT_GT(devices, 1000);
}

// A tiny midrange device shows the whole compact form.
void TinyMidrange(DeviceRecord& d) {
    // In the compact form each word address doubles into a file byte address: ID at 0x2000 becomes
    // 0x4000, data memory at 0x2100 becomes 0x4200, and the one configuration word at 0x2007
    // becomes 0x400E.
    d.PmSize = 32;
    d.IdSize = 8, d.IdAbsAddr = 0x2000;
    d.DmSize = 8, d.DmAbsAddr = 0x2100;
    d.FuAbsAddr = 0x2007, d.FuQuan = 1;
}

TEST(HexWriter, WritesTheCompactFormOfAMidrangeDevice) {
    UseDevice(TinyMidrange, 0);
    for (size_t i = 0; i < 32; ++i) Images().pm[i] = static_cast<uint8_t>(i);
    Images().dm[0] = 0xAA;
    Images().id[0] = 0x01;
    ConfigWords()[0] = 0x3F39;
    ConfigWords()[1] = 0x1234;  // not written: FuQuan 1
    const std::string path = TempPath("tiny.hex");
    ASSERT_EQ(WriteHexFile(path.c_str()), 0);
    // Traced: the 32 PM bytes go out as two 16-byte records from 0. The 8 data-memory bytes take
    // two file bytes each, so that record holds 0x10. Then come the ID's 8 bytes at 0x4000. The
    // word 0x3F39 goes out low byte first at 0x400E; its checksum 0x38 is 0x100 minus the sum
    // 0x02+0x40+0x0E+0x39+0x3F = 0xC8.
    EXPECT_EQ(ReadText(path),
              ":10000000000102030405060708090A0B0C0D0E0F78\n"
              ":10001000101112131415161718191A1B1C1D1E1F68\n"
              ":10420000AA00000000000000000000000000000004\n"
              ":084000000100000000000000B7\n"
              ":02400E00393F38\n"
              ":00000001FF\n");
}

// Data memory far above 64 KB and ID locations below it: the ID records need
// the upper half set back to 0.
void HighDataMemory(DeviceRecord& d) {
    TinyMidrange(d);
    // 0x9000 doubles to byte address 0x12000, past 64 KB: upper half 0x0001 and record address
    // 0x2000.
    d.DmAbsAddr = 0x9000;
}

TEST(HexWriter, CompactFormSetsTheUpperHalfWheneverItChanges) {
    UseDevice(HighDataMemory, 0);
    Images().dm[1] = 0x5A;
    Images().id[1] = 0x77;
    const std::string path = TempPath("high_dm.hex");
    ASSERT_EQ(WriteHexFile(path.c_str()), 0);
    const std::string text = ReadText(path);
    // The data-memory record needs upper half 1 first, and the ID records after it need 0 again,
    // or they would land at 0x14000.
    const size_t up = text.find(":020000040001F9\n:10200000");
    const size_t down = text.find(":020000040000FA\n:08400000");
    ASSERT_NE(up, std::string::npos) << text;
    ASSERT_NE(down, std::string::npos) << text;
    EXPECT_LT(up, down);

    UseDevice(HighDataMemory, 0);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0);
    EXPECT_EQ(Images().dm[1], 0x5A);
    EXPECT_EQ(Images().id[1], 0x77);
}

TEST(HexWriter, ExtendedFormStartsEveryAreaWithAnExtendedAddressRecord) {
    UseDevice(Pic18, 0);
    const std::string path = TempPath("wide.hex");
    ASSERT_EQ(WriteHexFile(path.c_str()), 0);
    const std::string text = ReadText(path);
    // rfind at position 0 tests that the text starts with this: the wide form opens with an
    // upper-half record even for 0.
    EXPECT_EQ(text.rfind(":020000040000FA\n:10000000", 0), 0u);
    // Upper halves 0x00F0, 0x0020 and 0x0030 put data memory, ID and configuration at file
    // addresses 0xF00000, 0x200000 and 0x300000.
    EXPECT_NE(text.find(":0200000400F00A\n:10000000"), std::string::npos);  // DM
    EXPECT_NE(text.find(":020000040020DA\n:08000000"), std::string::npos);  // ID
    EXPECT_NE(text.find(":020000040030CA\n:0E000000"), std::string::npos);  // configuration
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
}

TEST(HexWriter, ExtendedFormWritesOneConfigurationWordPerRecordForSubKindNine) {
    UseDevice(Pic24Kind9, 0);
    ConfigWords()[2] = 0x00C3;
    const std::string path = TempPath("kind9.hex");
    ASSERT_EQ(WriteHexFile(path.c_str()), 0);
    // One word per record, four bytes long: the word's bytes 0xC3 and 0x00, then two zero bytes.
    EXPECT_NE(ReadText(path).find(":04580000C3000000"), std::string::npos) << ReadText(path);
}

TEST(HexWriter, RefusesAnEmptyName) {
    UseDevice(Midrange);
    // Empty and null names both fail with result 1, leaving result code 9 and this text.
    EXPECT_EQ(WriteHexFile(""), 1);
    EXPECT_EQ(LastResult(), 9);
    EXPECT_STREQ(PeekLastErrorText(), "Not valid file name");
    EXPECT_EQ(WriteHexFile(nullptr), 1);
}

TEST(HexWriter, AFailedWriteLeavesNoFileAndDoesNotMarkTheHexAsLoaded) {
    UseDevice(Midrange);
    std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", "previous.hex");
    const std::string path = TempPath("no_such_folder/out.hex");
    EXPECT_EQ(WriteHexFile(path.c_str()), 1);
    EXPECT_EQ(LastResult(), 9);
    EXPECT_EQ(PeekLastErrorText(), "Can't open file for writing:\n" + path);
    EXPECT_FALSE(Device().cmdsEnable & kCmdHexFile);
    EXPECT_STREQ(State().hexFileName, "previous.hex");
    EXPECT_FALSE(FileExists(path));
}

TEST(HexWriter, LeavesAReadOnlyFileAsItWas) {
    // Permission bits do not stop root, so the write would succeed and the test would prove
    // nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    UseDevice(Midrange);
    const std::string path = WriteText("read_only.hex", "old content\n");
    chmod(path.c_str(), 0444);
    EXPECT_EQ(WriteHexFile(path.c_str()), 1);
    EXPECT_EQ(PeekLastErrorText(), "Can't open file for writing:\n" + path);
    EXPECT_EQ(ReadText(path), "old content\n");
    // Restores write permission so the file can be removed or rewritten later.
    chmod(path.c_str(), 0644);
}

// Production lines name pipes and links with /F; none of them may be
// replaced by a file, and a device is never fed an image.
TEST(HexWriter, FollowsALinkWritesAPipeInPlaceAndRefusesADevice) {
    UseDevice(Midrange);
    Images().pm[0] = 0x42;
    // The same image written to a plain file gives the text that every other kind of path must
    // receive.
    const std::string expected = [] {
        const std::string plain = TempPath("plain_for_kinds.hex");
        EXPECT_EQ(WriteHexFile(plain.c_str()), 0);
        return ReadText(plain);
    }();
    // lstat reports a link itself, not what it points to, so a link replaced by a file would show
    // as S_IFREG.
    const auto kindOf = [](const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    };

    const std::string target = WriteText("kinds_target.hex", "old\n");
    const std::string link = TempPath("kinds_link.hex");
    std::remove(link.c_str());
    ASSERT_EQ(symlink("kinds_target.hex", link.c_str()), 0);
    EXPECT_EQ(WriteHexFile(link.c_str()), 0) << PeekLastErrorText();
    // The link stays a link, and its relative target, resolved beside it, holds the new text.
    EXPECT_EQ(kindOf(link), S_IFLNK);
    EXPECT_EQ(ReadText(target), expected);

    const std::string fifo = TempPath("kinds.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        kivtest::FifoReader reader(fifo);
        EXPECT_EQ(WriteHexFile(fifo.c_str()), 0) << PeekLastErrorText();
        EXPECT_EQ(reader.Finish(), expected);
    }
    EXPECT_EQ(kindOf(fifo), S_IFIFO);
    // With nobody reading it, the write ends at once and says why.
    EXPECT_EQ(WriteHexFile(fifo.c_str()), 1);
    // rfind at position 0 only tests that the error text starts with this message.
    EXPECT_EQ(std::string(PeekLastErrorText()).rfind("No process reads the named pipe:\n" + fifo, 0), 0u)
        << PeekLastErrorText();

    const std::string node = TempPath("kinds_null");
    std::remove(node.c_str());
    // Making a character device node usually needs privileges; where it is refused, the rest of
    // the test is skipped.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "no device node can be made in a test folder here";
    }
    // The refusal is checked in both modes: in quiet mode it also reaches the host as a notice,
    // and otherwise no notice is given.
    for (const uint8_t quiet : {0, 1}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        State().quietMode = quiet;
        std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", "previous.hex");
        // Installed as the host for this pass only; its destructor puts the previous host back.
        NoticeCapture host;
        EXPECT_EQ(WriteHexFile(node.c_str()), 1);
        EXPECT_EQ(LastResult(), 9);
        EXPECT_EQ(PeekLastErrorText(), "Can't write a device or other special file:\n" + node);
        EXPECT_STREQ(State().hexFileName, "previous.hex");
        EXPECT_EQ(kindOf(node), S_IFCHR);
        const std::vector<std::string> notices =
            quiet ? std::vector<std::string>{"Can't write a device or other special file: \"" + node + "\""}
                  : std::vector<std::string>{};
        EXPECT_EQ(host.notices, notices);
    }
    std::remove(node.c_str());
}

TEST(HexExports, CheckThePathAndReturnTheResultCodes) {
    UseDevice(Midrange);
    // Both exports refuse a null or empty path with 1, and the null load leaves "Bad parameter".
    EXPECT_EQ(KivLoadHexFile(nullptr), 1);
    EXPECT_STREQ(PeekLastErrorText(), "Bad parameter");
    EXPECT_EQ(KivLoadHexFile(""), 1);
    EXPECT_EQ(KivSaveHexFile(nullptr), 1);
    EXPECT_EQ(KivSaveHexFile(""), 1);

    const std::string bad = WriteText("export_bad.hex", Rec(0, 0, {1}));
    // The loader's failure comes back as 5 and the writer's as 9.
    EXPECT_EQ(KivLoadHexFile(bad.c_str()), 5);
    EXPECT_EQ(KivSaveHexFile(TempPath("missing_folder/x.hex").c_str()), 9);

    Images().pm[4] = 0x42;
    const std::string good = TempPath("export_good.hex");
    EXPECT_EQ(KivSaveHexFile(good.c_str()), 0);
    Images().pm[4] = 0;
    EXPECT_EQ(KivLoadHexFile(good.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[4], 0x42);
    EXPECT_STREQ(State().hexFileName, good.c_str());
}

}  // namespace
}  // namespace kiv
