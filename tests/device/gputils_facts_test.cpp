// The built-in database's facts for every 8-bit menu device (baseline,
// midrange, enhanced midrange, PIC18, PIC18 J), held to gputils' installed
// files under /usr/share/gputils, which the generator never reads:
// - the linker script (lkr/<part>_g.lkr): program memory, data EEPROM (or
//   data flash), ID locations and the configuration area, as its CODEPAGEs;
// - the maker's header (header/p<part>.inc): each configuration word's
//   address and, from its settings' values, the bits the word implements;
// - for the PIC18 J parts, whose headers list settings without values,
//   gpasm's own processor data (gpasm -s) for the masks.
// Where gputils' files are themselves wrong, the device is listed in
// tests/data/devdb/gputils_known_errors.txt with the reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/builtin/builtin.h"
#include "device/database_parser.h"
#include "device/device_menu.h"
#include "device/device_record.h"
#include "device/fuse_set.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

const fs::path kGputils = "/usr/share/gputils";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// The five 8-bit kinds the check covers.
enum Kind { kBaseline, kMidrange, kEnhanced, kPic18, kPic18J, kKinds };
const char* const kKindNames[kKinds] = {"baseline", "midrange", "enhanced midrange", "PIC18", "PIC18 J"};

// gputils' file name of a menu device: "PIC16F873A(LVP)" -> "16f873a",
// "rfPIC12F675F" -> "rf675f", "rfPIC12C509AF" -> "rf509af".
std::string GputilsName(std::string menuName) {
    const size_t lvp = menuName.find("(LVP)");
    if (lvp != std::string::npos) menuName.erase(lvp);
    std::string n = Lower(menuName);
    if (n.rfind("rfpic12", 0) == 0) return "rf" + n.substr(8);
    if (n.rfind("pic", 0) == 0) return n.substr(3);
    return n;
}

struct Range {
    bool present = false;
    uint32_t first = 0, last = 0;
    uint32_t Size() const { return present ? last - first + 1 : 0; }
};

// The CODEPAGEs of a linker script by what they hold.
struct LinkerFacts {
    uint32_t programEnd = 0;  // one past the last program address (words; PIC18 bytes)
    Range eeprom, ids, config;
};

LinkerFacts ReadLinkerScript(const std::string& text) {
    LinkerFacts f;
    static const std::regex page(R"(^\s*CODEPAGE\s+NAME=(\S+)\s+START=(0x[0-9A-Fa-f]+)\s+END=(0x[0-9A-Fa-f]+))");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, page)) continue;
        std::string name = Lower(m[1].str());
        if (!name.empty() && name[0] == '.') name.erase(0, 1);
        const uint32_t first = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
        const uint32_t last = static_cast<uint32_t>(std::stoul(m[3].str(), nullptr, 16));
        auto set = [&](Range& r) { r = Range{true, first, last}; };
        if (name == "eedata" || name == "flashdata") set(f.eeprom);
        else if (name == "idlocs" || name == "userid" || name == "usrlocs") set(f.ids);
        else if (name == "config" || name == "cfgmem") set(f.config);
        else if (name == "devid" || name == "device_id" || name == "calib" || name == "caldata") continue;
        else f.programEnd = std::max(f.programEnd, last + 1);  // program pages, vectors, the calibration word
    }
    return f;
}

// What a header's settings say of one configuration word: the bits some
// setting sets or clears, the bit span of each multi-valued setting, and
// whether a setting has a single all-ones value (which places no bits).
struct HeaderWord {
    uint32_t named = 0;     // bits a setting's values differ in, or that all clear
    uint32_t spans = 0;     // from each setting's lowest to its highest such bit
    bool unplaced = false;  // a setting whose one value names no bit
};

uint32_t Span(uint32_t bits) {
    if (bits == 0) return 0;
    int low = 0, high = 31;
    while (!(bits >> low & 1)) ++low;
    while (!(bits >> high & 1)) --high;
    return static_cast<uint32_t>(((uint64_t{1} << (high + 1)) - 1) & ~((uint64_t{1} << low) - 1));
}

