// The built-in device database: the generated pieces, device table and menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "device/blank_config.h"
#include "device/builtin/builtin.h"
#include "device/database_parser.h"
#include "device/database_tables.h"
#include "device/device_menu.h"
#include "device/family.h"
#include "device/fuse_set.h"

namespace kiv {
namespace {

// A file that cannot be opened yields an empty string, which the comparisons that use it then fail
// on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Also true for folders, which is how FactsDir is checked.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Upper(std::string s) {
    // The unsigned char cast keeps std::toupper defined for bytes above 127.
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

class BuiltinDatabase : public ::testing::Test {
protected:
    // Other suites may hand their own tables to device selection; the
    // warning handler is theirs again afterwards.
    void SetUp() override {
        previousHandler = SetDatabaseWarningHandler(nullptr);
        // Registering in every SetUp puts the builtin tables back, even if a test of another suite
        // has since handed its own tables to device selection.
        RegisterBuiltinDatabase();
    }
    void TearDown() override { SetDatabaseWarningHandler(previousHandler); }
    DatabaseWarningHandler previousHandler = nullptr;
    // Walks from the entry for number 115 up to the terminating entry with a null name; this reads
    // the whole table only if 115's entry comes first in one contiguous array.
    static std::vector<DeviceTableEntry> Table() {
        std::vector<DeviceTableEntry> out;
        const DeviceTableEntry* e = FindDeviceTableEntry(115);
        for (; e && e->name; ++e) out.push_back(*e);
        return out;
    }
    static std::vector<DeviceMenuEntry> Menu() {
        std::vector<DeviceMenuEntry> out;
        DeviceMenuEntry e{};
        // GetMenuItem returns zero past the last index, which ends the walk.
        for (int32_t i = 0; GetMenuItem(i, &e); ++i) out.push_back(e);
        return out;
    }
    // The delivered record of a table number (kept for the other tests);
    // its fuse-set copy is freed.
    static bool Deliver(uint32_t number, DeviceRecord& out) {
        // The cache is static, so it lives across every test of the suite and each number is
        // delivered once per process; a failed delivery is not cached and is tried again next
        // time.
        static std::map<uint32_t, DeviceRecord> delivered;
        auto it = delivered.find(number);
        if (it == delivered.end()) {
            DeviceRecord r{};
            if (DeliverDeviceByNumber(number, &r) != 0) return false;
            // Cached records keep no fuse-set pointer, so a test that needs the fuse set delivers
            // by number itself.
            FreeFuseSet(r.FuseSet);
            r.FuseSet = nullptr;
            it = delivered.emplace(number, r).first;
        }
        out = it->second;
        return true;
    }
};

TEST_F(BuiltinDatabase, TableHolds1172UniqueNumbersFrom115To1288) {
    auto table = Table();
    // 1172 rows with 1172 distinct numbers means no number repeats; the ends 115 and 1288 span
    // 1174 numbers, so two numbers in between are unused.
    ASSERT_EQ(table.size(), 1172u);
    std::set<uint32_t> numbers;
    for (const auto& e : table) numbers.insert(e.number);
    EXPECT_EQ(numbers.size(), 1172u);
    EXPECT_EQ(*numbers.begin(), 115u);
    EXPECT_EQ(*numbers.rbegin(), 1288u);
    // A piece index must name one of the 65 pieces, 0 to 64.
    for (const auto& e : table) EXPECT_LT(e.piece, 65u) << e.name;
}

TEST_F(BuiltinDatabase, EveryPieceParsesWithCodeZero) {
    // Each piece is loaded alone and freed before the next, so each must parse without sections
    // from any other piece.
    for (uint32_t p = 0; p < 65; ++p) {
        const char* text = GetBuiltinPiece(p);
        ASSERT_NE(text, nullptr) << p;
        EXPECT_EQ(LoadDatabase(text), 0) << "piece " << p;
        FreeDatabase();
    }
    // Index 65 is one past the last piece and must give null.
    EXPECT_EQ(GetBuiltinPiece(65), nullptr);
}

TEST_F(BuiltinDatabase, EveryTableNumberDeliversItsRecord) {
    for (const auto& e : Table()) {
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r)) << e.number << " " << e.name;
        EXPECT_STREQ(r.Name, e.name);
        EXPECT_GT(r.PmSize, 0u) << e.name;
    }
}

