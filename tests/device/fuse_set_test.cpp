/*
 * Tests fuse sets parsed from database text: decoding configuration words into per-fuse
 * selections, encoding selections back into words from a fill value, applying them onto existing
 * words, one-byte word masks, inheritance from a base fuse set, deep copies and the generic list.
 * A set's fuses are walked with FirstFuse and NextFuse, and decoding or SetFuseSelections must run
 * before encoding, since encoding reads each fuse's current selection.
 */
#include "device/fuse_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_test_util.h"
#include "device/database_parser.h"
#include "device/database_tables.h"

namespace kiv {
namespace {

using testing::DatabaseScope;
using testing::WithTrailer;

// The configuration word of a common midrange flash device: one 14-bit word.
const char* const kMidrangeSet =
    "Fu16_877A { "
    "OSC: LP xxxx_xxxx_xxxx_xx00 XT xxxx_xxxx_xxxx_xx01 HS xxxx_xxxx_xxxx_xx10 RC xxxx_xxxx_xxxx_xx11 "
    "WDT: ON xxxx_xxxx_xxxx_x1xx OFF xxxx_xxxx_xxxx_x0xx "
    "PWRT: ON xxxx_xxxx_xxxx_0xxx OFF xxxx_xxxx_xxxx_1xxx "
    "BOD: ON xxxx_xxxx_x1xx_xxxx OFF xxxx_xxxx_x0xx_xxxx "
    "LVP: ON xxxx_xxxx_1xxx_xxxx OFF xxxx_xxxx_0xxx_xxxx "
    "CPD: ON xxxx_xxx0_xxxx_xxxx OFF xxxx_xxx1_xxxx_xxxx "
    "WRT: OFF xxxx_x11x_xxxx_xxxx \"0000h to 00FFh\" xxxx_x10x_xxxx_xxxx "
    "\"0000h to 07FFh\" xxxx_x01x_xxxx_xxxx \"0000h to 0FFFh\" xxxx_x00x_xxxx_xxxx "
    "DEB: ON xxxx_0xxx_xxxx_xxxx OFF xxxx_1xxx_xxxx_xxxx "
    "CP: ON xx0x_xxxx_xxxx_xxxx OFF xx1x_xxxx_xxxx_xxxx } ";

class ParsedSets : public ::testing::Test {
protected:
    // Appends a one-device section and the correct trailer, so only the fuse-set text decides the
    // outcome.
    void Load(const std::string& sets) {
        ASSERT_EQ(LoadDatabase(WithTrailer(sets + "[A] PmSize 1").c_str()), 0);
    }
    // Lists each fuse as its short name followed by its word index, such as "OSC:1", in the order
    // the set is walked.
    std::vector<std::string> ShortNames(const char* set) {
        std::vector<std::string> names;
        FuseSetRecord* s = FindFuseSet(set);
        for (FuseDescriptor* f = FirstFuse(s); f; f = NextFuse(s)) {
            names.push_back(GetFuseShortName(f) + std::to_string(f->word));
        }
        return names;
    }
    DatabaseScope scope;
};

// 0x3F3A ends in binary 10, HS, the third OSC setting, so selected is 2; its bit 13 is 1, CP OFF,
// selection 1.
TEST_F(ParsedSets, DecodeThenEncodeOfARealConfigurationWordIsTheIdentity) {
    Load(kMidrangeSet);
    FuseSetRecord* set = FindFuseSet("Fu16_877A");
    ASSERT_NE(set, nullptr);
    for (uint16_t word : {uint16_t{0x3F3A}, uint16_t{0x3F72}, uint16_t{0x1B71}, uint16_t{0x1030}, uint16_t{0x3FFF}}) {
        DecodeFuseSelections(set, &word, 1);
        uint16_t encoded = 0;
        EncodeConfigWords(set, &encoded, 1, 0x3FFF);
        EXPECT_EQ(encoded, word) << std::hex << word;
    }
    uint16_t word = 0x3F3A;  // HS, watchdog off, LVP off, code protection off
    DecodeFuseSelections(set, &word, 1);
    FuseDescriptor* osc = FirstFuse(set);
    EXPECT_STREQ(FindFuseSettingName(osc, &word, 1), "HS");
    EXPECT_EQ(osc->selected, 2u);
    EXPECT_EQ(osc->mask, 0x0003);
    FuseDescriptor* cp = FindCodeProtectFuse(set);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->selected, 1u);
    EXPECT_STREQ(FindFuseSettingName(cp, &word, 1), "OFF");
}

TEST_F(ParsedSets, SelectionsSetByIndexEncodeIntoTheirWords) {
    Load(kMidrangeSet);
    FuseSetRecord* set = FindFuseSet("Fu16_877A");
    // In fuse order OSC, WDT, PWRT, BOD, LVP, CPD, WRT, DEB, CP. From the fill 0x3FFF, HS clears
    // bit 0 and WDT, BOD and LVP off clear bits 2, 6 and 7, while the rest stay 1: 0x3FFF − 0x01 −
    // 0x04 − 0x40 − 0x80 = 0x3F3A.
    const uint32_t selections[] = {2, 1, 1, 1, 1, 1, 0, 1, 1};  // HS, all off, no write protection
    SetFuseSelections(set, selections, 9);
    uint16_t word = 0;
    EncodeConfigWords(set, &word, 1, 0x3FFF);
    EXPECT_EQ(word, 0x3F3A);
    FuseInfo info{};
    GetFuseInfo(FirstFuse(set), &info);
    EXPECT_STREQ(info.longName, "Oscillator");
    EXPECT_EQ(info.settingCount, 4u);
    EXPECT_STREQ(info.settingNames[3], "RC");
    EXPECT_EQ(info.selected, 2u);
}

TEST_F(ParsedSets, AWordMatchingNoSettingSelectsTheSettingCount) {
    Load("Fu1 { OSC: A xxxx_xx00 B xxxx_xx01 } ");
    FuseSetRecord* set = FindFuseSet("Fu1");
    // 0x0003 matches neither 00 nor 01, so selected becomes the setting count 2 and the name is
    // empty.
    uint16_t word = 0x0003;
    DecodeFuseSelections(set, &word, 1);
    EXPECT_EQ(FirstFuse(set)->selected, 2u);
    EXPECT_STREQ(FindFuseSettingName(FirstFuse(set), &word, 1), "");
    // A fuse whose word is not in the caller's buffer matches nothing either.
    DecodeFuseSelections(set, &word, 0);
    EXPECT_EQ(FirstFuse(set)->selected, 2u);
}

TEST_F(ParsedSets, EncodeStartsEveryWordFromTheFill) {
    Load("Fu1 NumWords 3 {1L CP: ON xxxx_xxxx_xxxx_xxx0 OFF xxxx_xxxx_xxxx_xxx1 } ");
    FuseSetRecord* set = FindFuseSet("Fu1");
    const uint32_t on = 0;
    SetFuseSelections(set, &on, 1);
    uint16_t words[3] = {1, 2, 3};
    // Every word restarts at the fill 0xFFFF, not the caller's 1, 2, 3; CP ON clears bit 0 of word
    // 0 only.
    EncodeConfigWords(set, words, 3, 0xFFFF);
    EXPECT_EQ(words[0], 0xFFFE);
    EXPECT_EQ(words[1], 0xFFFF);
    EXPECT_EQ(words[2], 0xFFFF);
    // A selection out of range leaves the word at the fill.
    const uint32_t beyond = 9;
    SetFuseSelections(set, &beyond, 1);
    EncodeConfigWords(set, words, 3, 0xFFFF);
    EXPECT_EQ(words[0], 0xFFFF);
}

// A word that starts from a part's defaults (0s as well as 1s) takes the
// selected value in the fuse's bits and keeps its other bits.
TEST_F(ParsedSets, ApplyPutsTheSelectedValueIntoTheFusesBitsAndKeepsTheOthers) {
    Load("Fu18_div NumWords 14 BytesInWord 1 {1L PLLDIV: \"1\" xxxx_x000 \"12\" xxxx_x111 } ");
    FuseSetRecord* set = FindFuseSet("Fu18_div");
    const uint32_t twelve = 1, one = 0;
    // 0x40 with "12" takes 111 in mask 0x07, giving 0x47; 0xFF with "1" takes 000, giving 0xF8.
    uint16_t word = 0x40;
    SetFuseSelections(set, &twelve, 1);
    ApplyFuseSelections(set, &word, 1);
    EXPECT_EQ(word, 0x47);
    word = 0xFF;
    SetFuseSelections(set, &one, 1);
    ApplyFuseSelections(set, &word, 1);
    EXPECT_EQ(word, 0xF8);
}

TEST_F(ParsedSets, OneByteWordsCutTheSharedMaskToEightBits) {
    // With BytesInWord 1 the x bits of a setting fill only the low byte: "xxxx_x111" gives 0x00FF
    // and "xxxx_x010" gives 0x00FA; {1H} is word 1.
    Load("Fu18_252_452 NumWords 14 BytesInWord 1 {1L } {1H OSC: \"RC, Port RA6\" xxxx_x111 HS xxxx_x010 } ");
    FuseSetRecord* set = FindFuseSet("Fu18_252_452");
    EXPECT_EQ(set->BytesInWord, 1u);
    EXPECT_EQ(set->NumWords, 14u);
    FuseDescriptor* osc = FirstFuse(set);
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->word, 1u);
    EXPECT_EQ(osc->mask, 0x07);
    EXPECT_EQ(osc->settingValues[0], 0x00FF);
    EXPECT_EQ(osc->settingValues[1], 0x00FA);
    EXPECT_STREQ(osc->settingNames[0], "RC, Port RA6");
}

