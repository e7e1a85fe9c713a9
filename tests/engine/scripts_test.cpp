// The operation scripts as data: every list well formed, the family choice,
// the step-list load and the pruning of memory areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "device/device_record.h"
#include "engine/scripts.h"
#include "steps/step_helpers.h"
#include "steps/step_table.h"
#include "steps/step_types.h"

namespace {

using kiv::DeviceRecord;

// Copies the loaded step list up to and including the first shutdown end mark, so tests compare
// only the live part of the array and not the fill behind it; with no end mark it copies the whole
// array.
std::vector<uint16_t> LoadedList() {
    std::vector<uint16_t> out;
    for (uint16_t code : kiv::Sequencer().stepList) {
        out.push_back(code);
        if (code == kiv::kCodeEndWithShutdown) break;
    }
    return out;
}

// Jump codes lie in kJumpFirst..kJumpLast, and the label a jump goes to is its code plus 1000; for
// example, jump 1005 lands on label 2005.
bool IsJump(uint16_t code) { return code >= kiv::kJumpFirst && code <= kiv::kJumpLast; }

// Each of the 57 scripts must be non-empty, fit in kMaxScriptCodes, and end with the shutdown end
// mark.
TEST(OperationScripts, AreFiftySevenListsEachEndedByTheEndMarkWithinTheStepList) {
    const auto scripts = kiv::AllScripts();
    EXPECT_EQ(scripts.size(), 57u);
    for (const auto& s : scripts) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.codes.empty());
        EXPECT_LE(s.codes.size(), static_cast<size_t>(kiv::kMaxScriptCodes));
        EXPECT_EQ(s.codes.back(), kiv::kCodeEndWithShutdown);
        // The end mark closes the list and appears nowhere before its end.
        EXPECT_EQ(std::count(s.codes.begin(), s.codes.end(), kiv::kCodeEndWithShutdown), 1);
    }
}

// Labels are gathered in a multiset so a duplicate shows up as a count of 2. Every jump must then
// find its label at index 1 or later, because a label at index 0 is never found, as the sequencer
// tests show.
TEST(OperationScripts, HaveALabelForEveryJumpAndNoLabelTwice) {
    for (const auto& s : kiv::AllScripts()) {
        SCOPED_TRACE(s.name);
        std::multiset<uint16_t> labels;
        for (uint16_t code : s.codes) {
            if (code >= kiv::kLabelFirst && code <= kiv::kLabelLast) labels.insert(code);
        }
        for (uint16_t label : labels) EXPECT_EQ(labels.count(label), 1u) << label;
        for (uint16_t code : s.codes) {
            if (!IsJump(code)) continue;
            EXPECT_GE(kiv::FindLabel(s.codes, static_cast<uint16_t>(code + 1000)), 1)
                << "jump " << code << " has no label";
        }
    }
}

// Masks 0..31 cover every mix of five area bits. IdSize 4 and DmSize 256 keep the ID and data
// areas from being clamped away. The script is loaded again for each mask because pruning
// overwrites the step list in place.
TEST(OperationScripts, StillResolveEveryRemainingJumpAfterAnyPruning) {
    DeviceRecord device{};
    device.IdSize = 4;
    device.DmSize = 256;
    for (const auto& s : kiv::AllScripts()) {
        for (uint16_t mask = 0; mask < 32; ++mask) {
            SCOPED_TRACE(testing::Message() << s.name << " mask " << mask);
            kiv::LoadStepList(s.codes);
            kiv::PruneStepsByAreaMask(mask, device);
            const std::vector<uint16_t> list = LoadedList();
            for (uint16_t code : list) {
                if (!IsJump(code)) continue;
                EXPECT_GE(kiv::FindLabel(list, static_cast<uint16_t>(code + 1000)), 1);
            }
        }
    }
}

// One variant case: the operation number, a function that sets the family flags on a blank record,
// and the leading codes the chosen script must start with.
struct FamilyCase {
    const char* name;
    int op;
    void (*shape)(DeviceRecord&);
    std::vector<uint16_t> head;  // enough codes to tell the variant
};

class ScriptFamily : public testing::TestWithParam<FamilyCase> {};

