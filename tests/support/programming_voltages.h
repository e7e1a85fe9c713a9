// The programming voltages of a part, as the emulator's table has them from
// the public device facts, written as configuration lines: the fixtures that
// run the emulator program each part at the levels a real one needs (a
// configuration that leaves them out keeps the settings' 3.0 V, which a
// high-voltage part does not enter programming mode at).
#pragma once

#include <cstdio>
#include <string>

#include "device_models.h"

namespace kivtest {

// "VddMin = ..", "VddMax = .." (both the part's nominal supply) and
// "Vpp = .." (its programming voltage, or for a key-entry part the supply
// level), one a line. A part with no VPP (serial EEPROM, KeeLoq encoder)
// gets no Vpp line; a key the caller's `given` lines already hold is left
// out, since a configuration takes each key once.
inline std::string VoltageLines(const kivemu::DeviceModel& model, const std::string& given = "") {
    const kivemu::EntryVoltages& v = model.volts;
    std::string lines;
    auto add = [&](const char* key, unsigned millivolts) {
        if (millivolts == 0 || given.find(std::string(key) + " ") != std::string::npos ||
            given.find(std::string(key) + "=") != std::string::npos)
            return;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s = %u.%02u\n", key, millivolts / 1000, (millivolts % 1000) / 10);
        lines += buf;
    };
    add("VddMin", v.vddNominal);
    add("VddMax", v.vddNominal);
    if (v.entry == kivemu::Entry::HighVoltage || v.entry == kivemu::Entry::KeySequence) add("Vpp", v.vppNominal);
    return lines;
}

// The same by the emulator's device name; empty for a name it does not know.
inline std::string VoltageLines(const std::string& deviceName, const std::string& given = "") {
    const kivemu::DeviceModel* model = kivemu::FindDeviceModel(deviceName);
    return model != nullptr ? VoltageLines(*model, given) : std::string();
}

}  // namespace kivtest
