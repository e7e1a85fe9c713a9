// No part is driven above its own limits: for one part of every family a Vdd
// and a Vpp half a volt above the part's published ceilings, given through a
// configuration file at start, through KivOpenConfigFile and through
// KivSetVoltData, are refused before the port opens, and the programmer on
// the line (the emulator, over a pseudo-terminal) sees no frame; voltages
// kept from another part are refused by the run itself.
//
// The ceilings are the parts' programming guides' and data sheets'
// limits on VDD and MCLR/VPP as the public device facts give them
// (../shared/data/devices: piklab's <voltages> from the programming
// guides, the part list's programming supply range); a key-entry
// part, a serial EEPROM and an encoder take no high voltage on MCLR, so
// their Vpp ceiling is their supply's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kiv_api.h"
#include "road_support.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 14;  // COM15: KIV_COM15 names the emulator's line

struct Part {
    const char* name;     // emulator device and menu name
    uint32_t number;      // device number of the built-in table
    double vddLimit;      // V, the part's VDD ceiling for programming
    double vppLimit;      // V, its MCLR/VPP ceiling
    const char* source;   // where the two come from
};

// One part of every family, with its ceilings from the device facts.
const Part kParts[] = {
    {"PIC12F508", 0, 5.5, 13.5, "baseline: piklab 12F508 vdd_prog 5.5, vpp 13.5"},
    {"PIC16F877A", 392, 5.5, 13.5, "midrange: piklab 16F877A vdd_prog 5.5, vpp 13.5"},
    {"PIC16F1827", 285, 5.5, 9.0, "enhanced midrange: piklab 16F1827 vdd_prog 5.5, vpp 9.0"},
    {"PIC18F2320", 396, 5.5, 13.25, "PIC18: piklab 18F2320 vdd_prog 5.5, vpp 13.25"},
    {"PIC18F14K22", 0, 5.5, 9.0, "PIC18 K: piklab 18F14K22 vdd_prog 5.5, vpp 9.0"},
    {"PIC18F46J50", 0, 3.6, 3.6, "PIC18 J (key entry): pk2 PIC18F46J50 vdd_max 3.6"},
    {"dsPIC30F2010", 791, 5.5, 13.25, "dsPIC30: piklab 30F2010 vdd_prog 5.5, vpp 13.25"},
    {"PIC24FJ64GA002", 745, 3.6, 3.6, "PIC24FJ (key entry): piklab 24FJ64GA002 vdd_prog 3.6, vpp 3.6"},
    {"dsPIC33FJ128GP802", 887, 3.6, 3.6, "dsPIC33F (key entry): pk2 dsPIC33FJ128GP802 vdd_max 3.6"},
    {"PIC32MX250F128B", 991, 3.6, 3.6, "PIC32 (key entry): pk2 PIC32MX250F128B vdd_max 3.6"},
    {"24LC256", 1135, 5.5, 5.5, "serial EEPROM: piklab mem24 24LC256 vdd_max 5.5"},
    {"HCS301", 1081, 5.0, 5.0, "KeeLoq encoder: pk2 HCS301 vdd_max 5.0"},
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.name; }

std::string Volts(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The device number of a menu name, through the menu export.
uint32_t NumberOf(const char* name) {
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) != 0; ++i)
        if (item.Kind == 2 && item.Name != nullptr && std::string(item.Name) == name) return item.Id;
    return 0;
}

enum class Voltage { Vdd, Vpp };

class RoadVoltageLimits : public RoadTest, public ::testing::WithParamInterface<Part> {
protected:
    RoadVoltageLimits() : RoadTest(kCom) {}

    // A configuration for the part at the emulator's programming levels,
    // with the one voltage 0.5 V above the part's ceiling on line 5 or 6.
    fs::path Config(const char* file, Voltage over) {
        const Part& p = GetParam();
        const double vdd = p.vddLimit + 0.5, vpp = p.vppLimit + 0.5;
        std::string lines = "Device = " + std::to_string(Number()) + "\nCom = " + std::to_string(kCom) +
                            "\nProgrammerType = 1\nBaudRate = 1\n";
        if (over == Voltage::Vdd) lines += "VddMin = " + Volts(vdd) + "\nVddMax = " + Volts(vdd) + "\n";
        else lines += "Vpp = " + Volts(vpp) + "\n";
        lines += kivtest::VoltageLines(emulator_.Device(), lines);
        const fs::path path = dir_ / file;
        std::ofstream(path) << lines;
        return path;
    }

    // A configuration at the emulator's programming levels only.
    fs::path GoodConfig() {
        const std::string lines = "Device = " + std::to_string(Number()) + "\nCom = " + std::to_string(kCom) +
                                  "\nProgrammerType = 1\nBaudRate = 1\n";
        const fs::path path = dir_ / "good.cfg";
        std::ofstream(path) << lines << kivtest::VoltageLines(emulator_.Device(), lines);
        return path;
    }

    uint32_t Number() {
        const Part& p = GetParam();
        return p.number != 0 ? p.number : NumberOf(p.name);
    }

    // What a refusal of `over` must name: the key and its line, and the
    // part with its ceiling where the programmer's own range does not
    // refuse the value first (above 5.5 V Vdd, 13.5 V Vpp).
    void ExpectNamed(const std::string& message, Voltage over, const std::string& file) {
        const Part& p = GetParam();
        const bool vdd = over == Voltage::Vdd;
        if (!file.empty()) {
            EXPECT_NE(message.find(file), std::string::npos) << message;
            EXPECT_NE(message.find(vdd ? "line 5: VddMin" : "line 5: Vpp"), std::string::npos) << message;
        }
        const double limit = vdd ? p.vddLimit : p.vppLimit;
        const bool partNamed = vdd ? limit + 0.5 <= 5.5 : limit + 0.5 <= 13.5;
        if (partNamed || file.empty()) {
            const std::string rule = std::string(vdd ? "Vdd" : "Vpp") + " can't be higher than " + Volts(limit) +
                                     "V for " + p.name;
            EXPECT_NE(message.find(rule), std::string::npos) << message;
        }
    }
};

