/*
 * Checks the lexer that splits device-database text into tokens, and the fixed name tables it
 * looks words up in. StartDatabaseLexer binds a lexer to a text, and each NextDatabaseToken call
 * then yields one token with a kind, a value and its text, ending with EndOfText. For lookups the
 * value is a table row, and for a word opener it is a number derived from the digit and the
 * letter. While reading, the lexer keeps a 16-bit sum of the characters it takes into tokens. The
 * later tests check that sum, then each table's layout, and that each Find function matches whole
 * names regardless of ASCII letter case.
 */
#include "device/database_lexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "device/database_tables.h"
#include "device/device_record.h"

namespace kiv {
namespace {

// A copy of one token, with its text held in a std::string so the record stands on its own after
// later tokens are read.
struct Lexed {
    TokenKind kind;
    int32_t value;
    std::string text;
};

// Collects tokens up to and including EndOfText. The guard of 100 calls ends the loop if EndOfText
// never arrives.
std::vector<Lexed> LexAll(const char* text) {
    DatabaseLexer lexer;
    DatabaseToken token;
    std::vector<Lexed> out;
    StartDatabaseLexer(lexer, text);
    for (int guard = 0; guard < 100; ++guard) {
        NextDatabaseToken(lexer, token);
        out.push_back({token.kind, token.value, token.text});
        if (token.kind == TokenKind::EndOfText) break;
    }
    return out;
}

struct OneTokenCase {
    const char* input;
    TokenKind kind;
    int32_t value;
    const char* text;
};

class FirstToken : public ::testing::TestWithParam<OneTokenCase> {};

// Only the first token is checked, and its text only when the case supplies one.
TEST_P(FirstToken, IsClassifiedAsTheLanguageSays) {
    const OneTokenCase& c = GetParam();
    std::vector<Lexed> tokens = LexAll(c.input);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens[0].kind, c.kind) << c.input;
    EXPECT_EQ(tokens[0].value, c.value) << c.input;
    if (c.text) {
        EXPECT_EQ(tokens[0].text, c.text) << c.input;
    }
}

// A FuseName or DeviceKey value is its row in the table, found in any case. Quotes are stripped
// and a quoted word is still classified, and a quoted text stops at a line end. A BitPattern has
// two or four groups of four; three groups give a plain word. A word ends at ';', '//' or '='.
INSTANTIATE_TEST_SUITE_P(
    Words, FirstToken,
    ::testing::Values(
        OneTokenCase{"Fu71_84", TokenKind::FuseSetName, 0, "Fu71_84"},
        OneTokenCase{"fU18_252_452", TokenKind::FuseSetName, 0, nullptr},
        OneTokenCase{"Fuzz", TokenKind::PlainWord, 0, nullptr},
        OneTokenCase{"OSC:", TokenKind::FuseName, 0, nullptr},
        OneTokenCase{"cp:", TokenKind::FuseName, 4, nullptr},
        OneTokenCase{"DRTEN:", TokenKind::FuseName, 247, nullptr},
        OneTokenCase{"[PIC16F84A]", TokenKind::SectionHeader, 0, "[PIC16F84A]"},
        OneTokenCase{"BaseDevice", TokenKind::DeviceKey, 0, nullptr},
        OneTokenCase{"pmsize", TokenKind::DeviceKey, 16, nullptr},
        OneTokenCase{"DevId32CsMask", TokenKind::DeviceKey, 141, nullptr},
        OneTokenCase{"DIP40", TokenKind::Package, 2, nullptr},
        OneTokenCase{"DIP28_1400", TokenKind::Package, 3, nullptr},
        OneTokenCase{"NumWords", TokenKind::FuseSetKey, 1, nullptr},
        OneTokenCase{"\"BytesInWord\"", TokenKind::FuseSetKey, 2, "BytesInWord"},
        OneTokenCase{"\"RC, Port RA6\" x", TokenKind::PlainWord, 0, "RC, Port RA6"},
        OneTokenCase{"\"PmSize\"", TokenKind::DeviceKey, 16, "PmSize"},
        OneTokenCase{"\"CP:\"", TokenKind::FuseName, 4, "CP:"},
        OneTokenCase{"\"cut at line end\nnext", TokenKind::PlainWord, 0, "cut at line end"},
        OneTokenCase{"xxxx_x111", TokenKind::BitPattern, 0, nullptr},
        OneTokenCase{"1111_xxxx", TokenKind::BitPattern, 0, "1111_xxxx"},
        OneTokenCase{"xxxx_xxxx_xxx1_xxxx", TokenKind::BitPattern, 0, nullptr},
        OneTokenCase{"xxxx_xxxx_xxx1", TokenKind::PlainWord, 0, nullptr},
        OneTokenCase{"a-b/c:d{e}", TokenKind::PlainWord, 0, "a-b/c:d{e}"},
        OneTokenCase{"word;comment", TokenKind::PlainWord, 0, "word"},
        OneTokenCase{"word//comment", TokenKind::PlainWord, 0, "word"},
        OneTokenCase{"word=1", TokenKind::PlainWord, 0, "word"}));

// A word opener's value is (digit − 1) × 2 plus 1 for H: {5L → 8 and {7H → 13. A bare { gives 0. A
// sign before a number is dropped, and so is the 0x prefix. A lone ':', '/' or a vertical tab ends
// the text.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndMarks, FirstToken,
    ::testing::Values(
        OneTokenCase{"{", TokenKind::WordOpen, 0, nullptr},
        OneTokenCase{"{1L", TokenKind::WordOpen, 0, nullptr},
        OneTokenCase{"{1h", TokenKind::WordOpen, 1, nullptr},
        OneTokenCase{"{5L", TokenKind::WordOpen, 8, nullptr},
        OneTokenCase{"{7H", TokenKind::WordOpen, 13, nullptr},
        OneTokenCase{"{8L", TokenKind::WordOpen, 0, nullptr},
        OneTokenCase{"}", TokenKind::WordClose, 0, nullptr},
        OneTokenCase{"1048576", TokenKind::Decimal, 0, "1048576"},
        OneTokenCase{"-1", TokenKind::Decimal, 0, "1"},
        OneTokenCase{"5.0", TokenKind::Float, 0, "5.0"},
        OneTokenCase{"1.2.3", TokenKind::Float, 0, "1.2"},
        OneTokenCase{"0x0A02", TokenKind::Hex, 0, "0A02"},
        OneTokenCase{"0Xffff", TokenKind::Hex, 0, "ffff"},
        OneTokenCase{"::32318", TokenKind::ChecksumMark, 0, nullptr},
        OneTokenCase{": x", TokenKind::EndOfText, 0, nullptr},
        OneTokenCase{"\v", TokenKind::EndOfText, 0, nullptr},
        OneTokenCase{"/ x", TokenKind::EndOfText, 0, nullptr},
        OneTokenCase{"  ; only a comment", TokenKind::EndOfText, 0, nullptr},
        OneTokenCase{"", TokenKind::EndOfText, 0, nullptr}));