// Only the prefix is compared, so a script may go on past the codes listed in head.
TEST_P(ScriptFamily, IsChosenByTheFamilyFlagsInTheirOrder) {
    DeviceRecord device{};
    GetParam().shape(device);
    const auto script = kiv::GetOperationScript(GetParam().op, device);
    ASSERT_GE(script.size(), GetParam().head.size());
    EXPECT_TRUE(std::equal(GetParam().head.begin(), GetParam().head.end(), script.begin()));
}

// Several cases set more than one flag to show precedence: bPosPmCnt beats bDsPic, which beats
// bPic18F. Ops 4, 31, 33 and -1 get a script starting 96, 82, 85, 31, 51, while 5, 30 and 32 get
// scripts of their own. The lambda turns each case name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Variants, ScriptFamily,
    testing::Values(
        FamilyCase{"Pic32WinsOverEveryOtherFlag", 0,
                   [](DeviceRecord& d) { d.bPosPmCnt = 1; d.bDsPic = 1; d.bPic18F = 1; },
                   {82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 104, 235, 1009, 35, 50, 100}},
        FamilyCase{"Pic24BeforePic18", 1, [](DeviceRecord& d) { d.bDsPic = 1; d.bPic18F = 1; },
                   {82, 85, 31, 22, 235, 1009, 56, 57, 32, 108, 235, 1012}},
        FamilyCase{"Pic18Plain", 2, [](DeviceRecord& d) { d.bPic18F = 1; },
                   {82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 36, 29, 180, 2115, 152}},
        FamilyCase{"Pic18FlashConfiguration", 3, [](DeviceRecord& d) { d.bPic18F = 1; d.b18Jof18F = 1; },
                   {82, 84, 31, 22, 235, 1009, 56, 57, 32, 6, 36, 29, 152, 225, 27}},
        FamilyCase{"EncoderOnlyForProgramming", 0, [](DeviceRecord& d) { d.KeeProg = 128; },
                   {82, 84, 31, 22, 235, 1009, 56, 57, 69, 236, 1009}},
        FamilyCase{"EncoderReadsAsMidrange", 1, [](DeviceRecord& d) { d.KeeProg = 200; },
                   {82, 85, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 146}},
        FamilyCase{"SerialEeprom", 2, [](DeviceRecord& d) { d.I2cProg = 0x80; },
                   {82, 84, 31, 22, 235, 1009, 56, 57, 33, 7, 37, 29, 149}},
        FamilyCase{"SerialFlash", 3, [](DeviceRecord& d) { d.bIntAt45 = 1; },
                   {82, 85, 31, 22, 235, 1009, 32, 6, 29, 166, 168, 27}},
        FamilyCase{"Midrange", 0, [](DeviceRecord&) {},
                   {82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 113, 52}},
        FamilyCase{"DefaultForConnect", 4, [](DeviceRecord&) {}, {96, 82, 85, 31, 51, 62, 63, 1, 10000, 10001}},
        FamilyCase{"DefaultForOp31WhichHasNone", 31, [](DeviceRecord&) {},
                   {96, 82, 85, 31, 51, 62, 63, 1, 10000, 10001}},
        FamilyCase{"DefaultAbove32", 33, [](DeviceRecord&) {}, {96, 82, 85, 31, 51, 62, 63, 1, 10000}},
        FamilyCase{"DefaultForNegative", -1, [](DeviceRecord&) {}, {96, 82, 85, 31, 51}},
        FamilyCase{"Op5", 5, [](DeviceRecord&) {}, {96, 83, 85, 31, 51, 62, 63, 10000, 10001}},
        FamilyCase{"Op30", 30, [](DeviceRecord&) {}, {94, 2001, 83, 85, 31, 140, 10002, 95, 235, 1001}},
        FamilyCase{"Op32", 32, [](DeviceRecord&) {}, {96, 82, 85, 31, 141, 10000, 10001}}),
    [](const testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// The codes 7 and 8 after the first 10001 are not copied; the list closes at that end mark.
TEST(StepList, StopsAtTheFirstEndMarkAndCloses) {
    const uint16_t script[] = {1, 2, 10001, 7, 8};
    kiv::LoadStepList(script);
    EXPECT_EQ(LoadedList(), (std::vector<uint16_t>{1, 2, 10001}));
}

// A script of 300 codes fills indices 0..207 (208 codes), and index 208 is forced to the end mark
// whatever the script held there.
TEST(StepList, TakesAtMost208CodesAndAlwaysEndsWithTheEndMark) {
    std::vector<uint16_t> longScript(300, 29);
    kiv::LoadStepList(longScript);
    const auto& list = kiv::Sequencer().stepList;
    EXPECT_EQ(list[207], 29);
    EXPECT_EQ(list[208], kiv::kCodeEndWithShutdown);
}

// After a 100-code load, a two-code load must leave 10001 in every slot from 1 on. The load
// therefore fills the rest of the array with the end mark instead of leaving the earlier 29s in
// place.
TEST(StepList, LeavesNoCodesOfAnEarlierLongerScriptBehind) {
    std::vector<uint16_t> longScript(100, 29);
    kiv::LoadStepList(longScript);
    const uint16_t shortScript[] = {0, 10001};
    kiv::LoadStepList(shortScript);
    for (int i = 1; i < kiv::kStepListSize; ++i) EXPECT_EQ(kiv::Sequencer().stepList[i], 10001) << i;
}

// The bounds are exclusive. For (144, 185), only 145 and 184 become 0; for (1100, 1199), only 1101
// and 1198 do. 2101 lies outside both ranges and stays.
TEST(Pruning, RemovesOnlyCodesStrictlyInsideTheBounds) {
    const uint16_t script[] = {144, 145, 184, 185, 1100, 1101, 1198, 1199, 2101, 10001};
    kiv::LoadStepList(script);
    kiv::RemoveStepsInRange(144, 185);
    kiv::RemoveStepsInRange(1100, 1199);
    EXPECT_EQ(LoadedList(), (std::vector<uint16_t>{144, 0, 0, 185, 1100, 0, 0, 1199, 2101, 10001}));
}

// Slot 3 is set again after the load because loading fills it with the end mark. Removal walks
// from index 0 only up to the end mark at index 1, so it zeroes the 150 at index 0 but leaves the
// 150 at index 3.
TEST(Pruning, StopsAtTheEndMark) {
    kiv::Sequencer().stepList[3] = 150;  // beyond the end mark below
    const uint16_t script[] = {150, 10001};
    kiv::LoadStepList(script);
    kiv::Sequencer().stepList[3] = 150;
    kiv::RemoveStepsInRange(144, 185);
    EXPECT_EQ(kiv::Sequencer().stepList[0], 0);
    EXPECT_EQ(kiv::Sequencer().stepList[3], 150);
}

// Op 2 on a record with no family flags, pruned with mask 0x01 (program memory only). The checked
// bands are the ID steps 187–197, data steps 200–212, configuration steps 218–233, and the ID/data
// jumps 1201–1398 and configuration jumps 1501–1598.
TEST(Pruning, OfAVerifyWithProgramMemoryOnlyLeavesNoOtherAreaStepsOrJumps) {
    DeviceRecord device{};
    device.IdSize = 4;
    device.DmSize = 128;
    kiv::LoadStepList(kiv::GetOperationScript(2, device));
    const uint16_t mask = kiv::PruneStepsByAreaMask(0x01, device);
    EXPECT_EQ(mask, 0x01);
    const std::vector<uint16_t> list = LoadedList();
    for (uint16_t code : list) {
        EXPECT_FALSE(code >= 187 && code <= 197) << code;
        EXPECT_FALSE(code >= 200 && code <= 212) << code;
        EXPECT_FALSE(code >= 218 && code <= 233) << code;
        EXPECT_FALSE(code >= 1201 && code <= 1398) << code;
        EXPECT_FALSE(code >= 1501 && code <= 1598) << code;
    }
    // Program-memory steps and every label stay.
    EXPECT_NE(std::find(list.begin(), list.end(), 146), list.end());
    // Labels such as 2316 belong to no area, so pruning never removes them, even when their jumps
    // are gone.
    EXPECT_NE(std::find(list.begin(), list.end(), 2316), list.end());
}

// With mask 0x1F, a device lacking ID memory loses bit 0x02 and one lacking data memory loses
// 0x04. Bit 0x08 is dropped in every case, so a mask of 0x08 alone clamps to 0. For example,
// IdSize 4 with DmSize 0 gives 0x1F → 0x13.
TEST(Pruning, ClampsAwayAreasTheDeviceLacksAndTheCalibrationBit) {
    struct Case {
        uint32_t idSize, dmSize;
        uint16_t mask, expected;
    };
    const Case cases[] = {
        {0, 0, 0x1F, 0x11},
        {4, 0, 0x1F, 0x13},
        {0, 64, 0x1F, 0x15},
        {4, 64, 0x1F, 0x17},
        {4, 64, 0x08, 0x00},
    };
    for (const Case& c : cases) {
        DeviceRecord device{};
        device.IdSize = c.idSize;
        device.DmSize = c.dmSize;
        // A list holding only the end mark leaves nothing to prune, so only the returned mask is
        // tested.
        const uint16_t script[] = {10001};
        kiv::LoadStepList(script);
        EXPECT_EQ(kiv::PruneStepsByAreaMask(c.mask, device), c.expected)
            << c.idSize << " " << c.dmSize << " " << c.mask;
    }
}

// ---- The step table -------------------------------------------------------------

bool IsSequencerCode(uint16_t code) {
    // These are the codes the sequencer handles itself: jumps, labels and the three end codes.
    // None of them has a step table row.
    return IsJump(code) || (code >= kiv::kLabelFirst && code <= kiv::kLabelLast) || code == kiv::kCodeEnd ||
           code == kiv::kCodeEndWithShutdown || code == kiv::kCodeEndOfPass;
}

// Every other code any script uses must have a row in the step table, and the row's code must
// equal the code it was looked up by.
TEST(StepTable, HasARowForEveryCodeAnyScriptUses) {
    for (const auto& s : kiv::AllScripts()) {
        SCOPED_TRACE(s.name);
        for (uint16_t code : s.codes) {
            if (IsSequencerCode(code)) continue;
            const kiv::StepEntry* step = kiv::FindStep(code);
            ASSERT_NE(step, nullptr) << "code " << code << " has no step";
            EXPECT_EQ(step->code, code);
        }
    }
}

// None of these codes has a step: 237 lies beyond the last step, others fall in the jump and label
// bands, and 10000–10002 are the end codes.
TEST(StepTable, KnowsNoStepForTheSequencersCodesNorForCodesBeyondTheLastStep) {
    for (uint16_t code : {237, 999, 1000, 1599, 1600, 2000, 2599, 9999, 10000, 10001, 10002, 65535}) {
        EXPECT_EQ(kiv::FindStep(code), nullptr) << code;
    }
}

// A name must be non-empty, start with an uppercase letter and hold only letters and digits.
// insert().second is false on a repeat, which catches a name used twice.
TEST(StepTable, NamesEveryStepOnceWithAnIdentifier) {
    std::set<std::string> names;
    for (const kiv::StepEntry& step : kiv::StepTable()) {
        const std::string name = step.name;
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name[0])));
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        }));
        EXPECT_TRUE(names.insert(name).second) << "twice";
    }
    // That the names stand for the codes stored step lists hold, the jumps
    // and labels among them, the recorded lists below hold: the scripts are
    // written with the names and must load as the numbers recorded.
}

