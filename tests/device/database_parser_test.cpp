/*
 * Exercises the device database parser: TestDBFile reading a file that may be XOR-scrambled and
 * checking its "::" checksum trailer, LoadDatabase over texts given a correct or a deliberately
 * wrong trailer, the numbered error table, the fuse-set and device registries, DeliverDevice and
 * DeliverDeviceByNumber, the warning path and the error store. Most tests open a DatabaseScope,
 * which clears and captures the warnings and frees whatever was parsed when the test ends, so each
 * test starts from an empty database. WithTrailer appends the lexer's own sum, so a text fails
 * only for the reason its test names.
 */
#include "device/database_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database_test_util.h"
#include "device/database_error.h"
#include "device/fuse_set.h"
#include "ui/message_box.h"

namespace kiv {
namespace {

using testing::DatabaseScope;
using testing::StoredText;
using testing::Warnings;
using testing::WithTrailer;

// Reads in binary mode so a scrambled file's bytes arrive unchanged.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The AT45 serial-flash text, whose trailer reads ::32318 while its computed sum is 32346; several
// tests patch that trailer so the text passes.
std::string Piece20Path() { return std::string(KIV_TEST_DATA) + "/devdb/serial_flash_at45.txt"; }

// Writes the content to a fresh file from mkstemp, which rewrites the XXXXXX of the writable name
// array in place; the destructor removes the file, so cleanup happens even when expectations fail.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/kiv_devdb_XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            (void)!write(fd, content.data(), content.size());
            close(fd);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// ---- TestDBFile ----------------------------------------------------------

TEST(TestDBFile, ChecksPiece20AndReturnsTheComputedSum) {
    DatabaseScope scope;
    uint32_t checksum = 0;
    // Filled beforehand so the test can tell that TestDBFile cleared the text rather than left it.
    char text[kTestDbTextSize] = "untouched";
    EXPECT_EQ(TestDBFile(Piece20Path().c_str(), &checksum, text), 0);
    EXPECT_EQ(checksum, 32346u);
    // The stated 32318 mismatches: a success with an empty text, but the warning is shown.
    EXPECT_STREQ(text, "");
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0], "::32346");
    // Even though the mismatch is only a warning, the parsed database is not kept, and the stored
    // text is what the load left, not the warning.
    EXPECT_FALSE(IsDatabaseLoaded());
    EXPECT_EQ(StoredText(), "Device not found");
}

TEST(TestDBFile, UnscramblesAFileWhoseFirstByteIsNotABlank) {
    DatabaseScope scope;
    std::string plain = ReadFile(Piece20Path());
    // The plain text starts with a blank, so XORing every byte with any nonzero key gives a first
    // byte other than a blank, which makes the loader derive the key and unscramble; with 0x5A the
    // first byte becomes 0x7A.
    ASSERT_EQ(plain[0], ' ');
    for (uint8_t key : {0x5A, 0x01, 0xFF}) {
        std::string scrambled = plain;
        for (char& c : scrambled) c = static_cast<char>(c ^ key);
        TempFile file(scrambled);
        uint32_t checksum = 0;
        char text[kTestDbTextSize] = "untouched";
        // The key is streamed as an int so a failure prints its number rather than a raw byte.
        EXPECT_EQ(TestDBFile(file.path(), &checksum, text), 0) << int(key);
        EXPECT_EQ(checksum, 32346u) << int(key);
        EXPECT_STREQ(text, "");
    }
}

TEST(TestDBFile, ReturnsZeroWithTheRestingTextWhenTheTrailerMatches) {
    DatabaseScope scope;
    std::string plain = ReadFile(Piece20Path());
    // 7 is the length of "::32318"; writing the computed sum in its place makes the trailer match,
    // so the load succeeds without a warning.
    plain.replace(plain.find("::32318"), 7, "::32346");
    TempFile file(plain);
    uint32_t checksum = 0;
    char text[kTestDbTextSize] = "untouched";
    EXPECT_EQ(TestDBFile(file.path(), &checksum, text), 0);
    EXPECT_EQ(checksum, 32346u);
    EXPECT_STREQ(text, "Device not found");  // what a successful load leaves in the store
    EXPECT_TRUE(Warnings().empty());
}