TEST_F(ParsedSets, ASettingNameKeepsItsFirst31Characters) {
    // A 40-character quoted name is cut to 31 characters.
    Load("Fu1 { OSC: \"" + std::string(40, 's') + "\" xxxx_xxx1 } ");
    EXPECT_EQ(std::string(FirstFuse(FindFuseSet("Fu1"))->settingNames[0]), std::string(31, 's'));
}

TEST_F(ParsedSets, ADerivedSetInheritsTheBaseFusesOfWordsItDoesNotDefine) {
    Load(
        "Fu18_252_452 NumWords 14 BytesInWord 1 "
        "{1L } {1H OSC: A xxxx_xxx1 } {2L PWRT: A xxxx_xxx1 BOD: A xxxx_xx1x } {3H WDT: A xxxx_xxx1 } "
        "{4L CP: A xxxx_xxx1 } {7H DEB: A xxxx_xxx1 } "
        "Fu18_258_458 BaseFuseSet Fu18_252_452 NumWords 14 BytesInWord 1 {3H } "
        "Fu18_3 BaseFuseSet Fu18_252_452 NumWords 14 {2L LVP: A xxxx_xxx1 } {5L MCLR: A xxxx_xxx1 } ");
    // Fu18_258_458's empty {3H } drops WDT of word 5; Fu18_3's {2L } replaces PWRT and BOD of word
    // 2 with LVP and adds MCLR on word 8, keeping the other base fuses. Each list runs in word
    // order.
    EXPECT_EQ(ShortNames("Fu18_258_458"),
              (std::vector<std::string>{"OSC:1", "PWRT:2", "BOD:2", "CP:6", "DEB:13"}));
    EXPECT_EQ(ShortNames("Fu18_3"),
              (std::vector<std::string>{"OSC:1", "LVP:2", "WDT:5", "CP:6", "MCLR:8", "DEB:13"}));
    // Copies, not shared descriptors.
    EXPECT_NE(FindCodeProtectFuse(FindFuseSet("Fu18_3")), FindCodeProtectFuse(FindFuseSet("Fu18_252_452")));
}