TEST(DatabaseLexer, ReadsTheNumberAfterAWordOpenerThatIsNotAWordDigit) {
    // The digit 8 is not taken by the opener, so it comes next as a Decimal and the L as a plain
    // word.
    std::vector<Lexed> tokens = LexAll("{8L");
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].kind, TokenKind::Decimal);
    EXPECT_EQ(tokens[1].text, "8");
    EXPECT_EQ(tokens[2].kind, TokenKind::PlainWord);
}

TEST(DatabaseLexer, SkipsCommentsToTheEndOfTheLine) {
    // Each comment runs to its own line end: ';' up to the \r and '//' up to the \n, leaving a, d,
    // f and EndOfText.
    std::vector<Lexed> tokens = LexAll("a ; b c\r d // e\n f");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].text, "a");
    EXPECT_EQ(tokens[1].text, "d");
    EXPECT_EQ(tokens[2].text, "f");
}

TEST(DatabaseLexer, KeepsEightyCharactersOfALongWordButSumsThemAll) {
    std::string word(100, 'a');
    DatabaseLexer lexer;
    DatabaseToken token;
    StartDatabaseLexer(lexer, word.c_str());
    NextDatabaseToken(lexer, token);
    EXPECT_EQ(std::string(token.text), std::string(80, 'a'));
    // 100 × 'a' is 9700, so all hundred characters are summed even though the text keeps only
    // eighty.
    EXPECT_EQ(lexer.sum, static_cast<uint16_t>(100 * 'a'));
    NextDatabaseToken(lexer, token);
    EXPECT_EQ(token.kind, TokenKind::EndOfText);
}