TEST(TestDBFile, ReturnsSixForAMissingFileAndLeavesTheChecksum) {
    DatabaseScope scope;
    uint32_t checksum = 77;
    char text[kTestDbTextSize] = "";
    // A missing file returns 6 before any sum is computed, so the checksum keeps its 77.
    EXPECT_EQ(TestDBFile("/nonexistent/kiv01.dat", &checksum, text), 6);
    EXPECT_EQ(checksum, 77u);
    EXPECT_STREQ(text, "Database file is not found");
    // A null path with null outputs still gives 6.
    EXPECT_EQ(TestDBFile(nullptr, nullptr, nullptr), 6);
}

TEST(TestDBFile, ReturnsSevenForAFileThatCannotBeRead) {
    DatabaseScope scope;
    uint32_t checksum = 77;
    char text[kTestDbTextSize] = "";
    // /tmp exists yet cannot be read as a file, and that case is told apart from a missing one: 7,
    // not 6.
    EXPECT_EQ(TestDBFile("/tmp", &checksum, text), 7);
    EXPECT_EQ(checksum, 77u);
    EXPECT_STREQ(text, "Database file error");
}

TEST(TestDBFile, ReturnsTheParseCodeAndTextOfABrokenFile) {
    DatabaseScope scope;
    // The float 5.0 for the integer key PmSize stops the parse with 5 before the ::0 trailer would
    // be compared.
    TempFile file(" Fu1 {1L } [A] PmSize 5.0 ::0");
    uint32_t checksum = 0;
    char text[kTestDbTextSize] = "";
    EXPECT_EQ(TestDBFile(file.path(), &checksum, text), 5);
    EXPECT_STREQ(text, "Wrong assignment in data base");
    EXPECT_FALSE(IsDatabaseLoaded());
}

TEST(DatabaseScrambleKey, IsTheFirstByteXorBlank) {
    EXPECT_EQ(GetDatabaseScrambleKey(nullptr), 0);
    EXPECT_EQ(GetDatabaseScrambleKey(" Fu1"), 0);
    // The key is the first byte XOR 0x20: 0x7A ^ 0x20 = 0x5A; a null text gives 0.
    EXPECT_EQ(GetDatabaseScrambleKey("\x7A"), 0x5A);
}

// ---- The error table, case by case ----------------------------------------

struct ErrorCase {
    // Each row names one database text, the code LoadDatabase must return and the text it must
    // leave in the error store.
    const char* what;
    std::string text;  // a whole database text
    int code;
    const char* message;
};

class DatabaseError : public ::testing::TestWithParam<ErrorCase> {};

// A failed load keeps no database and raises exactly one warning equal to the stored message; a
// successful one raises none.
TEST_P(DatabaseError, StopsTheParseWithItsCodeAndText) {
    DatabaseScope scope;
    const ErrorCase& c = GetParam();
    EXPECT_EQ(LoadDatabase(c.text.c_str()), c.code) << c.what;
    EXPECT_EQ(StoredText(), c.message) << c.what;
    EXPECT_EQ(IsDatabaseLoaded(), c.code == 0) << c.what;
    if (c.code != 0) {
        ASSERT_EQ(Warnings().size(), 1u) << c.what;
        EXPECT_EQ(Warnings()[0], c.message) << c.what;
    } else {
        EXPECT_TRUE(Warnings().empty()) << c.what;
    }
}

const char* const kSyntax = "Syntax error in database";
const std::string kLongName80(80, 'n');