// By address; empty when the header gives no values (PIC18 J parts).
std::map<uint32_t, HeaderWord> ReadHeaderConfig(const std::string& text, uint32_t width) {
    std::map<std::string, uint32_t> address;
    static const std::regex row(R"(^;\s+(CONFIG\w*)\s+([0-9A-Fa-f]+)h\s*$)");
    static const std::regex section(R"(^;-----\s+(\S+)\s+Options)");
    static const std::regex option(R"(^_\w+\s+EQU\s+H'([0-9A-Fa-f]+)')");
    std::map<uint32_t, HeaderWord> words;
    std::istringstream in(text);
    std::string line, current;
    std::vector<uint32_t> group;
    auto close = [&] {
        if (!group.empty() && address.count(current)) {
            uint32_t all = width, any = 0;
            for (uint32_t v : group) {
                all &= v;
                any |= v;
            }
            const uint32_t bits = ((any ^ all) | (~any & width)) & width;
            HeaderWord& w = words[address[current]];
            w.named |= bits;
            w.spans |= Span(bits);
            if (bits == 0) w.unplaced = true;
        }
        group.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        if (std::regex_search(line, m, row)) {
            address[m[1].str()] = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
        } else if (std::regex_search(line, m, section)) {
            close();
            current = m[1].str();
        } else if (line.rfind(";-----", 0) == 0) {
            close();
            current.clear();
        } else if (!current.empty() && std::regex_search(line, m, option)) {
            group.push_back(static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16)) & width);
        } else if (line.find_first_not_of(" \t") == std::string::npos) {
            close();
        }
    }
    close();
    return words;
}

// gpasm's processor data (gpasm -s): configuration word masks by address,
// per processor (its first name, lower case).
std::map<std::string, std::map<uint32_t, uint32_t>> ReadGpasmMasks() {
    std::map<std::string, std::map<uint32_t, uint32_t>> out;
    FILE* p = popen("gpasm -s 2>/dev/null", "r");
    if (p == nullptr) return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    static const std::regex names(R"(^Names\s*:\s*([^,\s]+))");
    static const std::regex word(R"(Config Word\s*:\s*address = (0x[0-9A-Fa-f]+), mask = (0x[0-9A-Fa-f]+))");
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, names)) {
            current = Lower(m[1].str());
            if (current.rfind("pic", 0) == 0) current.erase(0, 3);
        } else if (!current.empty() && std::regex_search(line, m, word)) {
            out[current][static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16))] =
                static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
        }
    }
    return out;
}

