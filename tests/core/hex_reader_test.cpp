// The Intel HEX reader: address windows, record limits, and that every
// failure leaves the image as it was.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/callbacks.h"
#include "device/current_device.h"
#include "device/fuse_set.h"
#include "hex_test_support.h"
#include "notice_capture.h"
#include "ui/message_box.h"

namespace kiv {
namespace {

using namespace hextest;

// A copy of program memory, for comparing before and after a read.
std::vector<uint8_t> Pm() { return Images().pm; }

TEST(HexReader, LoadsAFileOfOnlyTheEndRecordAndLeavesTheImageAsItWas) {
    UseDevice(Midrange);
    Images().pm[0] = 0x12;
    const auto before = Pm();
    const std::string path = WriteText("end_only.hex", kEnd);
    // A file holding just the end record is valid: it succeeds, records its name and sets the HEX
    // command bit, while changing no image byte.
    EXPECT_EQ(ReadHexFile(path.c_str()), 0);
    EXPECT_EQ(Pm(), before);
    EXPECT_STREQ(State().hexFileName, path.c_str());
    EXPECT_TRUE(Device().cmdsEnable & kCmdHexFile);
}

TEST(HexReader, PlacesEveryAreaOfAMidrangeDevice) {
    UseDevice(Midrange);
    const std::string path = WriteText("midrange.hex",
        Rec(0x0000, 0, {0x00, 0x28}) +                        // word 0
        Rec(0x4000, 0, {0x0A, 0x00, 0x0B, 0x00}) +            // ID words 0, 1
        Rec(0x400C, 0, {0x77, 0x77, 0x39, 0x3F}) +            // starts before the configuration word
        Rec(0x4200, 0, {0x11, 0x00, 0x22, 0x00}) +            // EEPROM bytes 0, 1 (odd bytes dropped)
        kEnd);
    // File addresses are twice the word address: 0x4000 is the ID area, 0x400E the configuration
    // word (the record from 0x400C reaches it with its second word), and 0x4200 EEPROM, where only
    // each word's low byte is kept.
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[0], 0x00);
    EXPECT_EQ(Images().pm[1], 0x28);
    // Bytes the records do not reach stay 0xFF.
    EXPECT_EQ(Images().pm[2], 0xFF);
    EXPECT_EQ(Images().id[0], 0x0A);
    EXPECT_EQ(Images().id[2], 0x0B);
    EXPECT_EQ(Images().id[4], 0xFF);
    EXPECT_EQ(ConfigWords()[0], 0x3F39);
    EXPECT_EQ(ConfigWords()[1], 0xFFFF);
    EXPECT_EQ(Images().dm[0], 0x11);
    EXPECT_EQ(Images().dm[1], 0x22);
    EXPECT_EQ(Images().dm[2], 0xFF);
}

TEST(HexReader, KeepsWhatAPartialFileDoesNotCover) {
    UseDevice(Midrange);
    for (size_t i = 0; i < Images().pm.size(); ++i) Images().pm[i] = static_cast<uint8_t>(i);
    auto expected = Pm();
    expected[0x20] = 0xAB;
    // A one-byte record changes that byte alone; the reader does not clear the rest of the image
    // first.
    const std::string path = WriteText("partial.hex", Rec(0x0020, 0, {0xAB}) + kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0);
    EXPECT_EQ(Pm(), expected);
}

struct BadFileCase {
    const char* name;
    std::string text;
    std::string where;   // what the error text says after the path
};

// These build the text the error message carries after the path: the line and, for some failures,
// the reason.
std::string Line(unsigned line) { return ", line " + std::to_string(line); }
const std::string kNoEndRecord = ": no end record (type 01), the file may be cut short";
std::string NotARecord(unsigned line) { return Line(line) + ": not a record (no ':' at its start)"; }
std::string AfterChecksum(unsigned line) { return Line(line) + ": text after the record's checksum"; }
std::string AfterEnd(unsigned line) { return Line(line) + ": a record after the end record"; }

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class HexReaderRefuses : public testing::TestWithParam<BadFileCase> {};

TEST_P(HexReaderRefuses, AndLeavesImageNameAndHexBitUntouched) {
    UseDevice(Midrange);
    // A name other than the file's, to see that a refused file leaves it.
    std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", "previous.hex");
    const auto before = Pm();
    const uint16_t config = ConfigWords()[0];
    const std::string path = WriteText(std::string(GetParam().name) + ".hex", GetParam().text);

    // Failure returns 1 while LastResult gives 5; the image, the configuration word, the name and
    // the HEX command bit must all be as before.
    EXPECT_EQ(ReadHexFile(path.c_str()), 1);
    EXPECT_EQ(LastResult(), 5);
    EXPECT_EQ(Pm(), before);
    EXPECT_EQ(ConfigWords()[0], config);
    EXPECT_STREQ(State().hexFileName, "previous.hex");
    EXPECT_FALSE(Device().cmdsEnable & kCmdHexFile);
    EXPECT_EQ(PeekLastErrorText(), "Invalid Intel Hex File:\n" + path + GetParam().where);
}

// A data record of count bytes, each 0x01, at address; ThirtyTwo(0x10, 33) is one byte over the 32
// the reader takes. The checksum is the two's complement of the byte sum: count 32 at 0x10 sums to
// 0x20 + 0x10 + 32 = 0x50, giving 0xB0.
std::string ThirtyTwo(uint16_t address, int count) {
    std::string text = ":" ;
    char head[16];
    std::snprintf(head, sizeof head, "%02X%04X00", count, address);
    text += head;
    // Adding the whole address and then its high byte leaves, after the cast, the sum of its two
    // bytes plus the count.
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + address);
    for (int i = 0; i < count; ++i) {
        text += "01";
        sum = static_cast<uint8_t>(sum + 1);
    }
    // Room for two digits, the newline and the terminating NUL.
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X\n", static_cast<uint8_t>(-sum));
    return text + tail;
}