// Fuse blocks label their word as a digit and L or H, giving index 2·(n−1), plus 1 for H: 5L is
// word 8, out of range for NumWords 8 but not 14, and 1H is word 1, beyond the single default
// word. A trailer is compared modulo 65536: 67091 − 65536 = 1555, the sum that the wrong trailer
// 1554 reports as "::1555".
INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseError,
    ::testing::Values(
        ErrorCase{"a correct text", WithTrailer("Fu1 {1L } [A] PmSize 0x10"), 0, "Device not found"},
        ErrorCase{"the example trailer", "Fu1 {1L } [A] PmSize 0x10 ::1555", 0, "Device not found"},
        ErrorCase{"no fuse set first", WithTrailer("[A] PmSize 1"), 2, kSyntax},
        ErrorCase{"no trailer", "Fu1 {1L } [A] PmSize 1", 2, kSyntax},
        ErrorCase{"a trailer without its number", "Fu1 {1L } [A] PmSize 1 ::", 2, kSyntax},
        ErrorCase{"a key without a value", WithTrailer("Fu1 {1L } [A] PmSize"), 2, kSyntax},
        ErrorCase{"no device section", WithTrailer("Fu1 {1L }"), 2, kSyntax},
        ErrorCase{"{8L is { and the number 8", WithTrailer("Fu1 {8L } [A] PmSize 1"), 2, kSyntax},
        ErrorCase{"a fuse without settings", WithTrailer("Fu1 { OSC: } [A] PmSize 1"), 2, kSyntax},
        ErrorCase{"a hex value for a fuse-set key", WithTrailer("Fu1 NumWords 0x2 { } [A] PmSize 1"), 2, kSyntax},
        ErrorCase{"a package for a key without a field", WithTrailer("Fu1 { } [A] BaseDevice DIP40"), 2, kSyntax},
        ErrorCase{"an undefined base device", WithTrailer("Fu1 { } [A] BaseDevice B [B] PmSize 1"), 3,
                  "Undefined PIC name used for derivation"},
        ErrorCase{"an undefined fuse set", WithTrailer("Fu1 { } [A] FuseSet Fu2"), 4, "Undefined fuse name used"},
        ErrorCase{"an undefined base fuse set", WithTrailer("Fu1 BaseFuseSet Fu9 { } [A] PmSize 1"), 4,
                  "Undefined fuse name used"},
        ErrorCase{"a float for an integer", WithTrailer("Fu1 { } [A] PmSize 5.0"), 5, "Wrong assignment in data base"},
        ErrorCase{"a word for an integer", WithTrailer("Fu1 { } [A] PmSize big"), 5, "Wrong assignment in data base"},
        ErrorCase{"a fuse-set name for an integer", WithTrailer("Fu1 { } [A] PmSize Fu1"), 5,
                  "Wrong assignment in data base"},
        ErrorCase{"a fuse-set name for NumWords", WithTrailer("Fu1 NumWords Fu1 { } [A] PmSize 1"), 5,
                  "Wrong assignment in data base"},
        ErrorCase{"a package for the fuse-set reference", WithTrailer("Fu1 { } [A] FuseSet DIP08"), 5,
                  "Wrong assignment in data base"},
        ErrorCase{"a wrong trailer", "Fu1 {1L } [A] PmSize 0x10 ::1554", 10, "::1555"},
        ErrorCase{"a trailer taken modulo 65536", "Fu1 {1L } [A] PmSize 0x10 ::67091", 0, "Device not found"},
        ErrorCase{"word 8 of 8 words", WithTrailer("Fu1 NumWords 8 {5L } [A] PmSize 1"), 12,
                  "Wrong fuse word index in database"},
        ErrorCase{"word 8 of 14 words", WithTrailer("Fu1 NumWords 14 {5L } [A] PmSize 1"), 0, "Device not found"},
        ErrorCase{"word 1 of the default single word", WithTrailer("Fu1 {1H } [A] PmSize 1"), 12,
                  "Wrong fuse word index in database"},
        ErrorCase{"NumWords 0", WithTrailer("Fu1 NumWords 0 { } [A] PmSize 1"), 12,
                  "Wrong fuse word index in database"}));