TEST_F(BuiltinDatabase, PieceTwentyIsThePrintedSerialFlashPieceWithItsComputedTrailer) {
    std::string printed = ReadFile(std::string(KIV_TEST_DATA) + "/devdb/serial_flash_at45.txt");
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
    auto mark = printed.find("::32318");
    ASSERT_NE(mark, std::string::npos);
    // The printed trailer value is replaced with the one the parser computes, which is checked
    // below, before the texts are compared.
    printed.replace(mark, 7, "::32346");
    EXPECT_EQ(std::string(GetBuiltinPiece(20)), printed);
    EXPECT_EQ(LoadDatabase(GetBuiltinPiece(20)), 0);
    EXPECT_EQ(ComputedDatabaseChecksum(), 32346);
    FreeDatabase();
    // All three sections of this flash family must be in piece 20.
    for (const char* name : {"INT_AT45DB081", "INT_AT45DB081_32K", "INT_AT45DB081_4M"}) {
        bool found = false;
        for (const auto& e : Table())
            if (std::strcmp(e.name, name) == 0) {
                found = true;
                EXPECT_EQ(e.piece, 20u);
            }
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(BuiltinDatabase, MenuHas1164EntriesWithThe23HeadingsInOrder) {
    static const char* const headings[] = {
        "PIC12C MCU (OTP)", "PIC16C MCU (OTP)", "PIC10F MCU (Flash)", "PIC12F MCU (Flash)",
        "PIC16F MCU (Flash)", "PIC18F MCU", "PIC18F(J) MCU", "PIC18F(K) MCU", "PIC24E MCU",
        "PIC24FxxKAxxx MCU", "PIC24F(V)xxKL/KMxxx MCU", "PIC24FJ MCU", "PIC24H MCU", "dSPIC30 DSC",
        "dSPIC30 SMPS", "dSPIC33E DSC", "dSPIC33 DSC", "PIC32 MCU", "rfPIC MCU (OTP)",
        "HCSxxx (Keeloq)", "24xxx (I2C)", "PIC17C7xxx MCU (OTP)", "MCP250XX (OTP)"};
    auto menu = Menu();
    // 1164 rows are 23 headings plus 1141 device rows, so 31 of the 1172 table numbers have no
    // row, as the next test counts.
    ASSERT_EQ(menu.size(), 1164u);
    std::vector<std::string> seen;
    for (size_t i = 0; i < menu.size(); ++i) {
        // A heading carries id 0 and must be followed at once by a device row, so no heading is
        // empty and the menu never ends on a heading.
        if (menu[i].kind == kMenuHeading) {
            EXPECT_EQ(menu[i].id, 0u);
            seen.push_back(menu[i].name);
            ASSERT_LT(i + 1, menu.size());
            EXPECT_EQ(menu[i + 1].kind, kMenuDevice) << "heading without devices: " << menu[i].name;
        } else {
            EXPECT_EQ(menu[i].kind, kMenuDevice);
            EXPECT_NE(FindDeviceTableEntry(menu[i].id), nullptr) << menu[i].name;
        }
    }
    ASSERT_EQ(seen.size(), 23u);
    for (size_t i = 0; i < 23; ++i) EXPECT_EQ(seen[i], headings[i]);
    DeviceMenuEntry e{};
    // Index 1163 is the last valid row; 1164 and negative indexes give 0.
    EXPECT_EQ(GetMenuItem(1163, &e), 1);
    EXPECT_EQ(GetMenuItem(1164, &e), 0);
    EXPECT_EQ(GetMenuItem(-1, &e), 0);
}

TEST_F(BuiltinDatabase, ThirtyOneTableNumbersHaveNoMenuRow) {
    std::set<uint32_t> inMenu;
    for (const auto& m : Menu()) if (m.kind == kMenuDevice) inMenu.insert(m.id);
    std::vector<uint32_t> without;
    for (const auto& e : Table()) if (!inMenu.count(e.number)) without.push_back(e.number);
    // The two numbers named below are among those without a menu row.
    EXPECT_EQ(without.size(), 31u);
    EXPECT_TRUE(std::count(without.begin(), without.end(), 186u));
    EXPECT_TRUE(std::count(without.begin(), without.end(), 1287u));
}

TEST_F(BuiltinDatabase, KeepsTheNumbersAndNamesTheSystemFixes) {
    struct Fixed { uint32_t number; const char* section; int piece; };
    // A piece of -1 leaves the piece unchecked; only the first two entries and the last one have
    // their piece pinned.
    const Fixed fixed[] = {
        {115, "PIC12C508", 0}, {116, "PIC12C509", 0}, {155, "PIC12C508A", -1}, {186, "PIC16C52", -1},
        {223, "HCS200", -1}, {224, "HCS201", -1}, {227, "HCS320", -1}, {228, "HCS360", -1},
        {229, "HCS361", -1}, {230, "HCS362", -1}, {387, "PIC16F873A_LVP", -1}, {392, "PIC16F877A", -1},
        {1179, "MCP25020", -1}, {1180, "MCP25025", -1}, {1181, "MCP25050", -1}, {1182, "MCP25055", -1},
        {1287, "PIC18F97J94_", 64}};
    for (const auto& f : fixed) {
        const DeviceTableEntry* e = FindDeviceTableEntry(f.number);
        ASSERT_NE(e, nullptr) << f.number;
        EXPECT_STREQ(e->name, f.section);
        if (f.piece >= 0) { EXPECT_EQ(e->piece, uint32_t(f.piece)) << f.section; }
    }
    auto menu = Menu();
    // The menu is ordered by name, not by number: 155 sits between 115 and 116 because PIC12C508A
    // sorts between PIC12C508 and PIC12C509.
    EXPECT_STREQ(menu[0].name, "PIC12C MCU (OTP)");
    EXPECT_EQ(menu[1].id, 115u); EXPECT_STREQ(menu[1].name, "PIC12C508");
    EXPECT_EQ(menu[2].id, 155u); EXPECT_STREQ(menu[2].name, "PIC12C508A");
    EXPECT_EQ(menu[3].id, 116u); EXPECT_STREQ(menu[3].name, "PIC12C509");

    // The families of the devices the other Parts name by number.
    DeviceRecord r{};
    ASSERT_TRUE(Deliver(392, r)); EXPECT_FALSE(r.bPic18F); EXPECT_EQ(r.PmInitW, 0x3FFFu);
    ASSERT_TRUE(Deliver(852, r)); EXPECT_TRUE(r.bPic18F);
    // The fixed pattern of configuration byte 8 that the rules give device
    // 1069 would fail every fresh PIC18 of the menu: that number carries no
    // PIC18 and no menu part.
    ASSERT_TRUE(Deliver(1069, r)); EXPECT_FALSE(r.bPic18F); EXPECT_NE(r.I2cProg & 0x80, 0u);
    for (const auto& entry : menu) EXPECT_NE(entry.id, 1069u) << entry.name;
    ASSERT_TRUE(Deliver(250, r)); EXPECT_FALSE(r.bPic18F); EXPECT_EQ(r.PmInitW, 0x3FFFu);
    ASSERT_TRUE(Deliver(344, r)); EXPECT_TRUE(r.bPic18F);
    // Numbers 955 to 959 must be dsPIC records whose program memory starts at 0x800000.
    for (uint32_t n = 955; n <= 959; ++n) {
        ASSERT_TRUE(Deliver(n, r)) << n;
        EXPECT_TRUE(r.bDsPic) << n;
        EXPECT_EQ(r.PmStAddr, 0x800000u) << n;
    }
    // Each HCS number must carry a KeeProg of 128 or more, the threshold the later tests count as
    // a family flag.
    for (uint32_t n : {223u, 224u, 227u, 228u, 229u, 230u}) {
        ASSERT_TRUE(Deliver(n, r)) << n;
        EXPECT_GE(r.KeeProg, 128u) << n;
    }
}

TEST_F(BuiltinDatabase, MenuNamesThatCannotBeDatabaseWordsMapToTheirSections) {
    struct Case { const char* menuName; const char* section; };
    const Case cases[] = {{"PIC16F873A(LVP)", "PIC16F873A_LVP"}, {"24(AA,C,LC)00", "x24x00"},
                          {"24(AA,LC)256", "x24x256"}};
    for (const auto& c : cases) {
        // FindDeviceIdByName matches menu names; the section behind a differing menu name gives
        // -1, so a section name cannot be used in its place.
        int32_t id = FindDeviceIdByName(c.menuName);
        ASSERT_GT(id, 0) << c.menuName;
        EXPECT_STREQ(FindDeviceTableEntry(uint32_t(id))->name, c.section);
        EXPECT_EQ(FindDeviceIdByName(c.section), -1) << c.section;
    }
    int differ = 0;
    // Exactly 22 device rows show a name other than their section's.
    for (const auto& m : Menu())
        if (m.kind == kMenuDevice && std::strcmp(m.name, FindDeviceTableEntry(m.id)->name) != 0) ++differ;
    EXPECT_EQ(differ, 22);
    // Lookup ignores case and rejects heading names.
    EXPECT_EQ(FindDeviceIdByName("pic12c508"), 115);
    EXPECT_EQ(FindDeviceIdByName("PIC16F873A(LVP)"), 387);
    EXPECT_EQ(FindDeviceIdByName("PIC12C MCU (OTP)"), -1);
}

TEST_F(BuiltinDatabase, NoTwoNamesAreEqualIgnoringCase) {
    std::set<std::string> menuNames, sections;
    // Both sets hold upper-cased copies, so two names that differ only in case clash.
    for (const auto& m : Menu())
        if (m.kind == kMenuDevice) { EXPECT_TRUE(menuNames.insert(Upper(m.name)).second) << m.name; }
    for (const auto& e : Table()) {
        EXPECT_TRUE(sections.insert(Upper(e.name)).second) << e.name;
        // The 19-character limit is checked on table sections only, not on menu names.
        EXPECT_LE(std::strlen(e.name), 19u) << e.name;
    }
}

TEST_F(BuiltinDatabase, NoTwoDevicesHaveIdsThatCollideUnderTheirMasks) {
    struct Id { std::string name; uint32_t family, addr, id1, mask1, id2, mask2; };
    std::vector<Id> ids;
    for (const auto& e : Table()) {
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r));
        // Records with neither mask have no identity to compare and are left out.
        if (!r.DevIdMask1 && !r.DevIdMask2) continue;
        // dsPIC30 parts answer their own ID space; the other 24-bit parts share one.
        uint32_t family = r.bPosPmCnt ? 4 : r.bDsPic ? (r.DspType == 0 || r.DspType == 3 ? 30 : 24) : r.bPic18F ? 2 : 1;
        // Aliases of one silicon: the low-voltage entry and the kept alias section.
        std::string silicon = e.name;
        if (silicon.size() > 4 && silicon.compare(silicon.size() - 4, 4, "_LVP") == 0) continue;
        if (!silicon.empty() && silicon.back() == '_') continue;
        ids.push_back({silicon, family, r.DevIdStAddr, r.DevId1, r.DevIdMask1, r.DevId2, r.DevIdMask2});
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        for (size_t j = i + 1; j < ids.size(); ++j) {
            const Id& a = ids[i];
            const Id& b = ids[j];
            // Only parts in the same family whose ID sits at the same address can be confused.
            if (a.family != b.family || a.addr != b.addr) continue;
            // Two IDs collide when they agree on every bit that both masks keep. Masks 0xFFE0 and
            // 0xFFFF share 0xFFE0, so IDs 0x1234 and 0x1220 both give 0x1220 and collide. If both
            // second masks are zero, the second halves always count as equal.
            uint32_t m1 = a.mask1 & b.mask1, m2 = a.mask2 & b.mask2;
            bool same = (a.id1 & m1) == (b.id1 & m1) && (a.id2 & m2) == (b.id2 & m2);
            EXPECT_FALSE(same) << a.name << " and " << b.name;
        }
    }
}