// The row found for a code runs the step its name says, with the argument
// the name says: steps whose whole effect the sequencer state shows.
TEST(StepTable, RunsForEachCodeTheStepItsNameSays) {
    using kiv::step::Code;
    // Pairs a step code with the compare mode running it must leave behind; SetCompareVerifyAlt
    // sets the same verify mode as SetCompareVerify.
    struct Compare {
        Code code;
        uint8_t mode;
    };
    const Compare compares[] = {
        {kiv::step::SetCompareBlankCheck, kiv::kCompareBlankCheck},
        {kiv::step::SetCompareVerify, kiv::kCompareVerify},
        {kiv::step::SetCompareReadOnly, kiv::kCompareReadOnly},
        {kiv::step::SetCompareVerifyAlt, kiv::kCompareVerify},
    };
    for (const Compare& c : compares) {
        const kiv::StepEntry* step = kiv::FindStep(c.code);
        ASSERT_NE(step, nullptr) << c.code;
        SCOPED_TRACE(step->name);
        // Start from a mode the step does not set, so that a step that sets
        // nothing shows.
        kiv::StepHelpers().compareMode = c.mode == kiv::kCompareReadOnly ? kiv::kCompareVerify : kiv::kCompareReadOnly;
        EXPECT_EQ(step->run(), kiv::kStepDone);
        EXPECT_EQ(kiv::StepHelpers().compareMode, c.mode);
    }

    // A skip passes over the next entry when the condition flag has its value.
    struct Skip {
        // skipsWhen is the condition flag value that makes the step pass over the next entry.
        Code code;
        uint8_t skipsWhen;
    };
    const Skip skips[] = {
        {kiv::step::SkipIfSet, 1},       {kiv::step::SkipIfClear, 0},   {kiv::step::SkipIfSetPm, 1},
        {kiv::step::SkipIfClearId, 0},   {kiv::step::SkipIfSetDm, 1},   {kiv::step::SkipIfClearDm, 0},
        {kiv::step::SkipIfSetConfig, 1}, {kiv::step::SkipIfClearConfig, 0},
    };
    for (const Skip& c : skips) {
        const kiv::StepEntry* step = kiv::FindStep(c.code);
        ASSERT_NE(step, nullptr) << c.code;
        SCOPED_TRACE(step->name);
        // Starting at index 7, a skip that fires leaves the index at 8, and one that does not
        // leaves it at 7. The step reports done either way.
        for (uint8_t condition : {0, 1}) {
            kiv::Sequencer().condition = condition;
            kiv::Sequencer().index = 7;
            EXPECT_EQ(step->run(), kiv::kStepDone);
            EXPECT_EQ(kiv::Sequencer().index, condition == c.skipsWhen ? 8 : 7) << "condition " << int{condition};
        }
    }

    // The user break reports done together with the user-break bit, which the sequencer then turns
    // into result 19.
    const kiv::StepEntry* userBreak = kiv::FindStep(kiv::step::UserBreak);
    ASSERT_NE(userBreak, nullptr);
    EXPECT_EQ(userBreak->run(), kiv::kStepDone | kiv::kStepUserBreak);
}

