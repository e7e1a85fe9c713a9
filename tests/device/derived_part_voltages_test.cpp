// Parts the device facts describe by no voltage of their own take the
// voltages of the silicon they are: a variant named after its base part with
// something added takes the base part's (PIC12LF1840T39A and T48A are a
// PIC12LF1840 and a transmitter in one package, their data sheets 40001636
// and 40001594; PIC16F1829LIN and PIC18F14K22LIN add a LIN transceiver), and
// a part without facts takes those of the parts sharing its data sheet
// (PIC18F66J99/86J99/96J99 under data sheet 30000575 with the PIC18F..J94
// parts). Every default and ceiling of the built-in record matches.
#include <gtest/gtest.h>

#include <string>

#include "device/current_device.h"
#include "kiv_api.h"

namespace {

struct Voltages {
    float vddMin, vddMax, vddDef, vddAbs, vppDef, vppAbs;
};

Voltages VoltagesOf(const char* name) {
    EXPECT_EQ(KivSelectDeviceByName(name, 0), 0) << name << ": " << KivGetLastMessage();
    const kiv::DeviceRecord& d = kiv::CurrentDevice();
    return {d.VddMin, d.VddMax, d.VddDef, d.VddAbs, d.VppDef, d.VppAbs};
}

TEST(DerivedPartVoltages, AVariantOrAPartWithoutFactsHasTheVoltagesOfItsSilicon) {
    struct Case {
        const char* part;
        const char* silicon;
        float vddTop;  // the supply top of the silicon's facts
    };
    const Case cases[] = {
        {"PIC12LF1840T39A", "PIC12LF1840", 3.6f},   // part list: PIC12LF1840 vdd_max 3.6
        {"PIC12LF1840T48A", "PIC12LF1840", 3.6f},
        {"PIC16F1829LIN", "PIC16F1829", 5.5f},      // piklab 16F1829 vdd_prog max 5.5
        {"PIC18F14K22LIN", "PIC18F14K22", 5.5f},    // piklab 18F14K22 vdd_prog max 5.5
        {"PIC18F66J99", "PIC18F66J94", 3.6f},       // part list: the J94 parts' vdd_max 3.6
        {"PIC18F86J99", "PIC18F86J94", 3.6f},
        {"PIC18F96J99", "PIC18F96J94", 3.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " as " + c.silicon);
        const Voltages silicon = VoltagesOf(c.silicon);
        const Voltages part = VoltagesOf(c.part);
        EXPECT_FLOAT_EQ(part.vddAbs, c.vddTop);
        EXPECT_FLOAT_EQ(part.vddMin, silicon.vddMin);
        EXPECT_FLOAT_EQ(part.vddMax, silicon.vddMax);
        EXPECT_FLOAT_EQ(part.vddDef, silicon.vddDef);
        EXPECT_FLOAT_EQ(part.vddAbs, silicon.vddAbs);
        EXPECT_FLOAT_EQ(part.vppDef, silicon.vppDef);
        EXPECT_FLOAT_EQ(part.vppAbs, silicon.vppAbs);
    }
}

// Where a part has no MCLR/VPP fact, the parts sharing its data sheet or
// programming document give it before the lowest top of its part-list
// family: piklab's programming guides of the siblings.
TEST(DerivedPartVoltages, APartWithoutAnMclrFactTakesTheLowestTopItsSiblingsGive) {
    struct Case {
        const char* part;
        float vppAbs;
        const char* source;
    };
    const Case cases[] = {
        {"PIC18F4520", 13.25f, "programming document 39622: PIC18F2520 and others vpp 9.0..13.25"},
        {"PIC18F4580", 13.25f, "programming document 39622"},
        {"PIC18F6628", 13.25f, "programming document 39643: PIC18F6527 and others vpp 9.0..13.25"},
        {"PIC18F6723", 13.25f, "programming document 39643"},
        {"PIC18F8628", 13.25f, "programming document 39643"},
        {"PIC18F8723", 13.25f, "programming document 39643"},
        {"PIC12HV609", 13.0f, "data sheet 41302: PIC12F609/615/617 vpp 10..13"},
        {"PIC12HV615", 13.0f, "data sheet 41302"},
        {"PIC12HV752", 13.0f, "data sheet 41576: PIC12F752 vpp 10..13"},
        {"PIC16HV610", 13.0f, "data sheet 41288: PIC16F610/616 vpp 10..13"},
        {"PIC16HV616", 13.0f, "data sheet 41288"},
        {"PIC16HV785", 12.0f, "data sheet 41249: PIC16F785 vpp 10..12"},
        // No sibling of programming document 39576 has a fact: the
        // family's safe value stays.
        {"PIC18F452", 12.0f, "part-list family PIC18F: the lowest top of its members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + ": " + c.source);
        EXPECT_FLOAT_EQ(VoltagesOf(c.part).vppAbs, c.vppAbs);
    }
}

}  // namespace