TEST_F(BuiltinDatabase, DefaultVoltagesOfEveryDevicePassTheVoltageRules) {
    for (const auto& e : Table()) {
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r));
        if (r.bIntAt45) continue;  // the fixed serial-flash piece keeps its printed values
        SCOPED_TRACE(e.name);
        // Supply must be within 2.0 to 5.5 V and Vpp within 2.0 to 13.5 V, and each absolute limit
        // must be no lower than the value it bounds.
        EXPECT_GE(r.VddMin, 2.0f);
        EXPECT_LE(r.VddMax, 5.5f);
        EXPECT_LE(r.VddMin, r.VddMax);
        EXPECT_GE(r.VppDef, 2.0f);
        EXPECT_LE(r.VppDef, 13.5f);
        EXPECT_GE(r.VddAbs, r.VddMax);
        EXPECT_GE(r.VppAbs, r.VppDef);
        EXPECT_GE(r.VddToVpp, 1u);
        // Parts with KeeProg of 128 or more, or with I2cProg bit 0x80 set, must have VddMin equal
        // to VddMax.
        if (r.KeeProg >= 128 || (r.I2cProg & 0x80)) {
            EXPECT_EQ(r.VddMin, r.VddMax);
        }
    }
}

TEST_F(BuiltinDatabase, FamilyFieldsFitTheRangeRoutines) {
    for (const auto& e : Table()) {
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r));
        SCOPED_TRACE(e.name);
        // The first flag found picks the branch, so a record with several flags is checked only
        // under the first; the next test forbids that case.
        if (r.bPosPmCnt) {
            EXPECT_GT(r.PmSize, r.tlBootSize);
            EXPECT_EQ(r.PmSize % 4, 0u);
            EXPECT_GT(r.BufferSize, 0u);
            EXPECT_LE(r.BufferSize, 512u);
        } else if (r.bDsPic) {
            EXPECT_EQ(r.PmSize % 3, 0u);  // 3 image bytes per instruction word
            EXPECT_LE(r.DspType, 10u);
            EXPECT_GT(r.BufferSize, 0u);
            EXPECT_LE(r.BufferSize, 512u);
            if (r.DspType != 1 && r.DspType != 5 && r.DspType != 8) {
                EXPECT_EQ(r.IdSize, 0u);
            }
        } else if (r.bPic18F) {
            EXPECT_EQ(r.PmSize % 2, 0u);
            EXPECT_GT(r.BufferSize, 0u);
            EXPECT_LE(r.BufferSize, 512u);
        } else if (!(r.I2cProg & 0x80) && !r.bIntAt45 && r.KeeProg < 128) {
            EXPECT_EQ(r.PmSize % 2, 0u);
            EXPECT_GT(r.PmBufSize, 0u);
            EXPECT_LE(r.FuQuan, 5u);
        }
        // In every branch a record holds at most 14 fuse words, the size of the mask array read in
        // the gputils comparison.
        EXPECT_LE(r.FuQuan, 14u);
    }
    // One-time-programmable parts carry Mode84 0: no bulk erase, no LVP.
    DeviceRecord r{};
    // Bit12 set on 115, and a non-zero Mode84 on 392, give one checked case of each kind.
    ASSERT_TRUE(Deliver(115, r));
    EXPECT_EQ(r.Mode84, 0u);
    EXPECT_EQ(r.Bit12, 1u);
    ASSERT_TRUE(Deliver(392, r));
    EXPECT_NE(r.Mode84, 0u);
}