// ---- Overflows stop the parse instead of writing past a field ---------------

std::string FuseWithSettings(int count) {
    // Builds one fuse OSC with count settings named S0, S1 and so on, all with the same one-bit
    // value, to probe the limit on settings per fuse.
    std::string body = "Fu1 { OSC:";
    for (int i = 0; i < count; ++i) body += " S" + std::to_string(i) + " xxxx_xxx1";
    return body + " } [A] PmSize 1";
}

// The limits shown: 32 settings pass and 33 fail; a device name or group of 19 characters passes
// and 20 fails; a fuse-set name of 79 ("Fu1" plus 76) passes and 80 fails. Each overflow ends the
// load with code 2.
INSTANTIATE_TEST_SUITE_P(
    Overflow, DatabaseError,
    ::testing::Values(
        ErrorCase{"32 settings", WithTrailer(FuseWithSettings(32)), 0, "Device not found"},
        ErrorCase{"33 settings", WithTrailer(FuseWithSettings(33)), 2, kSyntax},
        ErrorCase{"a device name of 19", WithTrailer("Fu1 { } [" + std::string(19, 'D') + "] PmSize 1"), 0,
                  "Device not found"},
        ErrorCase{"a device name of 20", WithTrailer("Fu1 { } [" + std::string(20, 'D') + "] PmSize 1"), 2, kSyntax},
        ErrorCase{"a group of 19", WithTrailer("Fu1 { } [A] Group " + std::string(19, 'g')), 0, "Device not found"},
        ErrorCase{"a group of 20", WithTrailer("Fu1 { } [A] Group " + std::string(20, 'g')), 2, kSyntax},
        ErrorCase{"a fuse-set name of 79", WithTrailer("Fu1" + std::string(76, 'n') + " { } [A] PmSize 1"), 0,
                  "Device not found"},
        ErrorCase{"a fuse-set name of 80", WithTrailer("Fu1" + std::string(77, 'n') + " { } [A] PmSize 1"), 2,
                  kSyntax},
        ErrorCase{"a fuse-set name of 200", WithTrailer("Fu1" + std::string(197, 'n') + " { } [A] PmSize 1"), 2,
                  kSyntax}));

// ---- Values and records ----------------------------------------------------

class LoadedText {
public:
    // scope_ is constructed before this body runs, so the load's warnings are captured and the
    // database is freed when the object goes out of scope.
    explicit LoadedText(const std::string& body) { code_ = LoadDatabase(WithTrailer(body).c_str()); }
    int code() const { return code_; }
    // The record starts zeroed, so a field the text never sets reads as zero; a failed delivery
    // counts as a test failure but still returns that zeroed record.
    DeviceRecord Device(const char* name) {
        DeviceRecord record{};
        EXPECT_EQ(DeliverDevice(name, &record), 0) << name;
        return record;
    }

private:
    DatabaseScope scope_;
    int code_;
};

// Values are read by the kind of their key, not the look of the token: a quoted group loses its
// quotes, a number for a string key stays text ("12"), and a word for a float key (abc) gives 0
// without failing the load. FuseSet fu1 finds Fu1 regardless of case, and both DIP40 and DIP28
// store Socket 2.
TEST(DatabaseValues, AreStoredByTheKindOfTheirKey) {
    LoadedText db(
        "Fu1 { } [A] Socket DIP40 PmSize -1 VddMax 5 VddMin 4.5 VppDef 0x13 PmInitW 0xffff "
        "Group \"Midrange\" ProgSpec DS30277 FuseSet fu1 KeyByte3 4294967295 IdInitW 0x1FFFF0000 "
        "[B] Socket DIP28 Datasheet 12 VddAbs abc");
    ASSERT_EQ(db.code(), 0);
    DeviceRecord a = db.Device("A");
    EXPECT_EQ(a.Socket, 2u);
    EXPECT_EQ(a.PmSize, 1u);  // the "-" is skipped
    EXPECT_EQ(a.VddMax, 5.0f);
    EXPECT_EQ(a.VddMin, 4.5f);
    EXPECT_EQ(a.VppDef, 13.0f);  // a hex token's digits read as decimal
    EXPECT_EQ(a.PmInitW, 0xFFFFu);
    EXPECT_STREQ(a.Group, "Midrange");
    EXPECT_STREQ(a.ProgSpec, "DS30277");
    EXPECT_EQ(a.FuseSet, FindFuseSet("Fu1"));
    EXPECT_EQ(a.KeyByte3, 0xFFFFFFFFu);
    EXPECT_EQ(a.IdInitW, 0xFFFF0000u);  // wraps to 32 bits
    EXPECT_EQ(a.VddDef, 0.0f);          // never set: zero
    DeviceRecord b = db.Device("B");
    EXPECT_EQ(b.Socket, 2u);
    EXPECT_STREQ(b.Datasheet, "12");
    EXPECT_EQ(b.VddAbs, 0.0f);
}