// The listed errors of gputils' files: device (menu name) -> reason.
std::map<std::string, std::string> ReadKnownErrors() {
    std::map<std::string, std::string> out;
    std::istringstream in(ReadText(fs::path(KIV_TEST_DATA) / "devdb" / "gputils_known_errors.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// The menu's devices under the given headings, by name and number, in menu
// order.
std::vector<std::pair<std::string, uint32_t>> MenuDevicesUnder(const std::set<std::string>& headings) {
    std::vector<std::pair<std::string, uint32_t>> devices;
    bool under = false;
    DeviceMenuEntry e{};
    for (int32_t i = 0; GetMenuItem(i, &e); ++i) {
        if (e.kind == 1) under = headings.count(e.name) != 0;
        else if (under) devices.emplace_back(e.name, e.id);
    }
    return devices;
}

Kind KindOf(const DeviceRecord& d) {
    if (d.bPic18F) return d.b18Jof18F != 0 ? kPic18J : kPic18;
    if (d.Bit12) return kBaseline;
    return d.FuAbsAddr >= 0x8000 ? kEnhanced : kMidrange;
}

// The database's mask of each configuration address.
std::map<uint32_t, uint32_t> DatabaseMasks(const DeviceRecord& d, Kind kind) {
    std::map<uint32_t, uint32_t> out;
    if (kind == kPic18J && d.b18Jof18F == 2) {
        for (unsigned k = 0; k < 16; ++k) out[d.FuAbsAddr + k] = (ConfigWordMask(d, k / 2) >> (8 * (k % 2))) & 0xFF;
    } else if (kind == kPic18 || kind == kPic18J) {
        for (unsigned k = 0; k < 14; ++k) {
            const uint32_t m = ConfigWordMask(d, k) & 0xFF;
            if (k < d.FuQuan || m != 0) out[d.FuAbsAddr + k] = m;
        }
    } else {
        for (unsigned k = 0; k < d.FuQuan; ++k) out[d.FuAbsAddr + k] = ConfigWordMask(d, k);
    }
    return out;
}

class GputilsFacts : public ::testing::Test {
protected:
    void SetUp() override {
        previousHandler_ = SetDatabaseWarningHandler(nullptr);
        RegisterBuiltinDatabase();
    }
    void TearDown() override { SetDatabaseWarningHandler(previousHandler_); }
    DatabaseWarningHandler previousHandler_ = nullptr;
};

TEST_F(GputilsFacts, EveryEightBitMenuDeviceAgreesWithGputilsFilesOrIsAListedGputilsError) {
    if (!fs::is_directory(kGputils / "lkr") || !fs::is_directory(kGputils / "header"))
        GTEST_SKIP() << "gputils is not installed (no " << kGputils << "/lkr and header): scripts/setup installs it";
    const std::set<std::string> headings = {"PIC12C MCU (OTP)", "PIC16C MCU (OTP)", "PIC10F MCU (Flash)",
                                            "PIC12F MCU (Flash)", "PIC16F MCU (Flash)", "PIC18F MCU",
                                            "PIC18F(J) MCU", "PIC18F(K) MCU", "rfPIC MCU (OTP)"};
    const auto gpasm = ReadGpasmMasks();
    ASSERT_FALSE(gpasm.empty()) << "gpasm -s gave no processor data";
    const auto known = ReadKnownErrors();
    struct Tally {
        int checked = 0, agree = 0, listed = 0, headerMasks = 0, gpasmMasks = 0;
    } tally[kKinds];
    std::set<std::string> listedSeen;
    std::string faults;
    for (const auto& [menuName, id] : MenuDevicesUnder(headings)) {
        DeviceRecord d{};
        ASSERT_EQ(DeliverDeviceByNumber(id, &d), 0) << menuName;
        FreeFuseSet(d.FuseSet);
        const Kind kind = KindOf(d);
        const bool pic18 = kind == kPic18 || kind == kPic18J;
        const uint32_t width = kind == kBaseline ? 0xFFF : pic18 ? 0xFF : 0x3FFF;
        ++tally[kind].checked;

        std::vector<std::string> wrong;
        const std::string base = GputilsName(menuName);
        const fs::path lkr = kGputils / "lkr" / (base + "_g.lkr");
        // The rfPIC headers are named without the "p".
        fs::path header = kGputils / "header" / ("p" + base + ".inc");
        if (!fs::exists(header)) header = kGputils / "header" / (base + ".inc");
        if (!fs::exists(lkr) || !fs::exists(header)) {
            wrong.push_back("no linker script or header in gputils");
        } else {
            const LinkerFacts l = ReadLinkerScript(ReadText(lkr));
            // Program memory: words, two image bytes each (PIC18: bytes).
            const uint32_t pmBytes = pic18 ? l.programEnd : l.programEnd * 2;
            if (d.PmSize != pmBytes) wrong.push_back("program " + std::to_string(d.PmSize) + " bytes, gputils " + std::to_string(pmBytes));
            if (d.DmSize != l.eeprom.Size() || (l.eeprom.present && d.DmAbsAddr != l.eeprom.first))
                wrong.push_back("EEPROM " + std::to_string(d.DmSize) + " at " + Hex(d.DmAbsAddr) + ", gputils " +
                                std::to_string(l.eeprom.Size()) + " at " + Hex(l.eeprom.first));
            const uint32_t idBytes = pic18 ? l.ids.Size() : l.ids.Size() * 2;
            if (d.IdSize != idBytes || (l.ids.present && d.IdAbsAddr != l.ids.first))
                wrong.push_back("ID " + std::to_string(d.IdSize) + " bytes at " + Hex(d.IdAbsAddr) + ", gputils " +
                                std::to_string(idBytes) + " at " + Hex(l.ids.first));
            // Configuration area: where it starts and how many words (bytes).
            if (!l.config.present || d.FuAbsAddr != l.config.first) {
                wrong.push_back("configuration at " + Hex(d.FuAbsAddr) + ", gputils " + Hex(l.config.first));
            } else {
                // A PIC18 carries its family's whole block (14 bytes; a J part
                // 8, or 16 as eight words), which gputils' area may end
                // within: the bytes past it must be unimplemented (below).
                const uint32_t count = d.b18Jof18F == 2 ? d.FuQuan * 2 : d.FuQuan;
                const uint32_t block = kind == kPic18 ? 14 : d.b18Jof18F == 2 ? 16 : 8;
                const bool countAgrees = pic18 ? count == block && l.config.Size() <= block : count == l.config.Size();
                if (!countAgrees)
                    wrong.push_back("configuration count " + std::to_string(count) + ", gputils " + std::to_string(l.config.Size()));
            }
            // Masks: from the header's settings, else from gpasm's data.
            const auto db = DatabaseMasks(d, kind);
            const auto words = ReadHeaderConfig(ReadText(header), width);
            if (!words.empty()) {
                ++tally[kind].headerMasks;
                std::set<uint32_t> addresses;
                for (const auto& [a, m] : db) addresses.insert(a);
                for (const auto& [a, w] : words) addresses.insert(a);
                for (uint32_t a : addresses) {
                    const uint32_t m = db.count(a) ? db.at(a) : 0;
                    const HeaderWord w = words.count(a) ? words.at(a) : HeaderWord{};
                    // Every bit a setting names is implemented; every
                    // implemented bit lies within a setting's span, unless a
                    // setting of the word is given no bit at all.
                    const bool agree = (w.named & ~m) == 0 && (w.unplaced || (m & ~(w.spans | w.named)) == 0);
                    if (!agree)
                        wrong.push_back("mask at " + Hex(a) + " " + Hex(m) + ", header settings name " + Hex(w.named) +
                                        (w.unplaced ? " (and an unplaced setting)" : ""));
                }
            } else {
                ++tally[kind].gpasmMasks;
                const auto it = gpasm.find(base);
                if (it == gpasm.end()) {
                    wrong.push_back("no configuration data in the header nor in gpasm");
                } else {
                    std::set<uint32_t> addresses;
                    for (const auto& [a, m] : db) addresses.insert(a);
                    for (const auto& [a, m] : it->second) addresses.insert(a);
                    for (uint32_t a : addresses) {
                        const uint32_t m = db.count(a) ? db.at(a) : 0;
                        const uint32_t g = it->second.count(a) ? it->second.at(a) & width : 0;
                        if (m != g) wrong.push_back("mask at " + Hex(a) + " " + Hex(m) + ", gpasm " + Hex(g));
                    }
                }
            }
        }
        const auto listing = known.find(menuName);
        if (wrong.empty()) {
            ++tally[kind].agree;
            if (listing != known.end()) faults += menuName + ": listed as a gputils error but agrees\n";
        } else if (listing != known.end()) {
            ++tally[kind].listed;
            listedSeen.insert(menuName);
        } else {
            faults += menuName + ":";
            for (const std::string& w : wrong) faults += " [" + w + "]";
            faults += "\n";
        }
    }
    for (const auto& [name, reason] : known)
        if (!listedSeen.count(name) && faults.find(name + ":") == std::string::npos)
            faults += name + ": listed, but not an 8-bit menu device that differs\n";

    std::printf("\n%-18s %8s %8s %14s %14s %12s\n", "family", "checked", "agree", "gputils errors", "header masks",
                "gpasm masks");
    Tally total;
    for (int k = 0; k < kKinds; ++k) {
        const Tally& t = tally[k];
        std::printf("%-18s %8d %8d %14d %14d %12d\n", kKindNames[k], t.checked, t.agree, t.listed, t.headerMasks,
                    t.gpasmMasks);
        total.checked += t.checked;
        total.agree += t.agree;
        total.listed += t.listed;
        total.headerMasks += t.headerMasks;
        total.gpasmMasks += t.gpasmMasks;
    }
    std::printf("%-18s %8d %8d %14d %14d %12d\n\n", "all", total.checked, total.agree, total.listed,
                total.headerMasks, total.gpasmMasks);
    EXPECT_GT(total.checked, 500);
    EXPECT_EQ(total.checked, total.agree + total.listed) << faults;
    EXPECT_EQ(faults, "");
}

// Parts whose header defines OSCCAL but which hold no factory calibration
// word in program memory, by menu name, with the reason from the data sheet.
// (None so far: every such part of the menu keeps its word.)
const std::map<std::string, std::string> kOsccalWithoutCalibrationWord = {};

// A factory calibration word erased with the program memory is lost for
// good: every 8-bit menu device whose maker's header defines OSCCAL keeps
// the word in its last program word (the baseline reset vector's MOVLW, the
// midrange parts' RETLW), which the database names as kept, or is listed
// above with the reason.
TEST_F(GputilsFacts, EveryEightBitMenuDeviceWithOsccalKeepsItsCalibrationWordOrIsListed) {
    if (!fs::is_directory(kGputils / "header"))
        GTEST_SKIP() << "gputils is not installed (no " << kGputils << "/header): scripts/setup installs it";
    static const std::regex osccal(R"((^|\n)OSCCAL\s+EQU\s)");
    const std::set<std::string> headings = {"PIC12C MCU (OTP)", "PIC16C MCU (OTP)", "PIC10F MCU (Flash)",
                                            "PIC12F MCU (Flash)", "PIC16F MCU (Flash)", "rfPIC MCU (OTP)"};
    int withOsccal = 0, kept = 0;
    std::set<std::string> listedSeen;
    std::string faults;
    for (const auto& [menuName, id] : MenuDevicesUnder(headings)) {
        const std::string base = GputilsName(menuName);
        fs::path header = kGputils / "header" / ("p" + base + ".inc");
        if (!fs::exists(header)) header = kGputils / "header" / (base + ".inc");
        if (!fs::exists(header) || !std::regex_search(ReadText(header), osccal)) continue;
        ++withOsccal;
        DeviceRecord d{};
        ASSERT_EQ(DeliverDeviceByNumber(id, &d), 0) << menuName;
        FreeFuseSet(d.FuseSet);
        const uint32_t lastWord = d.PmSize / 2 - 1;
        const bool keeps = (d.SpacePreserve & 0x01) != 0 && d.PmPreserveAddr1 == lastWord;
        const auto listing = kOsccalWithoutCalibrationWord.find(menuName);
        if (listing != kOsccalWithoutCalibrationWord.end()) {
            listedSeen.insert(menuName);
            if (keeps) faults += menuName + ": listed without a calibration word, but keeps one\n";
        } else if (keeps) {
            ++kept;
        } else {
            faults += menuName + ": OSCCAL in its header, but no calibration word kept at " + Hex(lastWord) +
                      " (SpacePreserve " + Hex(d.SpacePreserve) + ", PmPreserveAddr1 " + Hex(d.PmPreserveAddr1) + ")\n";
        }
    }
    for (const auto& [name, reason] : kOsccalWithoutCalibrationWord)
        if (!listedSeen.count(name)) faults += name + ": listed, but not a menu device whose header defines OSCCAL\n";
    std::printf("[ osccal ] %d 8-bit menu devices define OSCCAL, %d keep the calibration word, %zu listed\n",
                withOsccal, kept, listedSeen.size());
    // PIC10F200..222, PIC12F508..529, PIC16F505..570, PIC12F629/675,
    // PIC16F630/676 and the OTP parts: more than thirty.
    EXPECT_GT(withOsccal, 30);
    EXPECT_EQ(faults, "");
}

}  // namespace
}  // namespace kiv