// A record names its family by one flag; were two set, the order in which
// the flags are read would decide. Every family has parts in the table, and
// each part's program memory is whole words of its family's geometry.
TEST_F(BuiltinDatabase, EveryRecordNamesOneFamilyAndFitsItsGeometry) {
    std::map<Family, int> parts;
    for (const auto& e : Table()) {
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r));
        SCOPED_TRACE(e.name);
        // Each flag counts as 0 or 1, and the two 128 thresholds count as flags too.
        const int flags = (r.bPosPmCnt != 0) + (r.bDsPic != 0) + (r.bPic18F != 0) + (r.KeeProg >= 128) +
                          (r.I2cProg >= 128) + (r.bIntAt45 != 0);
        EXPECT_LE(flags, 1);
        const FamilyDescriptor& f = FamilyOf(r);
        ++parts[f.id];
        // PmSize must be a whole number of the family's program-memory unit.
        EXPECT_EQ(r.PmSize % f.pm.unit, 0u);
    }
    // Every family value from 0 to kFamilyCount-1 must describe itself and must own at least one
    // table part.
    for (size_t i = 0; i < kFamilyCount; ++i) {
        const Family f = static_cast<Family>(i);
        EXPECT_EQ(Descriptor(f).id, f);
        EXPECT_GT(parts[f], 0) << Descriptor(f).name;
    }
}