// B derives from A written as "a", so device names match regardless of case; the copy brings A's
// DmSize, Group and FuseSet, B's own PmSize 200 overrides, and the name stays B. C derives from B
// and so gets 200 through it, while its FuseSet Fu2 replaces Fu1.
TEST(DatabaseValues, BaseDeviceCopiesAnEarlierRecordAndKeepsTheOwnName) {
    LoadedText db(
        "Fu1 { } Fu2 { } [A] BaseDevice 0 PmSize 100 DmSize 8 FuseSet Fu1 Group g "
        "[B] BaseDevice a PmSize 200 [C] BaseDevice B FuseSet Fu2");
    ASSERT_EQ(db.code(), 0);
    DeviceRecord b = db.Device("b");
    EXPECT_STREQ(b.Name, "B");
    EXPECT_EQ(b.PmSize, 200u);
    EXPECT_EQ(b.DmSize, 8u);
    EXPECT_STREQ(b.Group, "g");
    EXPECT_EQ(b.FuseSet, FindFuseSet("Fu1"));
    DeviceRecord c = db.Device("C");
    EXPECT_STREQ(c.Name, "C");
    EXPECT_EQ(c.PmSize, 200u);
    EXPECT_EQ(c.FuseSet, FindFuseSet("Fu2"));
}

// Names differing only in case both register, giving counts of 2, and a lookup returns the first:
// FU1 finds the set with NumWords 2 and A finds PmSize 1.
TEST(DatabaseValues, FindTheFirstOfTwoEqualNames) {
    LoadedText db("Fu1 NumWords 2 { } fu1 NumWords 3 { } [A] PmSize 1 [a] PmSize 2");
    ASSERT_EQ(db.code(), 0);
    EXPECT_EQ(FindFuseSet("FU1")->NumWords, 2u);
    EXPECT_EQ(db.Device("A").PmSize, 1u);
    EXPECT_EQ(RegisteredFuseSetCount(), 2u);
    EXPECT_EQ(RegisteredDeviceCount(), 2u);
}

// 23 fuse sets and 37 devices, each Di above D0 deriving from the one before; D36's own PmSize 36
// overrides what it inherits, and both registries keep every entry.
TEST(DatabaseRegistries, GrowPastTheirFirstRoom) {
    std::string body;
    for (int i = 0; i < 23; ++i) body += "Fu" + std::to_string(i) + " { } ";
    for (int i = 0; i < 37; ++i) body += "[D" + std::to_string(i) + "] BaseDevice D" + std::to_string(i ? i - 1 : 0) + " PmSize " + std::to_string(i) + " ";
    LoadedText db(body);
    ASSERT_EQ(db.code(), 0);
    EXPECT_EQ(RegisteredFuseSetCount(), 23u);
    EXPECT_EQ(RegisteredDeviceCount(), 37u);
    EXPECT_NE(FindFuseSet("fu22"), nullptr);
    EXPECT_EQ(db.Device("d36").PmSize, 36u);
}

