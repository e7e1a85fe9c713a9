// Finding a device by the names the library's menu uses: every menu name is
// a model or is refused with a reason the emulator documents.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_models.h"

namespace kivemu_test {
namespace {

// The device names of the library's menu, read from its committed table.
std::vector<std::string> MenuNames() {
    // The path is built from KIV_SOURCE_DIR. If the table file is absent, the stream never opens,
    // getline fails at once and the list comes back empty, which makes the menu test skip.
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/core/device/builtin/builtin_tables.cpp");
    std::vector<std::string> names;
    // A line counts only if it holds one whole entry of the form {number, "name",
    // kiv::kMenuDevice}, with optional whitespace around it. An entry that is split over lines, or
    // that carries another tag, is not read.
    const std::regex entry(R"re(^\s*\{\d+, "(.*)", kiv::kMenuDevice\},\s*$)re");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        // regex_match must fit the whole line, not a substring of it, and m[1] is the text between
        // the quotes.
        if (std::regex_match(line, m, entry)) names.push_back(m[1]);
    }
    return names;
}

// Each menu name must either find a model with an empty refusal, or fail lookup with a refusal
// that names one of the two families the pattern allows. A "not in the device facts" refusal
// therefore fails this test.
TEST(DeviceLookup, TakesEveryMenuNameOrRefusesItForAFamilyItDoesNotEmulate) {
    const std::vector<std::string> names = MenuNames();
    if (names.empty()) GTEST_SKIP() << "no device menu in core/device/builtin";
    // The families without a target (README, "Target memories").
    const std::regex documented(R"(^.*: the (PIC17C core|MCP250xx configuration memory) is not emulated$)");
    for (const std::string& name : names) {
        const std::string why = kivemu::DeviceRefusal(name);
        // A found model must come with an empty refusal, so the two calls cannot disagree about
        // the same name.
        if (kivemu::FindDeviceModel(name) != nullptr) {
            EXPECT_EQ(why, "") << name;
        } else {
            EXPECT_TRUE(std::regex_match(why, documented)) << why;
        }
    }
}

TEST(DeviceLookup, IgnoresCaseAndTakesLowVoltageAndGenericSerialEepromNames) {
    struct Case {
        const char* asked;
        const char* model;
        kivemu::Family family;
        uint32_t words;   // program words, or bytes of a serial EEPROM
    };
    // Lookup ignores letter case, drops an "(LVP)" suffix and maps the bracketed serial EEPROM
    // spellings to their generic "24xx" rows. The last column holds bytes for those rows and
    // program words for the others.
    const Case cases[] = {
        {"pic16f877a", "PIC16F877A", kivemu::Family::Midrange, 8192},
        {"PIC16F877A(LVP)", "PIC16F877A", kivemu::Family::Midrange, 8192},
        {"pic16f88(lvp)", "PIC16F88", kivemu::Family::Midrange, 4096},
        {"24(AA,LC)256", "24xx256", kivemu::Family::SerialEeprom, 32768},
        {"24(AA,C,LC)00", "24xx00", kivemu::Family::SerialEeprom, 16},
        {"24(AA,LC)1026", "24xx1026", kivemu::Family::SerialEeprom, 131072},
        {"DSPIC33FJ256GP710", "dsPIC33FJ256GP710", kivemu::Family::Pic24, 87552},
        {"dsPIC33FJ128GP706A", "dsPIC33FJ128GP706A", kivemu::Family::Pic24, 44032},
        {"dsPIC33FJ128GP706", "dsPIC33FJ128GP706", kivemu::Family::Pic24, 44032},
        {"PIC24FJ1024GB610", "PIC24FJ1024GB610", kivemu::Family::Pic24, 352256},
        {"rfpic12f675f", "RFPIC12F675F", kivemu::Family::Midrange, 1024},
        {"PIC16F15313", "PIC16F15313", kivemu::Family::Midrange, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const kivemu::DeviceModel* m = kivemu::FindDeviceModel(c.asked);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, c.model);
        EXPECT_EQ(m->family, c.family);
        const kivemu::SerialEepromModel* e = kivemu::SerialEepromOf(*m);
        // SerialEepromOf gives null for a model that is not a serial EEPROM, which picks the field
        // to compare. For example, "24(AA,LC)1026" must give 131072 bytes, while "pic16f88(lvp)"
        // must give 4096 program words.
        EXPECT_EQ(e != nullptr ? e->bytes : m->pmWords, c.words);
        EXPECT_EQ(kivemu::DeviceRefusal(c.asked), "");
    }
}

TEST(DeviceLookup, RefusesANameItCannotModelSayingWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"PIC17C756", "PIC17C756: the PIC17C core is not emulated"},
        {"mcp25050", "mcp25050: the MCP250xx configuration memory is not emulated"},
        {"PIC99X1", "PIC99X1: not in the device facts"},
        {"24(AA,LC)999", "24(AA,LC)999: not in the device facts"},
        {"24(AA,LC)", "24(AA,LC): not in the device facts"},
        {"PIC99X1(LVP)", "PIC99X1(LVP): not in the device facts"},
    };
    // A refusal echoes the name exactly as it was asked, keeping "(LVP)" and lower case, as
    // "mcp25050" shows. Unknown names get "not in the device facts" rather than a family reason.
    for (const auto& [name, why] : cases) {
        EXPECT_EQ(kivemu::FindDeviceModel(name), nullptr) << name;
        EXPECT_EQ(kivemu::DeviceRefusal(name), why);
    }
}

}  // namespace
}  // namespace kivemu_test