TEST_F(BuiltinDatabase, DecodingThenEncodingEncodedConfigurationWordsGivesThemBack) {
    // Every fuse at its first, then at its last setting: a fuse set whose
    // fuses overlap or whose patterns disagree with their masks fails here.
    int withFuses = 0;
    for (const auto& e : Table()) {
        DeviceRecord r{};
        // Delivered here rather than through Deliver, because the cached copies hold no fuse set.
        ASSERT_EQ(DeliverDeviceByNumber(e.number, &r), 0) << e.name;
        FuseSetRecord* set = r.FuseSet;
        if (!set) continue;
        size_t count = 0;
        // NextFuse takes only the set, so the walk position is not held by the loop; the walks
        // here run one after another and are never nested.
        for (FuseDescriptor* f = FirstFuse(set); f; f = NextFuse(set)) ++count;
        if (count) ++withFuses;
        for (bool last : {false, true}) {
            std::vector<uint32_t> selections;
            for (FuseDescriptor* f = FirstFuse(set); f; f = NextFuse(set))
                selections.push_back(last ? f->settingCount - 1 : 0);
            SetFuseSelections(set, selections.data(), selections.size());
            uint16_t words[kMaxConfigWords], again[kMaxConfigWords];
            // Encode, decode, then encode again: both encodings start from the record's FuInitW,
            // and they must match word for word.
            EncodeConfigWords(set, words, kMaxConfigWords, uint16_t(r.FuInitW));
            DecodeFuseSelections(set, words, kMaxConfigWords);
            EncodeConfigWords(set, again, kMaxConfigWords, uint16_t(r.FuInitW));
            for (int w = 0; w < kMaxConfigWords; ++w) EXPECT_EQ(again[w], words[w]) << e.name << " word " << w;
            for (FuseDescriptor* f = FirstFuse(set); f; f = NextFuse(set))
                EXPECT_LT(f->selected, f->settingCount) << e.name;
        }
        FreeFuseSet(set);
    }
    // Requiring more than 400 records with fuses keeps the test from passing on a table that has
    // almost none.
    EXPECT_GT(withFuses, 400);
}

// gpasm -s, read independently of the generator.
struct GpFacts {
    // The class name; PIC16E marks a PIC18 part in the comparison below.
    std::string cls;
    uint32_t size = 0;
    uint32_t idFirst = 0, idLast = 0, eeFirst = 0, eeLast = 0;
    // Set only when a record prints an ID or EEPROM range, so absent ranges are not compared.
    bool hasId = false, hasEe = false;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // address, mask
};

// Records are separated by blank lines, and each line is read as key: value, with the key trimmed
// of spaces on both sides and the value trimmed on the left.
std::map<std::string, GpFacts> ReadGputils(const std::string& path) {
    std::map<std::string, GpFacts> out;
    std::istringstream in(ReadFile(path));
    std::string line, name;
    GpFacts cur;
    // Reads two hex bounds written as first - last; if the value does not match, bounds that were
    // not read keep what they held.
    auto range = [](const std::string& v, uint32_t& a, uint32_t& b) {
        std::sscanf(v.c_str(), "%x - %x", &a, &b);
    };
    // Stores the gathered facts under the upper-cased first name and resets for the next record; a
    // record without a Names line is dropped.
    auto flush = [&] { if (!name.empty()) out[name] = cur; name.clear(); cur = GpFacts{}; };
    while (std::getline(in, line)) {
        if (line.empty()) { flush(); continue; }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(' ') + 1);
        key.erase(0, key.find_first_not_of(' '));
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        // Only the first of several comma-separated names is kept.
        if (key == "Names") name = Upper(v.substr(0, v.find(',')));
        else if (key == "Class") cur.cls = v;
        else if (key == "Program Size") cur.size = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        else if (key == "Idlocs Range") { cur.hasId = true; range(v, cur.idFirst, cur.idLast); }
        else if (key == "EEPROM Range") { cur.hasEe = true; range(v, cur.eeFirst, cur.eeLast); }
        else if (key == "Config Word") {
            uint32_t a = 0, m = 0, d = 0;
            // Default is read but not stored; only the address and mask are compared.
            std::sscanf(v.c_str(), "address = %x, mask = %x, default = %x", &a, &m, &d);
            cur.words.push_back({a, m});
        }
    }
    // Stores the last record when the file does not end with a blank line.
    flush();
    return out;
}