// Reads to EndOfText and returns the sum of every character taken into tokens.
uint16_t SumOfText(const char* text) {
    DatabaseLexer lexer;
    DatabaseToken token;
    StartDatabaseLexer(lexer, text);
    do NextDatabaseToken(lexer, token);
    while (token.kind != TokenKind::EndOfText);
    return lexer.sum;
}

TEST(DatabaseChecksum, SumsTheCharactersTakenIntoTokens) {
    // Fu1 + {1L + } + [A] + PmSize + 10 (the 0x prefix and the trailer are not summed).
    EXPECT_EQ(SumOfText("Fu1 {1L } [A] PmSize 0x10 ::1555"), 1555);
}

TEST(DatabaseChecksum, IgnoresBlanksCommentsQuotesAndSigns) {
    uint16_t plain = SumOfText("Fu1 {1L OSC: RC xxxx_xx11 } [A] PmSize 16 ::0");
    // Leading blanks, both kinds of comment, quote marks, '=' and the minus sign leave the sum
    // unchanged, and so does the figure after '::'.
    EXPECT_EQ(SumOfText("  Fu1 ; note\n{1L OSC: \"RC\" xxxx_xx11 } // x\n [A] PmSize = -16 ::99"), plain);
}

// Characters inside a quoted setting name are summed, so changing one letter changes the checksum.
TEST(DatabaseChecksum, ChangesWithALetterInsideAQuotedSettingName) {
    EXPECT_NE(SumOfText("Fu1 { OSC: \"RC, Port RA6\" xxxx_x111 }"),
              SumOfText("Fu1 { OSC: \"RC, Port RA7\" xxxx_x111 }"));
}

TEST(DatabaseTables, HaveTheFixedSizesAndRows) {
    EXPECT_STREQ(kFuseNames[kCodeProtectFuseRow].shortName, "CP:");
    EXPECT_STREQ(kFuseNames[kCodeProtectFuseRow].longName, "Program Memory Code Protection");
    EXPECT_STREQ(kFuseNames[21].shortName, "CP0:");
    EXPECT_STREQ(kFuseNames[21].longName, "CP0-Code Protection Block 0");
    EXPECT_STREQ(kFuseNames[kFuseNameRows - 1].longName, "Device Reset Timer");
    EXPECT_EQ(FindFuseNameRow("PLLCFG:"), FindFuseNameRow("pllcfg:"));
    EXPECT_STREQ(kFuseNames[FindFuseNameRow("PLLCFG:")].longName, "4 x PLL Enable");
    EXPECT_STREQ(kFuseNames[FindFuseNameRow("RESERVED1:")].longName, "Reserved, Should Be 1");
    // Every short name is unique and ends with a colon.
    for (int i = 0; i < kFuseNameRows; ++i) {
        std::string name = kFuseNames[i].shortName;
        EXPECT_EQ(name.back(), ':') << name;
        // FindFuseNameRow returning each row's own index shows that no earlier row has the same
        // name.
        EXPECT_EQ(FindFuseNameRow(name.c_str()), i) << name;
    }
    // Every device key but BaseDevice names a field, and the names are unique.
    for (int i = 0; i < kDeviceKeyCount; ++i) {
        EXPECT_EQ(FindDeviceKey(kDeviceKeys[i].name), i) << kDeviceKeys[i].name;
        // Only row 0, BaseDevice, has no field offset.
        EXPECT_EQ(kDeviceKeys[i].offset == kNoField, i == 0) << kDeviceKeys[i].name;
    }
    EXPECT_EQ(kDeviceKeys[FindDeviceKey("ProgSpec")].kind, ValueKind::String);
    EXPECT_EQ(kDeviceKeys[FindDeviceKey("VioAbs")].kind, ValueKind::Float);
    EXPECT_EQ(kDeviceKeys[FindDeviceKey("MaskConf7H")].offset,
              static_cast<ptrdiff_t>(offsetof(DeviceRecord, MaskConf7H)));
}