TEST_F(ParsedSets, AnEmptyBlockHidesTheBaseFusesOfItsWord) {
    // Fu2's empty {1L } hides OSC on word 0; Fu3 defines only word 1, so it keeps OSC and adds
    // WDT.
    Load("Fu1 { OSC: A xxxx_xxx1 } Fu2 BaseFuseSet Fu1 {1L } Fu3 BaseFuseSet Fu1 NumWords 2 {1H WDT: A xxxx_xxx1 } ");
    EXPECT_TRUE(ShortNames("Fu2").empty());
    EXPECT_EQ(ShortNames("Fu3"), (std::vector<std::string>{"OSC:0", "WDT:1"}));
}

TEST(FuseSetCopy, IsDeepAndKeepsTheWords) {
    DatabaseScope scope;
    ASSERT_EQ(LoadDatabase(WithTrailer(std::string(kMidrangeSet) + "[A] PmSize 1").c_str()), 0);
    // The copy outlives FreeDatabase and still round-trips 0x1B71; a null source gives null.
    FuseSetRecord* copy = CopyFuseSet(FindFuseSet("Fu16_877A"));
    FreeDatabase();
    ASSERT_NE(copy, nullptr);
    uint16_t word = 0x1B71;
    DecodeFuseSelections(copy, &word, 1);
    uint16_t encoded = 0;
    EncodeConfigWords(copy, &encoded, 1, 0x3FFF);
    EXPECT_EQ(encoded, word);
    FreeFuseSet(copy);
    EXPECT_EQ(CopyFuseSet(nullptr), nullptr);
}

TEST(FuseList, KeepsOrderThroughInsertsAndCopies) {
    List* list = CreateList();
    int a = 1, b = 2, c = 3, d = 4;
    ListAppend(list, &b);
    ListPrepend(list, &a);
    // Inserting after the last node makes the new node last, and the next insert follows it.
    ListNode* nodeC = ListInsertAfter(list, list->last, &c);
    ListInsertAfter(list, nodeC, &d);
    EXPECT_EQ(list->last->item, &d);
    List* copy = CopyList(list, nullptr, nullptr);
    std::vector<int> seen;
    for (void* item = ListFirst(copy); item; item = ListNext(copy)) seen.push_back(*static_cast<int*>(item));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    FreeList(copy, nullptr);
    FreeList(list, nullptr);
    EXPECT_EQ(ListFirst(nullptr), nullptr);
}

}  // namespace
}  // namespace kiv