// A PIC18 part whose configuration area erases to values other than the
// record's blank (the K-series: CONFIG1H 0x25, CONFIG4L 0x85 on a K22) has
// them beside the database; the parts that erase to the record's blank under
// their masks, and those with configuration in flash, have none.
TEST_F(BuiltinDatabase, BlankConfigurationOfTheKSeriesIsTheDataSheetDefaults) {
    struct Case {
        const char* name;
        bool listed;
        int byte;
        uint8_t value;
    };
    // The K22 bytes 1 and 6 and the K20 byte 1 must be listed with these values; PIC18F452, a J
    // part and a PIC16 part must give null.
    for (const Case c : {Case{"PIC18F46K22", true, 1, 0x25}, Case{"PIC18F46K22", true, 6, 0x85},
                         Case{"PIC18F45K20", true, 1, 0x07}, Case{"PIC18F452", false, 0, 0},
                         Case{"PIC18F45J10", false, 0, 0}, Case{"PIC16F877A", false, 0, 0}}) {
        const uint8_t* bytes = BuiltinBlankConfigBytes(c.name);
        ASSERT_EQ(bytes != nullptr, c.listed) << c.name;
        if (bytes != nullptr) {
            EXPECT_EQ(bytes[c.byte], c.value) << c.name << " byte " << c.byte;
        }
    }
    // A null name gives null rather than failing.
    EXPECT_EQ(BuiltinBlankConfigBytes(nullptr), nullptr);
}

// Enhanced ICSP (flag 0x10) where the facts give the part an executive
// area, and nowhere else.
TEST_F(BuiltinDatabase, EnhancedIcspIsDeclaredForThePartsWithAnExecutiveArea) {
    struct Case {
        uint32_t number;
        const char* name;
        bool enhanced;
    };
    for (const Case c : {Case{791, "dsPIC30F2010", true}, Case{887, "dsPIC33FJ128GP802", true},
                         Case{745, "PIC24FJ64GA002", true}, Case{659, "PIC24F16KA102", false},
                         Case{868, "dsPIC33EP64MC202", false}, Case{613, "PIC18F46K22", false}}) {
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(c.number, r)) << c.name;
        EXPECT_STREQ(r.Name, c.name);
        EXPECT_EQ((r.bNoEepgdCfgs & 0x10) != 0, c.enhanced) << c.name;
    }
}

// The dsPIC33E and PIC24E parts keep their ten configuration words in the
// last words of program memory; a record that gave either a register layout
// would never write them. Both families program alike (layout, bulk erase,
// executive), so each record matches the dsPIC33E reference part.
TEST_F(BuiltinDatabase, Pic33EAndPic24EPartsKeepTheirConfigurationWordsInProgramMemory) {
    DeviceRecord reference{};
    ASSERT_TRUE(Deliver(868, reference));
    ASSERT_STREQ(reference.Name, "dsPIC33EP64MC202");
    std::set<std::string> families;
    for (const auto& e : Table()) {
        const std::string name = e.name;
        // rfind at position 0 tests a prefix, so only names starting with PIC24EP or dsPIC33EP are
        // checked.
        const bool pic24e = name.rfind("PIC24EP", 0) == 0;
        if (!pic24e && name.rfind("dsPIC33EP", 0) != 0) continue;
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r)) << name;
        SCOPED_TRACE(name);
        families.insert(pic24e ? "PIC24E" : "dsPIC33E");
        EXPECT_EQ(r.bDsPic, 1u);
        EXPECT_EQ(r.DspType, 8u);
        EXPECT_EQ(r.FuQuan, 10u);
        // PmSize counts three image bytes per instruction word, and addresses advance by 2 per
        // word. For example, PmSize 0x18000 gives an end address of 0x10000, so ten words must
        // start at FuAbsAddr 0x10000 - 20 = 0xFFEC.
        EXPECT_EQ(r.FuAbsAddr + 2 * r.FuQuan, r.PmSize / 3 * 2) << "the words end program memory";
        EXPECT_EQ(r.ChipEraseSeq, reference.ChipEraseSeq);
        EXPECT_EQ(r.tlRowEraseSeq, reference.tlRowEraseSeq);
        EXPECT_EQ(r.tlPeNumber, reference.tlPeNumber);
        EXPECT_EQ(r.tlPeStartAddr, reference.tlPeStartAddr);
        EXPECT_EQ(r.BufferSize, reference.BufferSize);
        EXPECT_EQ(r.IdSize, 0u);
    }
    // Both families must appear, so the check cannot pass over an empty set of parts.
    EXPECT_EQ(families, (std::set<std::string>{"PIC24E", "dsPIC33E"}));
}