// The memory areas as the stored step lists number them: the codes strictly
// between the bounds belong to the area.
TEST(StepTable, GivesEachStepTheAreaOfItsCodeGroup) {
    // The bounds are exclusive: for example, program-memory steps are 145..184. Any step outside
    // all four groups must carry kNoArea.
    struct Group {
        uint16_t area, above, below;
    };
    const Group groups[] = {
        {kiv::kSpacePm, 144, 185},
        {kiv::kSpaceId, 186, 198},
        {kiv::kSpaceDm, 199, 213},
        {kiv::kSpaceConfig, 217, 234},
    };
    for (const kiv::StepEntry& step : kiv::StepTable()) {
        uint16_t expected = kiv::kNoArea;
        for (const Group& g : groups) {
            if (step.code > g.above && step.code < g.below) expected = g.area;
        }
        EXPECT_EQ(step.area, expected) << step.name;
    }
}

// Jump areas follow the hundreds band: 1101–1198 program memory, 1201–1298 ID, 1301–1398 data and
// 1501–1598 configuration. The band edges 1100, 1199, 1200, 1399, 1401 and 1599, the label 2101
// and the end mark 10001 have no area.
TEST(Pruning, GivesJumpsTheAreaOfTheirLabelGroup) {
    struct Case {
        uint16_t code, area;
    };
    const Case cases[] = {
        {1001, kiv::kNoArea},      {1099, kiv::kNoArea},   {1100, kiv::kNoArea},
        {1101, kiv::kSpacePm},     {1198, kiv::kSpacePm},  {1199, kiv::kNoArea},
        {1200, kiv::kNoArea},      {1201, kiv::kSpaceId},  {1298, kiv::kSpaceId},
        {1301, kiv::kSpaceDm},     {1398, kiv::kSpaceDm},  {1399, kiv::kNoArea},
        {1401, kiv::kNoArea},      {1501, kiv::kSpaceConfig}, {1598, kiv::kSpaceConfig},
        {1599, kiv::kNoArea},      {2101, kiv::kNoArea},   {10001, kiv::kNoArea},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv::AreaOfCode(c.code), c.area) << c.code;
}

