// The voltages of every part of the menu: the defaults a newly selected part
// gets lie within its ceilings (VddAbs, VppAbs) and pass the voltage page's
// rules; for a part the emulator models, whose levels come from the public
// device facts, the ceilings allow no more than those facts, and the
// emulated part is refused programming entry half a volt above its limits,
// on VDD as on MCLR/VPP.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "device_models.h"
#include "device_sweep.h"
#include "kiv_api.h"
#include "programming_entry.h"
#include "target_serial_flash.h"

namespace {

constexpr double kOver = 0.5;

std::string Describe(const kiv::DeviceRecord& d) {
    char text[200];
    std::snprintf(text, sizeof text, "VddMin %.2f VddMax %.2f VddDef %.2f VddAbs %.2f VppDef %.2f VppAbs %.2f",
                  double(d.VddMin), double(d.VddMax), double(d.VddDef), double(d.VddAbs), double(d.VppDef),
                  double(d.VppAbs));
    return text;
}

TEST(DeviceSweepVoltages, EveryMenuPartsDefaultsLieWithinItsLimitsAndTheEmulatorRefusesAbove) {
    const std::vector<sweep::MenuDevice> devices = sweep::SweptDevices();
    ASSERT_GT(devices.size(), 1000u);
    int modelled = 0, refused = 0;
    for (const sweep::MenuDevice& device : devices) {
        SCOPED_TRACE(device.name + " (" + std::to_string(device.number) + ")");
        // The programmer's own serial flash is no part on a target's pins.
        if (kivemu::FindSerialFlashDeviceModel(device.name.c_str()) != nullptr) continue;
        // A part the library refuses to select (its data do not hold
        // together) is never programmed: the sweep lists it as known.
        if (KivSelectDevice(static_cast<int>(device.number), 0) != 0) {
            ++refused;
            continue;
        }
        const kiv::DeviceRecord& d = kiv::CurrentDevice();
        const std::string facts = Describe(d);

        // Every part has its ceilings, and its defaults lie within them.
        EXPECT_GT(d.VddAbs, 0.0f) << facts;
        EXPECT_GT(d.VppAbs, 0.0f) << facts;
        EXPECT_LE(d.VddMin, d.VddMax) << facts;
        EXPECT_LE(d.VddMax, d.VddAbs) << facts;
        EXPECT_LE(d.VddDef, d.VddAbs) << facts;
        EXPECT_LE(d.VppDef, d.VppAbs) << facts;
        // And the voltage page takes them as they are loaded (the programmer
        // supplying the target, normal entry).
        KivVoltData defaults{};
        KivGetVoltData(&defaults, 0);
        defaults.VddSource = 0;
        defaults.Lvp = 0;
        EXPECT_EQ(KivValidateVoltData(&defaults), 0) << KivGetLastMessage() << "; " << facts;

        const kivemu::DeviceModel* model = kivemu::FindDeviceModel(device.name);
        if (model == nullptr || model->volts.entry == kivemu::Entry::Unknown) continue;
        ++modelled;
        const kivemu::EntryVoltages& v = model->volts;
        kivemu::EntryLevels nominal;
        // A part the facts give no supply level for takes any: its default;
        // a key-entry part without an MCLR level takes it at its supply.
        nominal.vddVolts = v.vddNominal != 0 ? v.vddNominal / 1000.0 : double(d.VddDef);
        const double vppNominal = v.vppNominal != 0 ? v.vppNominal / 1000.0 : nominal.vddVolts;
        nominal.vppVolts = v.entry == kivemu::Entry::SupplyOnly ? 0.0 : vppNominal;
        ASSERT_EQ(kivemu::EntryRefusal(*model, nominal), "") << "the part enters at its nominal levels";
        // The library allows no more than the part's facts do (within a
        // converter step), and the emulated part, which has its limits from
        // those facts, is refused entry half a volt above them.
        if (v.vddMax != 0) {
            EXPECT_LE(d.VddAbs, v.vddMax / 1000.0 + kivemu::kVddStepVolts) << facts;
            kivemu::EntryLevels high = nominal;
            high.vddVolts = v.vddMax / 1000.0 + kOver;
            EXPECT_NE(kivemu::EntryRefusal(*model, high), "") << "Vdd " << high.vddVolts << "; " << facts;
        }
        if (v.entry != kivemu::Entry::SupplyOnly && v.vppMax != 0) {
            EXPECT_LE(d.VppAbs, v.vppMax / 1000.0 + kivemu::kVppStepVolts) << facts;
            kivemu::EntryLevels high = nominal;
            high.vppVolts = v.vppMax / 1000.0 + kOver;
            EXPECT_NE(kivemu::EntryRefusal(*model, high), "") << "Vpp " << high.vppVolts << "; " << facts;
        }
    }
    EXPECT_GT(modelled, 900);
    EXPECT_LE(refused, 4);
}

// The published top of a class of parts, on the supply (VDD) or on MCLR/VPP.
// Every part of the public device facts' part list and programming guides
// that belongs to a class stays at or below its top (../shared/data/devices:
// pk2-parts.json vdd_max, piklab/pic <voltages> vdd_prog/vdd_prog_write and
// vpp), and so must what the database gives any menu part of the class,
// whatever family template it was built from.
struct VoltageClass {
    const char* name;
    const char* pattern;  // the menu name, upper case
    const char* except;   // names of the pattern that are not of the class ("": none)
    bool supply;          // the top is on VDD (else on MCLR/VPP)
    bool keyEntry;        // MCLR stays at supply level: the VDD top holds for Vpp too
    double top;
    const char* source;
};

const VoltageClass kClasses[] = {
    {"LF parts", "PIC1[0268]LF.*", "PIC18LF[0-9]+", true, false, 3.6,
     "pk2 vdd_max of its 212 parts: 3.6 V or below, but for the PIC18LF6520/8520 (5.0 V), older PIC18LF "
     "parts without J or K whose LF marks a wider range"},
    {"enhanced midrange", "PIC1[26](F|LF|HV)1[0-9]{3,}", "", false, false, 9.0,
     "piklab vpp max of its 17 parts: 9.0 V; pk2 files nearly all under families of 8.0-8.5 V (the name "
     "pattern is gpasm's class PIC14E for every menu part gpasm knows)"},
    {"PIC18 K", "PIC18L?F[0-9]+K[0-9]+.*", "", false, false, 9.0,
     "piklab vpp max of its 20 parts: 9.0 V; pk2 families PIC18F_K_, _K90_K80_K22, MSB1st: 8.5-9.0 V"},
    {"PIC18 J", "PIC18L?F[0-9]+J[0-9]+.*", "", true, true, 3.6,
     "pk2 vdd_max of its 112 parts and piklab vdd_prog of its 49: 3.6 V at most"},
    {"dsPIC33", "DSPIC33.*", "", true, true, 3.6, "pk2 vdd_max of its 71 parts, piklab vdd_prog of its 22: 3.6 V"},
    {"PIC24", "PIC24.*", "PIC24FV.*", true, true, 3.6,
     "pk2 vdd_max of its parts but the 5 V PIC24FV: 3.6 V; piklab vdd_prog of its 41: 3.6 V"},
    {"PIC32", "PIC32.*", "", true, true, 3.6, "pk2 vdd_max of its 123 parts: 3.6 V"},
};

bool InClass(const VoltageClass& c, const std::string& name) {
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!std::regex_match(upper, std::regex(c.pattern))) return false;
    return c.except[0] == '\0' || !std::regex_match(upper, std::regex(c.except));
}

