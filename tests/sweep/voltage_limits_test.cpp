// The voltages of every part of the menu: the defaults a newly selected part
// gets lie within its ceilings (VddAbs, VppAbs) and pass the voltage page's
// rules; for a part the emulator models, whose levels come from the public
// device facts, the ceilings allow no more than those facts, and the
// emulated part is refused programming entry half a volt above its limits,
// on VDD as on MCLR/VPP.
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