// A record without its line end.
std::string Unended(std::string record) {
    // Rec's records end in '\n'; removing it lets a test put other text right after the checksum.
    record.pop_back();
    return record;
}

std::string OffByOne(std::string record) {
    // Last checksum digit + 1 (the records used here never end in F).
    const size_t at = record.size() - 2;
    // Hex digits run from 9 to A, so '9' steps to 'A'; any other digit steps to the next
    // character.
    record[at] = static_cast<char>(record[at] == '9' ? 'A' : record[at] + 1);
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, HexReaderRefuses,
    testing::Values(
        BadFileCase{"count33", Rec(0, 0, {1}) + ThirtyTwo(0x10, 33) + kEnd, Line(2)},
        BadFileCase{"checksum_off_by_one", Rec(0, 0, {1, 2}) + OffByOne(Rec(2, 0, {3, 4})) + kEnd, Line(2)},
        BadFileCase{"no_end_record", Rec(0, 0, {1, 2}) + Rec(2, 0, {3, 4}), kNoEndRecord},
        BadFileCase{"no_end_record_only_blank_lines_after_the_data", Rec(0, 0, {1, 2}) + "\r\n  \n\t\n", kNoEndRecord},
        BadFileCase{"short_record", Rec(0, 0, {1, 2}) + ":0400000001021C\n" + kEnd, Line(2)},
        BadFileCase{"not_hex_digits", ":02000000GG01FD\n" + kEnd, Line(1)},
        BadFileCase{"extended_address_of_one_byte", Rec(0, 4, {1}) + Rec(0, 0, {1}) + kEnd, Line(1)},
        BadFileCase{"extended_address_of_three_bytes", Rec(0, 4, {0, 1, 2}) + kEnd, Line(1)},
        BadFileCase{"segment_address_of_one_byte", "\n" + Rec(0, 2, {1}) + kEnd, Line(2)},
        BadFileCase{"text_too_long_between_records", Rec(0, 0, {1}) + std::string(300, 'x') + "\n" + kEnd,
                    NotARecord(2)},
        BadFileCase{"empty", "", kNoEndRecord},
        // A data record that lost its ':' would leave its words out of the part.
        BadFileCase{"data_record_without_its_colon", Rec(0, 0, {1, 2}) + Rec(2, 0, {3, 4}).substr(1) + kEnd,
                    NotARecord(2)},
        BadFileCase{"comment_line", "; built for the test\n" + Rec(0, 0, {1}) + kEnd, NotARecord(1)},
        BadFileCase{"colon_after_other_text", Rec(0, 0, {1}) + "x" + Rec(2, 0, {3}) + kEnd, NotARecord(2)},
        // Line ends of every kind count lines alike.
        BadFileCase{"bad_line_after_cr_lf_and_lone_cr", Rec(0, 0, {1}).insert(0, "\r\n") + "\r" + "junk\n" + kEnd,
                    NotARecord(4)},
        // Whatever follows a record's checksum on its line.
        BadFileCase{"text_after_the_checksum", Unended(Rec(0x10, 0, {1, 2})) + "junk\n" + kEnd, AfterChecksum(1)},
        BadFileCase{"word_after_blanks_behind_the_checksum", Unended(Rec(0x10, 0, {1, 2})) + "  ; note\n" + kEnd,
                    AfterChecksum(1)},
        BadFileCase{"zero_byte_after_a_record", Unended(Rec(0x10, 0, {1, 2})) + std::string(1, '\0') + kEnd,
                    AfterChecksum(1)},
        BadFileCase{"end_record_inside_the_previous_record_text", Unended(Rec(0, 0, {7})) + "ZZ" + kEnd,
                    AfterChecksum(1)},
        BadFileCase{"two_records_on_one_line", Unended(Rec(0, 0, {7})) + Rec(2, 0, {8}) + kEnd, AfterChecksum(1)},
        BadFileCase{"end_record_after_eighty_characters_of_text",
                    Unended(Rec(0x10, 0, {4})) + std::string(70, 'Z') + kEnd, AfterChecksum(1)},
        // Two files joined: the second one's data would never be read.
        BadFileCase{"records_after_the_end_record", Rec(0, 0, {1}) + kEnd + Rec(2, 0, {3}) + kEnd, AfterEnd(3)},
        BadFileCase{"record_after_text_after_the_end_record", Rec(0, 0, {1}) + kEnd + "\n\n  " + Rec(2, 0, {3}),
                    AfterEnd(5)},
        // Whatever lines stand between the end record and the next file's.
        BadFileCase{"joined_files_with_a_line_of_text_between",
                    Rec(0, 0, {1}) + kEnd + "junk\n" + Rec(2, 0, {3}) + kEnd, AfterEnd(4)},
        BadFileCase{"joined_files_with_lines_of_text_and_blanks_between",
                    Rec(0, 0, {1}) + kEnd + "; second file\r\n\n\tnotes: none\n" + Rec(0, 4, {0, 0}) + Rec(2, 0, {3}) +
                        kEnd,
                    AfterEnd(6)},
        BadFileCase{"joined_files_behind_a_dos_end_of_file_mark",
                    Rec(0, 0, {1}) + kEnd + "\x1a" + Rec(2, 0, {3}) + kEnd, AfterEnd(3)},
        BadFileCase{"joined_files_behind_padding", Rec(0, 0, {1}) + kEnd + std::string(64, '\0') + "\n" +
                                                       Rec(2, 0, {3}) + kEnd,
                    AfterEnd(4)},
        BadFileCase{"an_end_record_after_text_after_the_end_record", Rec(0, 0, {1}) + kEnd + "junk\n" + kEnd,
                    AfterEnd(4)},
        BadFileCase{"a_damaged_record_after_text_after_the_end_record",
                    Rec(0, 0, {1}) + kEnd + "junk\n" + ":0200000003\n", AfterEnd(4)},
        BadFileCase{"record_cut_at_the_end_of_the_file", Rec(0, 0, {1, 2}) + ":00000001F", Line(2)},
        BadFileCase{"odd_number_of_digits", Rec(0, 0, {1, 2}) + Unended(Unended(Rec(2, 0, {3, 4}))) + "\n" + kEnd,
                    Line(2)}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

TEST(HexReader, AcceptsARecordOfThirtyTwoBytesAndLowerCaseDigits) {
    UseDevice(Midrange);
    std::string lower = Rec(0x40, 0, {0xAB, 0xCD});
    // Passed through unsigned char to keep tolower's argument in range; only the letter digits
    // change.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The 32-byte record fills 0x10 to 0x2F with 1s; the lowercase record writes 0xAB and 0xCD at
    // 0x40 and 0x41.
    const std::string path = WriteText("count32.hex", ThirtyTwo(0x10, 32) + lower + kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[0x10], 1);
    EXPECT_EQ(Images().pm[0x2F], 1);
    EXPECT_EQ(Images().pm[0x30], 0xFF);
    EXPECT_EQ(Images().pm[0x41], 0xCD);
}

// Text around records that the reader takes, and records that do not start
// or end on a whole group of the image.
struct GoodFileCase {
    const char* name;
    std::function<void(DeviceRecord&)> device;
    std::string text;
    uint32_t at;                    // first program-memory byte to check
    std::vector<uint8_t> expected;  // from there on
};

void PrintTo(const GoodFileCase& c, std::ostream* os) { *os << c.name; }

class HexReaderTakes : public testing::TestWithParam<GoodFileCase> {};

TEST_P(HexReaderTakes, AndPlacesTheData) {
    UseDevice(GetParam().device);
    const std::string path = WriteText(std::string(GetParam().name) + ".hex", GetParam().text);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    const auto& pm = Images().pm;
    // Only the stretch from at, of the expected length, is compared.
    const std::vector<uint8_t> got(pm.begin() + GetParam().at, pm.begin() + GetParam().at + GetParam().expected.size());
    EXPECT_EQ(got, GetParam().expected);
}

// Lowercases every other letter digit, starting with the first, so "ABCD" becomes "aBcD"; decimal
// digits leave the alternation alone.
std::string MixedCase(std::string record) {
    bool lower = false;
    for (char& c : record) {
        if (c >= 'A' && c <= 'F' && (lower = !lower)) c = static_cast<char>(c - 'A' + 'a');
    }
    return record;
}

// In the 24-bit case the seven file bytes land in image bytes 2 to 6 and bytes 0, 1 and 7 stay
// 0xFF; the 31-byte record at 0x20 ends at 0x3E, so 0x3F stays 0xFF; the odd record at 0x11 leaves
// 0x10 and 0x14 untouched.
INSTANTIATE_TEST_SUITE_P(
    GoodFiles, HexReaderTakes,
    testing::Values(
        GoodFileCase{"mixed_case_digits", Midrange, MixedCase(Rec(0x10, 0, {0xAB, 0xCD, 0xEF})) + kEnd, 0x10,
                     {0xAB, 0xCD, 0xEF, 0xFF}},
        GoodFileCase{"tabs_and_crlf", Midrange, "\t" + Unended(Rec(0x10, 0, {3})) + "\r\n\t" + kEnd, 0x10, {3, 0xFF}},
        GoodFileCase{"end_record_without_line_end", Midrange, Rec(0x10, 0, {5}) + Unended(kEnd), 0x10, {5}},
        GoodFileCase{"blanks_before_a_record", Midrange, Rec(0x10, 0, {6}) + std::string(198, ' ') + kEnd, 0x10, {6}},
        // Blank text of any length between records, and after the end record.
        GoodFileCase{"long_blank_stretches", Midrange,
                     std::string(500, ' ') + "\n" + Rec(0x10, 0, {7}) + std::string(300, '\n') + "\t \r\n" + kEnd +
                         "\n \r\n\t\n",
                     0x10, {7, 0xFF}},
        GoodFileCase{"trailing_blanks_and_crlf", Midrange,
                     Unended(Rec(0x10, 0, {8, 9})) + " \t \r\n" + Unended(kEnd) + "  \r\n", 0x10, {8, 9, 0xFF}},
        // A DOS end-of-file mark and padding after the end record are no data.
        GoodFileCase{"dos_end_of_file_mark_after_the_end_record", Midrange,
                     Rec(0x10, 0, {4}) + kEnd + "\x1a", 0x10, {4, 0xFF}},
        GoodFileCase{"padding_after_the_end_record", Midrange, Rec(0x10, 0, {5}) + kEnd + std::string(64, '\0'),
                     0x10, {5, 0xFF}},
        // Lines of other text after the end record are not read, however
        // many and wherever a ':' stands inside them.
        GoodFileCase{"lines_of_text_after_the_end_record", Midrange,
                     Rec(0x10, 0, {6}) + kEnd + "junk\n\n; built 12:00\r\nx:00000001FF\n\x1a", 0x10, {6, 0xFF}},
        // Line ends of an old Macintosh: CR alone.
        GoodFileCase{"cr_line_ends", Midrange, Unended(Rec(0x10, 0, {1})) + "\r" + Unended(Rec(0x11, 0, {2})) + "\r" +
                                                  Unended(kEnd) + "\r",
                     0x10, {1, 2, 0xFF}},
        GoodFileCase{"odd_count_at_odd_address", Midrange, Rec(0x11, 0, {1, 2, 3}) + kEnd, 0x10,
                     {0xFF, 1, 2, 3, 0xFF}},
        // File bytes 2..8: the phantom bytes at 3 and 7 are dropped.
        GoodFileCase{"phantom_bytes_of_a_record_that_starts_mid_word", Dspic30,
                     Rec(2, 0, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}) + kEnd, 0,
                     {0xFF, 0xFF, 0xA1, 0xA3, 0xA4, 0xA5, 0xA7, 0xFF}},
        GoodFileCase{"thirty_one_bytes", Midrange,
                     Rec(0x20, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                   24, 25, 26, 27, 28, 29, 30, 31}) + kEnd,
                     0x3D, {30, 31, 0xFF}}),
    [](const testing::TestParamInfo<GoodFileCase>& info) { return info.param.name; });