// 9 means no database is loaded, before a load and after FreeDatabase; 3 means an unknown name and
// leaves the record as it was (PmSize 7); only a successful delivery overwrites it. Each call
// replaces the stored text.
TEST(DeliverDevice, RefusesWithoutALoadedDatabaseAndForAnUnknownName) {
    DatabaseScope scope;
    DeviceRecord record{};
    record.PmSize = 7;
    EXPECT_EQ(DeliverDevice("A", &record), 9);
    EXPECT_EQ(StoredText(), "Database wasn't processed nicely");
    EXPECT_EQ(LoadDatabase(WithTrailer("Fu1 { } [A] PmSize 1").c_str()), 0);
    EXPECT_EQ(DeliverDevice("Z", &record), 3);
    EXPECT_EQ(StoredText(), "Device not found. You probably have an old \"kiv01.dat\" file");
    EXPECT_EQ(record.PmSize, 7u);
    EXPECT_EQ(DeliverDevice("a", &record), 0);
    EXPECT_EQ(StoredText(), "PIC successfully delivered");
    EXPECT_EQ(record.PmSize, 1u);
    FreeDatabase();
    EXPECT_EQ(DeliverDevice("A", &record), 9);
}

// Lookup ignores case and the record keeps the name as written in the text. The two code-protect
// settings differ only in bit 4: 0xFFFF ^ 0xFFEF = 0x0010, the fuse's mask.
TEST(DeliverDevice, GivesPiece20sRecords) {
    DatabaseScope scope;
    std::string text = ReadFile(Piece20Path());
    text.replace(text.find("::32318"), 7, "::32346");
    ASSERT_EQ(LoadDatabase(text.c_str()), 0);
    DeviceRecord r{};
    ASSERT_EQ(DeliverDevice("int_at45db081_32k", &r), 0);
    EXPECT_STREQ(r.Name, "INT_AT45DB081_32K");
    EXPECT_EQ(r.PmSize, 0x8000u);
    EXPECT_EQ(r.bIntAt45, 1u);
    EXPECT_EQ(r.FirmMin, 0x0A02u);
    EXPECT_EQ(r.FirmKiv2Min, 0x0A02u);
    EXPECT_EQ(r.VddDef, 5.0f);
    EXPECT_EQ(r.VppDef, 13.0f);
    EXPECT_EQ(r.VddToVpp, 4u);
    EXPECT_EQ(r.PmInitW, 0xFFFFu);
    EXPECT_EQ(r.BufferSize, 256u);
    ASSERT_NE(r.FuseSet, nullptr);
    FuseDescriptor* cp = FindCodeProtectFuse(r.FuseSet);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->settingCount, 2u);
    EXPECT_EQ(cp->mask, 0x0010);
    EXPECT_EQ(cp->settingValues[0], 0xFFFF);
    EXPECT_EQ(cp->settingValues[1], 0xFFEF);
    ASSERT_EQ(DeliverDevice("INT_AT45DB081_4M", &r), 0);
    EXPECT_EQ(r.PmSize, 0x400000u);
}

// ---- Device selection from the built-in pieces ------------------------------

class BuiltinPieces : public ::testing::Test {
protected:
    // pieces[0] is the text with the corrected trailer and pieces[1] the text as printed, whose
    // trailer mismatches; the strings are members so the pointers given to SetBuiltinDatabase stay
    // valid until TearDown.
    void SetUp() override {
        piece20 = ReadFile(Piece20Path());
        fixed20 = piece20;
        fixed20.replace(fixed20.find("::32318"), 7, "::32346");
        pieces[0] = fixed20.c_str();
        pieces[1] = piece20.c_str();
        SetBuiltinDatabase(pieces, 2, table);
    }
    // Unregisters the pieces before the member strings they point to are destroyed.
    void TearDown() override { SetBuiltinDatabase(nullptr, 0, nullptr); }