TEST_F(BuiltinDatabase, RecordsAgreeWithGputilsForEveryDeviceItDescribes) {
    std::string path = std::string(KIV_SHARED_DIR) + "/data/devices/gputils-properties.txt";
    if (!Exists(path)) GTEST_SKIP() << "no device facts at " << path;
    auto gp = ReadGputils(path);
    int compared = 0;
    for (const auto& e : Table()) {
        auto it = gp.find(Upper(e.name));
        // Only table parts that gputils also describes are compared.
        if (it == gp.end()) continue;
        const GpFacts& g = it->second;
        DeviceRecord r{};
        ASSERT_TRUE(Deliver(e.number, r));
        ++compared;
        bool pic18 = g.cls == "PIC16E";
        uint32_t unit = pic18 ? 1 : 2;  // record sizes in bytes, gputils in words (PIC18: bytes)
        // For example, a non-PIC18 part of 2048 words must have PmSize 4096, while a PIC18 part of
        // 32768 bytes keeps 32768.
        EXPECT_EQ(r.PmSize, g.size * unit) << e.name;
        if (g.hasId) {
            EXPECT_EQ(r.IdAbsAddr, g.idFirst) << e.name;
            // An ID range of 0x2000 - 0x2003 on a word part gives 4 words, so IdSize must be 8.
            EXPECT_EQ(r.IdSize, (g.idLast - g.idFirst + 1) * unit) << e.name;
        }
        if (g.hasEe) {
            EXPECT_EQ(r.DmAbsAddr, g.eeFirst) << e.name;
            // EEPROM size is compared in bytes for every class, without the unit.
            EXPECT_EQ(r.DmSize, g.eeLast - g.eeFirst + 1) << e.name;
        } else {
            EXPECT_EQ(r.DmSize, 0u) << e.name;
        }
        // The mask fields from MaskConf1L onward are read as consecutive uint32_t values, indexed
        // by offset from FuAbsAddr.
        const uint32_t* masks = &r.MaskConf1L;
        for (const auto& [addr, mask] : g.words) {
            ASSERT_GE(addr, r.FuAbsAddr) << e.name;
            uint32_t off = addr - r.FuAbsAddr;
            // With b18Jof18F at 2, each mask field holds two byte masks: offset 3 reads bits 8 to
            // 15 of field 1.
            if (r.b18Jof18F == 2) {
                ASSERT_LT(off / 2, 8u) << e.name;
                EXPECT_EQ((masks[off / 2] >> (8 * (off % 2))) & 0xFF, mask) << e.name << " " << std::hex << addr;
            } else {
                // Otherwise there is one field per configuration word, at most 14, and the word
                // must also lie within FuQuan.
                ASSERT_LT(off, 14u) << e.name;
                EXPECT_EQ(masks[off], mask) << e.name << " " << std::hex << addr;
                EXPECT_LT(off, r.FuQuan) << e.name;
            }
        }
    }
    // Requiring more than 400 compared parts keeps a facts file that names few devices from
    // passing.
    EXPECT_GT(compared, 400);
}