TEST(HexReader, RefusesABadCharacterInPlaceOfAnyDigitOfARecord) {
    UseDevice(Midrange);
    const std::string good = Unended(Rec(0x0010, 0, {0x12, 0xAB}));
    // Neighbours of the digit ranges, a blank, a colon, and digits with the
    // high bit set (a signed char would index before a table).
    const char bad[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\0', static_cast<char>('0' | 0x80),
                        static_cast<char>('A' | 0x80)};
    // Every position after the ':' gets every bad character in turn.
    for (size_t at = 1; at < good.size(); ++at) {
        for (char c : bad) {
            SCOPED_TRACE("digit " + std::to_string(at) + ", character " + std::to_string(static_cast<unsigned char>(c)));
            std::string record = good;
            record[at] = c;
            const std::string path = WriteText("bad_digit.hex", Rec(0, 0, {1}) + record + "\n" + kEnd);
            EXPECT_EQ(ReadHexFile(path.c_str()), 1);
            EXPECT_EQ(PeekLastErrorText(), "Invalid Intel Hex File:\n" + path + ", line 2");
        }
    }
}

TEST(HexReader, AcceptsBlankLinesAndTrailingBlanksBetweenRecords) {
    UseDevice(Midrange);
    const std::string path = WriteText("blanks.hex", Rec(0, 0, {7}) + std::string(150, ' ') + "\r\n\r\n" + kEnd);
    EXPECT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[0], 7);
}