    DatabaseScope scope;
    std::string piece20, fixed20;
    const char* pieces[2] = {};
    // Each row maps a device number to a name and a piece index; 1283 names piece 7, which does
    // not exist among the two pieces. No table count is passed, and the last row is all zero.
    const DeviceTableEntry table[5] = {{1280, "INT_AT45DB081", 0},
                                       {1281, "INT_AT45DB081_4M", 0},
                                       {1282, "INT_AT45DB081_32K", 1},
                                       {1283, "INT_AT45DB081_32K", 7},
                                       {0, nullptr, 0}};
};

// DeliverDeviceByNumber parses the piece, hands back the record with a copy of its fuse set and
// frees the parsed piece, so the caller owns r.FuseSet and releases it with FreeFuseSet.
TEST_F(BuiltinPieces, DeliverADeviceByNumberWithItsOwnFuseSetCopy) {
    DeviceRecord r{};
    ASSERT_EQ(DeliverDeviceByNumber(1281, &r), 0);
    EXPECT_STREQ(r.Name, "INT_AT45DB081_4M");
    EXPECT_EQ(r.PmSize, 0x400000u);
    EXPECT_FALSE(IsDatabaseLoaded());  // the piece is gone, the copy stays
    ASSERT_NE(r.FuseSet, nullptr);
    EXPECT_EQ(FindCodeProtectFuse(r.FuseSet)->mask, 0x0010);
    FreeFuseSet(r.FuseSet);
}

// Selection by number fails with -1 for an unknown number or piece, and with 10 when the piece's
// trailer mismatches, where TestDBFile returns 0 for the same text; none of these failures touches
// the record.
TEST_F(BuiltinPieces, LeaveTheRecordAloneWhenSelectionFails) {
    DeviceRecord r{};
    r.PmSize = 5;
    EXPECT_EQ(DeliverDeviceByNumber(999, &r), -1);   // not in the table
    EXPECT_EQ(DeliverDeviceByNumber(1283, &r), -1);  // no such piece
    EXPECT_EQ(DeliverDeviceByNumber(1282, &r), 10);  // trailer as printed mismatches
    EXPECT_EQ(r.PmSize, 5u);
    EXPECT_EQ(r.FuseSet, nullptr);
    EXPECT_EQ(FindDeviceTableEntry(1280)->piece, 0u);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// No DatabaseScope here, so the default handler passes the warning to the message-box writer; the
// text is the computed sum "::1555", not the stated 1.
TEST(DatabaseWarning, GoesToTheLibrarysWarningBoxByDefault) {
    std::vector<std::pair<std::string, uint32_t>> shown;
    SetMessageBoxTextWriterForTest([&](const char* text, uint32_t style) { shown.emplace_back(text, style); });
    EXPECT_EQ(LoadDatabase("Fu1 {1L } [A] PmSize 0x10 ::1"), 10);
    // Freed by hand, since no scope does it here.
    FreeDatabase();
    // Reset before the assertions so a failing ASSERT cannot leave the writer holding a lambda
    // that refers to the destroyed vector.
    SetMessageBoxTextWriterForTest(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "::1555");
    EXPECT_EQ(shown[0].second & MB_ICONMASK, MB_ICONEXCLAMATION);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The text is cut to the caller's room less one byte for the terminator: 7 bytes hold "a long",
// six characters. The code is returned even with no buffer, and a null text is stored as empty.
TEST(DatabaseErrorStore, KeepsACodeAndCutsTheTextToTheCallersRoom) {
    SetDatabaseError(42, "a long enough text");
    char small[7] = "xxxxxx";
    EXPECT_EQ(GetDatabaseError(small, sizeof small), 42);
    EXPECT_STREQ(small, "a long");
    EXPECT_EQ(GetDatabaseError(nullptr, 0), 42);
    SetDatabaseError(0, nullptr);
    EXPECT_STREQ(DatabaseErrorText(), "");
    EXPECT_EQ(GetDatabaseError(nullptr), 0);
}

}  // namespace
}  // namespace kiv