TEST_P(RoadVoltageLimits, AConfigurationFileAboveThePartsLimitsIsRefusedAtStart) {
    const Part& p = GetParam();
    ASSERT_TRUE(emulator_.SetDevice(p.name));
    ASSERT_NE(Number(), 0u) << p.name << " is no menu entry";
    for (Voltage over : {Voltage::Vdd, Voltage::Vpp}) {
        SCOPED_TRACE(over == Voltage::Vdd ? "Vdd" : "Vpp");
        const fs::path config = Config("over.cfg", over);
        EXPECT_EQ(KivStartApplication(config.c_str()), 14) << p.source;
        ExpectNamed(KivGetLastMessage(), over, config.string());
        EXPECT_EQ(emulator_.FramesReceived(), 0u);
    }
}

TEST_P(RoadVoltageLimits, KivOpenConfigFileAboveThePartsLimitsKeepsTheSettingsInForce) {
    const Part& p = GetParam();
    ASSERT_TRUE(emulator_.SetDevice(p.name));
    ASSERT_NE(Number(), 0u) << p.name << " is no menu entry";
    ASSERT_EQ(KivStartApplication(GoodConfig().c_str()), 0) << KivGetLastMessage();
    KivVoltData before{};
    KivGetVoltData(&before, 0);
    for (Voltage over : {Voltage::Vdd, Voltage::Vpp}) {
        SCOPED_TRACE(over == Voltage::Vdd ? "Vdd" : "Vpp");
        const fs::path config = Config("over.cfg", over);
        EXPECT_EQ(KivOpenConfigFile(config.c_str(), 1), 1) << p.source;
        ExpectNamed(KivGetLastMessage(), over, config.string());
        KivVoltData after{};
        KivGetVoltData(&after, 0);
        EXPECT_EQ(after.VddMin, before.VddMin);
        EXPECT_EQ(after.VddMax, before.VddMax);
        EXPECT_EQ(after.Vpp, before.Vpp);
        EXPECT_EQ(emulator_.FramesReceived(), 0u);
    }
}

TEST_P(RoadVoltageLimits, KivSetVoltDataAboveThePartsLimitsIsRefused) {
    const Part& p = GetParam();
    ASSERT_TRUE(emulator_.SetDevice(p.name));
    ASSERT_NE(Number(), 0u) << p.name << " is no menu entry";
    ASSERT_EQ(KivStartApplication(GoodConfig().c_str()), 0) << KivGetLastMessage();
    KivVoltData good{};
    KivGetVoltData(&good, 0);
    for (Voltage over : {Voltage::Vdd, Voltage::Vpp}) {
        SCOPED_TRACE(over == Voltage::Vdd ? "Vdd" : "Vpp");
        KivVoltData data = good;
        data.Lvp = 0;
        if (over == Voltage::Vdd) data.VddMin = data.VddMax = static_cast<uint32_t>((p.vddLimit + 0.5) * 1000 + 0.5);
        else data.Vpp = static_cast<uint32_t>((p.vppLimit + 0.5) * 1000 + 0.5);
        EXPECT_EQ(KivSetVoltData(&data), 1) << p.source;
        ExpectNamed(KivGetLastMessage(), over, "");
        KivVoltData after{};
        KivGetVoltData(&after, 0);
        EXPECT_EQ(after.VddMax, good.VddMax);
        EXPECT_EQ(after.Vpp, good.Vpp);
        EXPECT_EQ(emulator_.FramesReceived(), 0u);
    }
}

// Settings kept from another part: a PIC16F877A's 13 V on MCLR (its
// programming guide allows 13.5 V) kept when a PIC16F1827 (9 V at
// most) is selected are refused by the run itself, before the port opens.
class RoadKeptVoltages : public RoadTest {
protected:
    RoadKeptVoltages() : RoadTest(kCom) {}
};

TEST_F(RoadKeptVoltages, AnOperationAtVoltagesAboveThePartsLimitsSendsNothing) {
    ASSERT_TRUE(emulator_.SetDevice("PIC16F877A"));
    const fs::path config = dir_ / "kept.cfg";
    std::ofstream(config) << "Device = 392\nCom = " << kCom
                          << "\nProgrammerType = 1\nBaudRate = 1\nVddMin = 5.0\nVddMax = 5.0\nVpp = 13.0\n";
    ASSERT_EQ(KivStartApplication(config.c_str()), 0) << KivGetLastMessage();
    const uint32_t pic16f1827 = NumberOf("PIC16F1827");
    ASSERT_NE(pic16f1827, 0u);
    ASSERT_EQ(KivSelectDevice(static_cast<int>(pic16f1827), 1), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.SetDevice("PIC16F1827"));
    const size_t before = emulator_.FramesReceived();
    for (const Action action : {kProgram, kVerify, kRead, kBlankCheck}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(Do(action), 55);
        EXPECT_STREQ(KivGetLastMessage(), "Vpp can't be higher than 9.00V for PIC16F1827");
    }
    EXPECT_EQ(emulator_.FramesReceived(), before);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, RoadVoltageLimits, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