TEST(HexReader, SaysItCannotOpenAMissingFile) {
    UseDevice(Midrange);
    const std::string path = TempPath("missing.hex");
    EXPECT_EQ(ReadHexFile(path.c_str()), 1);
    EXPECT_EQ(LastResult(), 5);
    EXPECT_EQ(PeekLastErrorText(), "Can't open file:\n" + path);
    // An empty name and a null pointer fail the same way as a missing file.
    EXPECT_EQ(ReadHexFile(""), 1);
    EXPECT_EQ(ReadHexFile(nullptr), 1);
}

TEST(HexReader, AppliesSegmentAddressRecordsAsSixteenTimesTheSegment) {
    UseDevice(I2cEeprom);
    const std::string path = WriteText("segment.hex",
        Rec(0, 2, {0x10, 0x00}) + Rec(0x0004, 0, {0x5A}) +      // 0x10000 + 4
        Rec(0, 4, {0x00, 0x01}) + Rec(0x0005, 0, {0xA5}) +      // 0x10000 + 5
        Rec(0, 2, {0x00, 0x01}) + Rec(0x0006, 0, {0x3C}) +      // 0x10 + 6
        kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[0x10004], 0x5A);
    EXPECT_EQ(Images().pm[0x10005], 0xA5);
    EXPECT_EQ(Images().pm[0x16], 0x3C);
    // The third record shows that a segment record replaces an earlier extended address rather
    // than adding to it, and that its base is applied: byte 6 itself stays 0xFF.
    EXPECT_EQ(Images().pm[0x6], 0xFF);
}