// ---- Pruning against the recorded lists -------------------------------------------

struct RecordedScript {
    // Maps each mask to the mask the pruning must return and the list indices it must turn into
    // no-ops.
    std::vector<uint16_t> codes;                       // as loaded
    std::map<int, std::pair<int, std::vector<int>>> masks;  // mask -> clamped, zeroed indices
};

// Reads lines of the form "script <name>", "codes <decimal codes>" and "mask <hex mask> <word>
// <hex clamped> <word> <decimal indices>". Blank lines and lines starting with '#' are skipped. A
// codes or mask line before any script line, or an unknown key, fails the test.
std::map<std::string, RecordedScript> ReadRecordedLists() {
    std::ifstream in(std::string(KIV_TEST_DATA) + "/scripts/pruned_step_lists.txt");
    EXPECT_TRUE(in.good());
    std::map<std::string, RecordedScript> out;
    RecordedScript* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "script") {
            // Skips the seven characters of "script " so the rest of the line is the script name.
            current = &out[line.substr(7)];
        } else if (key == "codes" && current != nullptr) {
            unsigned code;
            while (words >> code) current->codes.push_back(static_cast<uint16_t>(code));
        } else if (key == "mask" && current != nullptr) {
            std::string clampedWord, zeroedWord;
            int mask, clamped, index;
            // std::hex sticks, so both mask and clamped are read as hex; the two strings swallow
            // the label words. std::dec switches the index list back to decimal.
            words >> std::hex >> mask >> clampedWord >> clamped >> zeroedWord >> std::dec;
            auto& entry = current->masks[mask];
            entry.first = clamped;
            while (words >> index) entry.second.push_back(index);
        } else {
            ADD_FAILURE() << "unreadable line: " << line;
        }
    }
    return out;
}