// The four tables as the lexer looks words up in them: each name in any mix
// of letter case gives its row; a near miss, another table's name, a letter
// beyond ASCII and no text give none.
struct NameTable {
    const char* name;
    int (*find)(const char*);
    // The names are copied out of the table so RowOf can work out the expected row without the
    // lookup under test.
    std::vector<std::string> names;
};

// Lets gtest print a parameter by its table name instead of its raw bytes.
void PrintTo(const NameTable& t, std::ostream* os) { *os << t.name; }

template <typename Row, typename NameOf>
std::vector<std::string> NamesOf(const Row* rows, int count, NameOf nameOf) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(nameOf(rows[i]));
    return names;
}

// The row a walk from the top finds, folding ASCII letters only.
int RowOf(const std::vector<std::string>& names, const std::string& text) {
    // Folds only A–Z, so a byte such as 0xC9 never matches a letter.
    auto fold = [](std::string t) {
        for (char& c : t) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    // The first match from the top wins, and a text that matches no name gives −1.
    for (size_t row = 0; row < names.size(); ++row)
        if (fold(names[row]) == fold(text)) return static_cast<int>(row);
    return -1;
}

std::string MapLetters(std::string text, int (*change)(int)) {
    // Each character goes through unsigned char first, since the ctype functions are undefined for
    // negative values other than EOF.
    for (char& c : text) c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return text;
}

int SwapCase(int c) { return std::isupper(c) ? std::tolower(c) : std::toupper(c); }

class DatabaseTableLookup : public testing::TestWithParam<NameTable> {};

TEST_P(DatabaseTableLookup, FindsEveryNameInAnyCaseAndNothingElse) {
    const NameTable& table = GetParam();
    for (size_t row = 0; row < table.names.size(); ++row) {
        const std::string& name = table.names[row];
        // The name as given, all lower, all upper and with the case of each letter swapped must
        // all find the same row.
        for (const std::string& text : {name, MapLetters(name, ::tolower), MapLetters(name, ::toupper),
                                         MapLetters(name, SwapCase)})
            EXPECT_EQ(table.find(text.c_str()), static_cast<int>(row)) << text;
        // Near misses; one may be a name of its own (CsMaskFu2 less a letter).
        for (const std::string& near : {name.substr(0, name.size() - 1), name + "x", " " + name, name + "\xC9"})
            EXPECT_EQ(table.find(near.c_str()), RowOf(table.names, near)) << near;
    }
    // "OSC" lacks the fuse name's colon, and "DIP28_" and "BaseFuseSet_" are incomplete names, so
    // none of them matches in any table.
    for (const char* miss : {"", "\xC9", "PmSizeX", "OSC", "DIP28_", "BaseFuseSet_", "::"})
        EXPECT_EQ(table.find(miss), -1) << miss;
    EXPECT_EQ(table.find(nullptr), -1);
}

// The name generator turns each table's name into the test name, so each name must be letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, DatabaseTableLookup,
    testing::Values(
        NameTable{"fuse_names", FindFuseNameRow,
                  NamesOf(kFuseNames, kFuseNameRows, [](const FuseNameRow& r) { return r.shortName; })},
        NameTable{"device_keys", FindDeviceKey,
                  NamesOf(kDeviceKeys, kDeviceKeyCount, [](const KeyDef& k) { return k.name; })},
        NameTable{"fuse_set_keys", FindFuseSetKey,
                  NamesOf(kFuseSetKeys, kFuseSetKeyCount, [](const KeyDef& k) { return k.name; })},
        NameTable{"packages", FindPackage, NamesOf(kPackages, kPackageCount, [](const PackageDef& p) { return p.name; })}),
    [](const testing::TestParamInfo<NameTable>& info) { return info.param.name; });

}  // namespace
}  // namespace kiv