TEST(HexReader, DropsThePhantomByteOfTheTwentyFourBitFamily) {
    UseDevice(Dspic30);
    const std::string path = WriteText("phantom.hex",
        Rec(0, 0, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE, 7, 8, 9, 0xEE, 10, 11, 12, 0xEE}) + kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0);
    // Sixteen file bytes give twelve image bytes: each fourth byte, 0xEE here, never reaches the
    // image.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Images().pm[i], i + 1) << i;
    EXPECT_EQ(Images().pm[12], 0xFF);
}

TEST(HexReader, ReadsTheAuxiliaryFlashAndOneByteConfigurationWordsOfAPic24) {
    UseDevice(Pic24Aux);
    // Word address 0x7FC000 doubled into a file address, 0xFF8000; its upper 16 bits, 0x00FF, go
    // in the extended address record before it.
    const uint32_t auxFile = 0x7FC000 * 2;
    const std::string path = WriteText("aux.hex",
        Rec(0, 4, {static_cast<int>(auxFile >> 24), static_cast<int>((auxFile >> 16) & 0xFF)}) +
        Rec(auxFile & 0xFFFF, 0, {0xA1, 0xA2, 0xA3, 0x00}) +
        Rec(0, 4, {0x01, 0xF0}) +
        Rec(0x0000, 0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0}) +   // configuration words 0, 1: low bytes only
        Rec(0x0020, 0, {0xC1, 0, 0, 0, 0xC2, 0, 0, 0}) +            // ID bytes 0, 1
        kEnd);
    ConfigWords()[0] = 0xFF00;
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    // The auxiliary flash lands at 3 * 0x800 in the program-memory image; four file bytes give
    // three image bytes, so aux + 3 stays 0xFF.
    const uint32_t aux = 3 * 0x800;
    EXPECT_EQ(Images().pm[aux], 0xA1);
    EXPECT_EQ(Images().pm[aux + 2], 0xA3);
    EXPECT_EQ(Images().pm[aux + 3], 0xFF);
    // Only the low byte comes from the file: 0xFF00 with 0x12 becomes 0xFF12, the high byte kept.
    EXPECT_EQ(ConfigWords()[0], 0xFF12);
    EXPECT_EQ(ConfigWords()[1], 0xFF9A);
    EXPECT_EQ(Images().id[0], 0xC1);
    EXPECT_EQ(Images().id[1], 0xC2);
}

TEST(HexReader, IgnoresConfigurationRecordsOfSerialMemories) {
    UseDevice(SerialFlash);
    const std::string path = WriteText("flash_config.hex", Rec(0x400E, 0, {0x12, 0x34}) + kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0);
    // A record at the address a midrange part takes as its configuration word changes nothing on a
    // serial flash part.
    EXPECT_EQ(ConfigWords()[0], 0xFFFF);
}

TEST(HexReader, ReadsAGpasmFileWithGapsAndExtendedRecords) {
    UseDevice(Pic18);
    // A file in the test data folder; the expectations are its contents.
    const std::string path = std::string(KIV_TEST_DATA) + "/hex/pic18f4550_gaps.hex";
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    const std::vector<uint8_t> code = {0x00, 0xEF, 0x08, 0xF0};
    EXPECT_EQ(std::vector<uint8_t>(Images().pm.begin(), Images().pm.begin() + 4), code);
    EXPECT_EQ(Images().pm[0x1000], 0x5A);
    EXPECT_EQ(Images().pm[0x0FFF], 0xFF);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Images().id[i], i + 1);
    EXPECT_EQ(ConfigWords()[0], 0xFF24);  // low byte from the file
    EXPECT_EQ(ConfigWords()[13], 0xFF40);
    EXPECT_EQ(Images().dm[0], 0xDE);
    EXPECT_EQ(Images().dm[3], 0xEF);
    EXPECT_EQ(Images().dm[0xFE], 0x55);
    EXPECT_EQ(Images().dm[0xFF], 0xAA);
}