TEST(DeviceSweepVoltages, NoMenuPartsCeilingsOrDefaultsLieAboveItsClasssPublishedTop) {
    const std::vector<sweep::MenuDevice> devices = sweep::SweptDevices();
    ASSERT_GT(devices.size(), 1000u);
    std::vector<int> members(std::size(kClasses), 0);
    for (const sweep::MenuDevice& device : devices) {
        for (size_t k = 0; k < std::size(kClasses); ++k) {
            const VoltageClass& c = kClasses[k];
            if (!InClass(c, device.name)) continue;
            SCOPED_TRACE(device.name + " (" + std::to_string(device.number) + "), " + c.name + ": " + c.source);
            // A part the library refuses to select is never programmed (the
            // test above bounds how many).
            if (KivSelectDevice(static_cast<int>(device.number), 0) != 0) continue;
            ++members[k];
            const kiv::DeviceRecord& d = kiv::CurrentDevice();
            KivVoltData defaults{};
            KivGetVoltData(&defaults, 0);
            const std::string facts = Describe(d);
            const double top = c.top + 1e-3;
            if (c.supply) {
                EXPECT_LE(d.VddAbs, top) << facts;
                EXPECT_LE(d.VddMax, top) << facts;
                EXPECT_LE(d.VddMin, top) << facts;
                EXPECT_LE(d.VddDef, top) << facts;
                EXPECT_LE(defaults.VddMax / 1000.0, top);
                EXPECT_LE(defaults.VddMin / 1000.0, top);
                EXPECT_LE(defaults.Vdd / 1000.0, top);
            }
            if (!c.supply || c.keyEntry) {
                EXPECT_LE(d.VppAbs, top) << facts;
                EXPECT_LE(d.VppDef, top) << facts;
                EXPECT_LE(defaults.Vpp / 1000.0, top);
            }
        }
    }
    // Each class has its parts in the menu, so a renamed heading cannot
    // leave one unchecked.
    for (size_t k = 0; k < std::size(kClasses); ++k) EXPECT_GT(members[k], 0) << kClasses[k].name;
}

}  // namespace