// The lists were recorded from the scripts and the pruning by numeric code
// bands that came before the step table; every script, every mask must give
// them again, entry for entry.
TEST(Pruning, GivesTheRecordedListForEveryScriptAndEveryMask) {
    // Each recorded entry is checked twice: once for the loaded list as it is, and then for all 32
    // masks. The expected list is the recorded codes with the listed indices set to kCodeNoOp; .at
    // throws on an index past the list.
    const auto recorded = ReadRecordedLists();
    ASSERT_EQ(recorded.size(), kiv::AllScripts().size());
    DeviceRecord device{};
    device.IdSize = 4;
    device.DmSize = 256;
    for (const auto& s : kiv::AllScripts()) {
        SCOPED_TRACE(s.name);
        const auto it = recorded.find(s.name);
        ASSERT_NE(it, recorded.end());
        kiv::LoadStepList(s.codes);
        EXPECT_EQ(LoadedList(), it->second.codes);
        ASSERT_EQ(it->second.masks.size(), 32u);
        for (uint16_t mask = 0; mask < 32; ++mask) {
            SCOPED_TRACE(testing::Message() << "mask " << mask);
            const auto& [clamped, zeroed] = it->second.masks.at(mask);
            std::vector<uint16_t> expected = it->second.codes;
            for (int index : zeroed) expected.at(static_cast<size_t>(index)) = kiv::kCodeNoOp;
            // The script is loaded again before each prune because the previous mask's pruning
            // changed the list in place.
            kiv::LoadStepList(s.codes);
            EXPECT_EQ(kiv::PruneStepsByAreaMask(mask, device), clamped);
            EXPECT_EQ(LoadedList(), expected);
        }
    }
}

// So the recorded scripts are all the engine runs: every operation on every
// family picks one of them.
TEST(OperationScripts, AreTheOnlyListsTheEngineChooses) {
    // Scripts are compared by the address of their storage. A chosen list that is equal in content
    // but stored elsewhere would not be counted.
    std::set<const uint16_t*> known;
    for (const auto& s : kiv::AllScripts()) known.insert(s.codes.data());
    // The 128 values give every combination of the seven family flags, and ops -1..34 include
    // values outside every scripted operation.
    for (int flags = 0; flags < 128; ++flags) {
        DeviceRecord device{};
        device.bPosPmCnt = (flags & 1) ? 1 : 0;
        device.bDsPic = (flags & 2) ? 1 : 0;
        device.bPic18F = (flags & 4) ? 1 : 0;
        device.b18Jof18F = (flags & 8) ? 1 : 0;
        device.KeeProg = (flags & 16) ? 128 : 0;
        device.I2cProg = (flags & 32) ? 128 : 0;
        device.bIntAt45 = (flags & 64) ? 1 : 0;
        for (int op = -1; op <= 34; ++op) {
            EXPECT_EQ(known.count(kiv::GetOperationScript(op, device).data()), 1u)
                << "op " << op << " flags " << flags;
        }
    }
}

}  // namespace