// While alive, sends each message box's text to texts instead of a box; the destructor installs an
// empty writer again.
struct BoxCapture {
    std::vector<std::string> texts;
    BoxCapture() {
        SetMessageBoxTextWriterForTest([this](const char* text, uint32_t) { texts.push_back(text); });
    }
    ~BoxCapture() { SetMessageBoxTextWriterForTest({}); }
};

TEST(HexReader, CountsUnusedAndTruncatedRecordsAndNamesTheFirstLine) {
    UseDevice(Midrange);
    // Not quiet, so the counts arrive as message boxes.
    State().quietMode = 0;
    BoxCapture boxes;
    const std::string path = WriteText("counts.hex",
        Rec(0x0000, 0, {1, 2}) +
        Rec(0x6000, 0, {1}) +                             // line 2: in no window
        Rec(0x4004, 0, {1, 0, 2, 0, 3, 0}) +              // line 3: runs past the ID window
        Rec(0x7000, 0, {1}) +                             // line 4: in no window
        Rec(0x3FFE, 0, {9, 9, 9, 9}) +                    // line 5: runs on from PM into the IDs
        Rec(0x4006, 0, {7, 7, 7, 7}) +                    // line 6: runs past the ID window
        kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    // The second and fourth records fall in no window; the third and sixth run past the 8-byte ID
    // window; the fifth, split between PM and IDs, counts as neither. The sixth writes 0x4006 and
    // 0x4007 after the third, so id[7] holds 7.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Total unused data records: 2, 1st unused line: 2");
    EXPECT_EQ(boxes.texts[1], "Total truncated data records: 2, 1st truncated line: 3");
    EXPECT_EQ(Images().id[7], 7);     // cut at the end of the window
    EXPECT_EQ(Images().pm[0x3FFF], 9);
    EXPECT_EQ(Images().id[1], 9);     // each window takes its part of a record

}

TEST(HexReader, GivesTheCountsAsNoticesInsteadOfBoxesInQuietMode) {
    UseDevice(Midrange);
    // Collects what the host is told, notices and boxes apart.
    NoticeCapture host;
    const std::string path = WriteText("quiet.hex",
        Rec(0x0000, 0, {1, 2}) +
        Rec(0x6000, 0, {1}) +                             // line 2: in no window
        Rec(0x4006, 0, {9, 9, 9, 9}) +                    // line 3: runs past the ID window
        kEnd);
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_TRUE(host.boxes.empty());
    const std::vector<std::string> expected = {
        "warning: HEX file \"" + path + "\": Total unused data records: 1, 1st unused line: 2",
        "warning: HEX file \"" + path + "\": Total truncated data records: 1, 1st truncated line: 3"};
    // Each count becomes one warning that names the file in quotes.
    EXPECT_EQ(host.notices, expected);

    // A file that fits the device wholly says nothing.
    host.notices.clear();
    const std::string clean = WriteText("quiet_clean.hex", Rec(0x0000, 0, {1, 2}) + kEnd);
    ASSERT_EQ(ReadHexFile(clean.c_str()), 0);
    EXPECT_TRUE(host.notices.empty());
}

struct NoDataCase {
    const char* name;
    void (*device)(DeviceRecord&);
    std::string text;
    unsigned firstLine;   // of the first record outside the device
    unsigned outside;     // data records outside the device
};

void PrintTo(const NoDataCase& c, std::ostream* os) { *os << c.name; }

class HexReaderFindsNoDataForTheDevice : public testing::TestWithParam<NoDataCase> {};

// Loading such a file would program an untouched image and verify it as good.
TEST_P(HexReaderFindsNoDataForTheDevice, AndRefusesTheFileLeavingEverythingAsItWas) {
    const NoDataCase& c = GetParam();
    UseDevice(c.device);
    std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", "previous.hex");
    const auto before = Pm();
    const std::string path = WriteText(std::string(c.name) + ".hex", c.text);

    // Both modes must refuse alike; only quiet mode also sends the error as a notice, and neither
    // shows a box.
    for (const uint8_t quiet : {0, 1}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        State().quietMode = quiet;
        NoticeCapture host;
        EXPECT_EQ(ReadHexFile(path.c_str()), 1);
        EXPECT_EQ(LastResult(), 5);
        EXPECT_EQ(Pm(), before);
        EXPECT_STREQ(State().hexFileName, "previous.hex");
        EXPECT_FALSE(Device().cmdsEnable & kCmdHexFile);
        // The error names the selected device, then the first record outside it and how many there
        // are.
        const std::string head = "HEX file has no data for the selected device (" +
                                 std::string(CurrentDevice().Name) + ")";
        const std::string where = ", line " + std::to_string(c.firstLine) + " (1st of " +
                                  std::to_string(c.outside) + " data records outside the device)";
        EXPECT_EQ(PeekLastErrorText(), head + ":\n" + path + where);
        EXPECT_TRUE(host.boxes.empty());
        if (quiet) {
            ASSERT_EQ(host.notices.size(), 1u);
            EXPECT_EQ(host.notices[0], "error: " + head + ": \"" + path + "\"" + where);
        } else {
            EXPECT_TRUE(host.notices.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    OtherPartsFiles, HexReaderFindsNoDataForTheDevice,
    testing::Values(
        NoDataCase{"pic18_file_on_a_pic16", Midrange,
                   ReadText(std::string(KIV_TEST_DATA) + "/hex/pic18f4550_above_bootloader.hex"), 2, 5},
        NoDataCase{"beyond_program_memory", Baseline,
                   "\n" + Rec(0x0800, 0, {1, 2}) + Rec(0x0A00, 0, {3}) + kEnd, 2, 2},
        // Outside a firmware file the stated checksum is no data of the device.
        NoDataCase{"checksum_record_only", Midrange, Rec(0x5000, 0, {0x34, 0x12}) + kEnd, 1, 1}),
    [](const testing::TestParamInfo<NoDataCase>& info) { return info.param.name; });

TEST(HexReader, TakesAFileForADeviceWhereOneRecordOfManyLands) {
    // The same PIC18 file on the part it was built for loads, its records
    // beyond that part's memories merely counted.
    UseDevice(Pic18);
    const std::string path = std::string(KIV_TEST_DATA) + "/hex/pic18f4550_above_bootloader.hex";
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[0x6000], 0x08);
    EXPECT_EQ(Images().pm[0x6019], 0xD7);
    EXPECT_EQ(Images().id[7], 8);
    EXPECT_EQ(Images().dm[3], 0xEF);

    // One record for the device among many for another is enough too.
    UseDevice(Midrange);
    NoticeCapture host;
    // The extended record with 0x0030 sends the first data record far outside the device; the
    // second resets the upper address to 0, so the record at 0x10 lands.
    const std::string mixed = WriteText("mixed.hex", Rec(0, 4, {0x00, 0x30}) + Rec(0, 0, {1, 2}) +
                                                     Rec(0, 4, {0x00, 0x00}) + Rec(0x10, 0, {0xAB}) + kEnd);
    ASSERT_EQ(ReadHexFile(mixed.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm[0x10], 0xAB);
    EXPECT_EQ(host.notices, std::vector<std::string>{"warning: HEX file \"" + mixed +
                                                     "\": Total unused data records: 1, 1st unused line: 2"});
}

TEST(HexReader, UnscramblesAFirmwareFileAndTakesItsStatedChecksum) {
    UseDevice(I2cEeprom);
    std::string text = Rec(0x5000, 0, {0x34, 0x12, 0x77}) + Rec(0x10, 0, {0x42}) + kEnd;
    // Scrambling and unscrambling are the same operation, so this turns plain records into what a
    // firmware file holds; it no longer starts with ':'.
    UnscrambleFirmwareFile(reinterpret_cast<uint8_t*>(text.data()), text.size(), kFirmwareScrambleSeed);
    ASSERT_NE(text[0], ':');
    const std::string path = WriteText("firmware.hex", text);

    // The flag asks the next read to unscramble and to take the record at 0x5000 as the stated
    // checksum, 0x34 0x12 read low byte first as 0x1234.
    FirmwareHex() = {};
    FirmwareHex().firmwareFile = true;
    ASSERT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    // The read clears the flag.
    EXPECT_FALSE(FirmwareHex().firmwareFile);
    EXPECT_EQ(FirmwareHex().statedChecksum, 0x1234);
    EXPECT_EQ(Images().pm[0x10], 0x42);
    // The byte after the checksum's two still goes into the image at 0x5002.
    EXPECT_EQ(Images().pm[0x5002], 0x77);

    // Without the flag the same file is not a HEX file at all.
    EXPECT_EQ(ReadHexFile(path.c_str()), 1);
    FirmwareHex() = {};
}

// The firmware flag is for one read: after a firmware file that could not be
// read, the next file is the host's own and is held to the selected device.
TEST(HexReader, AFirmwareReadThatFailedLeavesTheNextFileAnOrdinaryOne) {
    UseDevice(Baseline);
    FirmwareHex() = {};
    FirmwareHex().firmwareFile = true;
    EXPECT_EQ(ReadHexFile(TempPath("no_such_firmware.hex").c_str()), 1);
    const std::string other = WriteText("other_part.hex", Rec(0x6000, 0, {0x42}) + kEnd);
    // With the flag cleared by the failed read, this file is held to the baseline device and
    // refused for having no data for it.
    EXPECT_EQ(ReadHexFile(other.c_str()), 1);
    EXPECT_EQ(std::string(PeekLastErrorText()).rfind("HEX file has no data for the selected device", 0), 0u)
        << PeekLastErrorText();
    FirmwareHex() = {};
}

TEST(HexReader, TakesAFirmwareFileThatHoldsNothingOfTheSelectedDevice) {
    // Firmware is for the programmer: none of it need lie in the device.
    UseDevice(Baseline);
    const std::string path = WriteText("firmware_only.hex", Rec(0x5000, 0, {0x34, 0x12}) +
                                                            Rec(0x6000, 0, {0x42}) + kEnd);
    FirmwareHex() = {};
    FirmwareHex().firmwareFile = true;
    NoticeCapture host;
    // The checksum record and the record at 0x6000 both miss the device, yet a firmware read
    // succeeds.
    EXPECT_EQ(ReadHexFile(path.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(FirmwareHex().statedChecksum, 0x1234);
    EXPECT_EQ(host.notices.size(), 1u);   // the record at 0x6000, counted as ever
    FirmwareHex() = {};
}

// Filled by the callback below; the fuse test clears it before use.
std::vector<uint32_t> checksums;
// Matches the checksum-change callback type, calling convention included.
void KIV_CALL RecordChecksum(uint32_t checksum) { checksums.push_back(checksum); }

// After a load the host hears the new checksum and the fuse selections follow
// the loaded configuration word; a failed load tells nobody anything.
TEST(HexReader, RecomputesTheChecksumAndTheFuseSelectionsOnlyAfterASuccessfulLoad) {
    UseDevice(Midrange);
    CurrentDevice().CsMaskFu = 0x3FFF;
    FuseSetRecord* set = CreateFuseSet();
    FuseDescriptor oscillator{};
    oscillator.settingCount = 2;
    oscillator.settingValues[0] = 0xFFFC;
    oscillator.settingValues[1] = 0xFFFD;
    // The records below put 0x3F3D in the configuration word; masked with 0x0003 that is 1, the
    // low bits of setting 1 (0xFFFD) and not of setting 0 (0xFFFC), so a load must move the
    // selection from 0 to 1.
    oscillator.mask = 0x0003;
    oscillator.selected = 0;
    ListAppend(set->fuses, CopyFuseDescriptor(&oscillator));
    CurrentDevice().FuseSet = set;
    checksums.clear();
    // The host's callback before the test, put back at the end.
    const KivChecksumChangeCallback previous = Callbacks().checksumChange;
    Callbacks().checksumChange = RecordChecksum;

    // Without an end record the file is refused, so no checksum reaches the host and the fuse
    // selection stays put.
    const std::string bad = WriteText("fuse_bad.hex", Rec(0x400E, 0, {0x3D, 0x3F}));
    EXPECT_EQ(ReadHexFile(bad.c_str()), 1);
    EXPECT_TRUE(checksums.empty());
    EXPECT_EQ(FirstFuse(set)->selected, 0u);

    const std::string good = WriteText("fuse_good.hex", Rec(0x400E, 0, {0x3D, 0x3F}) + kEnd);
    EXPECT_EQ(ReadHexFile(good.c_str()), 0);
    ASSERT_EQ(checksums.size(), 1u);
    EXPECT_EQ(checksums[0], Device().checksum);
    EXPECT_EQ(FirstFuse(set)->selected, 1u);

    Callbacks().checksumChange = previous;
    CurrentDevice().FuseSet = nullptr;
    // The fuse set is detached from the device before it is freed.
    FreeFuseSet(set);
}

TEST(HexRecords, UnscramblingIsItsOwnInverse) {
    std::vector<uint8_t> data = {':', '1', '0', 0, 0xFF, 0x55};
    const auto original = data;
    UnscrambleFirmwareFile(data.data(), data.size(), kFirmwareScrambleSeed);
    EXPECT_NE(data, original);
    UnscrambleFirmwareFile(data.data(), data.size(), kFirmwareScrambleSeed);
    EXPECT_EQ(data, original);
}

TEST(HexRecords, FormatsDataExtendedAndEndRecords) {
    const uint8_t data[] = {0x02, 0x33, 0x7A};
    const uint8_t upper[] = {0x00, 0x30};
    const uint8_t big[33] = {};
    // ":03 0030 00 02337A" sums to 0xE2, so its checksum is 0x1E; the extended record with 0x0030
    // sums to 0x36, giving 0xCA.
    EXPECT_EQ(FormatHexRecord(0x0030, data, 3, false), ":0300300002337A1E");
    EXPECT_EQ(FormatHexRecord(0x0000, upper, 2, true), ":020000040030CA");
    EXPECT_EQ(FormatHexRecord(0x0000, nullptr, 0, false), ":00000001FF");
    // A colon plus two digits each for the count, two address bytes, the type, 32 data bytes and
    // the checksum: 1 + 2 * 37 characters.
    EXPECT_EQ(FormatHexRecord(0x0000, big, 32, false).size(), 1u + 2 * 37);
    // A 33-byte record is refused with an empty string.
    EXPECT_EQ(FormatHexRecord(0x0000, big, 33, false), "");
    std::string file;
    // The writers append each record with a newline and return 1; 0x1FC0 gives checksum 0x1B,
    // since 02 + 04 + 1F + C0 = 0xE5.
    EXPECT_EQ(WriteHexExtAddressRecord(file, 0x1FC0), 1);
    EXPECT_EQ(WriteHexEofRecord(file), 1);
    EXPECT_EQ(file, ":020000041FC01B\n:00000001FF\n");
}

}  // namespace
}  // namespace kiv