std::string TempDir() {
    char tmpl[] = "/tmp/devdb_test_XXXXXX";
    // mkdtemp replaces the X's in place; an empty result means no folder was made.
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

// The generator tests need the public device facts. A checkout without them
// skips; under CI (the variable CI set) their absence is a failure.
std::string FactsDir() { return std::string(KIV_SHARED_DIR) + "/data/devices"; }
bool UnderCi() {
    const char* ci = std::getenv("CI");
    // A CI variable that is set but empty counts as unset.
    return ci != nullptr && *ci != '\0';
}
// The do/while(0) makes the macro a single statement; FAIL returns from the test, so the skip
// after it is reached only outside CI.
#define REQUIRE_DEVICE_FACTS()                                                              \
    do {                                                                                    \
        if (!Exists(FactsDir())) {                                                          \
            if (UnderCi()) FAIL() << "no device facts at " << FactsDir() << " and CI is set"; \
            GTEST_SKIP() << "no device facts at " << FactsDir();                            \
        }                                                                                   \
    } while (0)

int RunGenerator(const std::string& out, bool older) {
#ifdef KIV_DEVDB_EXE
    // Paths are single-quoted for the shell, and the generator's stderr is discarded, so only its
    // exit status is seen.
    std::string cmd = std::string("'") + KIV_DEVDB_EXE + "' '" + FactsDir() + "' '" + out + "'" +
                      (older ? " --older" : "") + " --templates '" + KIV_SOURCE_DIR + "/tools/devdb/templates'" +
                      " 2>/dev/null";
    // Returns the raw system status, which is 0 only for a clean exit with status 0.
    return std::system(cmd.c_str());
#else
    return -1;
#endif
}

// Every regular file of a folder by name, with its bytes.
std::map<std::string, std::string> ReadFolder(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // The error_code form gives an empty map for a missing folder instead of throwing; subfolders
    // and other entries that are not regular files are skipped.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

// The piece text of a generated text_NN.cpp: the raw string's contents.
std::string PieceOfSource(const std::string& source) {
    const std::string open = "R\"kivdb(", close = ")kivdb\"";
    const size_t begin = source.find(open);
    // Takes the first opening delimiter and the first closing one; a source lacking either, or
    // with them out of order, gives an empty piece.
    const size_t end = source.find(close);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    return source.substr(begin + open.size(), end - begin - open.size());
}

// Both variants of the generated database, regenerated into a temporary
// folder and compared whole with the committed folder: every file byte for
// byte, none missing, none extra; and every generated piece parses.
TEST(BuiltinDatabaseGenerator, CommittedFoldersAreExactlyWhatTheGeneratorProducesFromTheFacts) {
#ifndef KIV_DEVDB_EXE
    GTEST_SKIP() << "generator not built";
#else
    REQUIRE_DEVICE_FACTS();
    const struct {
        bool older;
        const char* committed;
        std::set<std::string> handWritten;  // files of the folder the generator does not write
    } variants[] = {
        {false, "/core/device/builtin", {"builtin.h"}},
        {true, "/core/kivdll/builtin", {}},
    };
    // Warnings are silenced while the pieces are parsed, and the previous handler is put back at
    // the end.
    DatabaseWarningHandler previousHandler = SetDatabaseWarningHandler(nullptr);
    for (const auto& v : variants) {
        SCOPED_TRACE(v.committed);
        const std::string out = TempDir();
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(RunGenerator(out, v.older), 0);
        std::map<std::string, std::string> committed = ReadFolder(std::string(KIV_SOURCE_DIR) + v.committed);
        // Each hand-written file must be present and is then removed from the comparison, so it
        // counts as neither missing nor extra.
        for (const std::string& name : v.handWritten) EXPECT_EQ(committed.erase(name), 1u) << name << " is missing";
        const std::map<std::string, std::string> generated = ReadFolder(out);
        // 65 pieces, their header, the tables, the provenance, the blank configurations
        EXPECT_EQ(generated.size(), 69u);
        for (const auto& [name, bytes] : generated) {
            auto c = committed.find(name);
            if (c == committed.end()) ADD_FAILURE() << name << " is generated but not committed";
            else EXPECT_TRUE(c->second == bytes) << name << " differs from the generator's";
            // Only text_ files hold pieces; each piece is cut from its raw string and parsed
            // alone.
            if (name.rfind("text_", 0) == 0) {
                const std::string piece = PieceOfSource(bytes);
                EXPECT_EQ(LoadDatabase(piece.c_str()), 0) << name << " does not parse";
                FreeDatabase();
            }
        }
        // This reverse pass catches committed files that the generator no longer writes.
        for (const auto& [name, bytes] : committed)
            if (!generated.count(name)) ADD_FAILURE() << name << " is committed but no longer generated";
        std::filesystem::remove_all(out);
    }
    SetDatabaseWarningHandler(previousHandler);
#endif
}

// A template the generator cannot read stops it before it writes anything.
TEST(BuiltinDatabaseGenerator, StopsOnATemplateItCannotRead) {
#ifndef KIV_DEVDB_EXE
    GTEST_SKIP() << "generator not built";
#else
    REQUIRE_DEVICE_FACTS();
    const std::string templates = std::string(KIV_SOURCE_DIR) + "/tools/devdb/templates";
    const struct {
        const char* what;
        const char* file;
        const char* text;
    } cases[] = {
        {"a row without a value per variant", "baseline.txt", "key otp flash\nMode84 0\n"},
        {"no variant row", "common.txt", "# nothing but a comment\n"},
        {"a family without the variant asked for", "pic18.txt", "key standard\nMode84 3\n"},
        {"a family left out", "pic32.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = TempDir();
        ASSERT_FALSE(dir.empty());
        // Each case gets a fresh copy of the real templates, with one file damaged or removed.
        std::filesystem::copy(templates, dir + "/templates");
        const std::string file = dir + "/templates/" + c.file;
        // A null text removes the file instead of rewriting it.
        if (c.text) std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        else std::filesystem::remove(file);
        const std::string cmd = std::string("'") + KIV_DEVDB_EXE + "' '" + FactsDir() + "' '" + dir + "/out'" +
                                " --templates '" + dir + "/templates' 2>/dev/null";
        const int status = std::system(cmd.c_str());
        // The exit status must be exactly 1, and the tables file must not have been written.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_FALSE(Exists(dir + "/out/builtin_tables.cpp"));
        std::filesystem::remove_all(dir);
    }
#endif
}

TEST(BuiltinDatabaseGenerator, OlderVariantHas1051MenuEntriesAndNoDeviceIdChecksumKeys) {
#ifndef KIV_DEVDB_EXE
    GTEST_SKIP() << "generator not built";
#else
    REQUIRE_DEVICE_FACTS();
    std::string out = TempDir();
    ASSERT_EQ(RunGenerator(out, true), 0);
    std::string tables = ReadFile(out + "/builtin_tables.cpp");
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Searching again from p+1 counts every position where the text starts.
        for (size_t p = tables.find(what); p != std::string::npos; p = tables.find(what, p + 1)) ++n;
        return n;
    };
    // 1051 rows, 23 of them headings, leave 1028 device rows, which is the count matched against
    // the current tables below.
    EXPECT_EQ(count("kiv::kMenuDevice}") + count("kiv::kMenuHeading}"), 1051u);
    EXPECT_EQ(count("kiv::kMenuHeading}"), 23u);
    for (int p = 0; p < 65; ++p) {
        char n[32];
        std::snprintf(n, sizeof n, "/text_%02d.cpp", p);
        // No generated piece of the older variant may mention DevId32Cs.
        EXPECT_EQ(ReadFile(out + n).find("DevId32Cs"), std::string::npos) << n;
    }
    // The same numbering: every older row carries the number of the same device.
    std::string current = ReadFile(std::string(KIV_SOURCE_DIR) + "/core/device/builtin/builtin_tables.cpp");
    std::istringstream rows(tables);
    std::string line;
    size_t checked = 0;
    while (std::getline(rows, line)) {
        if (line.find("kiv::kMenuDevice}") == std::string::npos) continue;
        // Each older device row must appear verbatim in the current tables, so both variants pair
        // each number with the same name.
        EXPECT_NE(current.find(line), std::string::npos) << line;
        ++checked;
    }
    EXPECT_EQ(checked, 1028u);
    // The output folder is removed through the shell, and the command's status is ignored.
    std::system(("rm -rf '" + out + "'").c_str());
#endif
}

}  // namespace
}  // namespace kiv
