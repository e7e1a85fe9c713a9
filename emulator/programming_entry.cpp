#include "programming_entry.h"

#include <cstdio>

namespace kivemu {
namespace {

// Outside [min, max] by more than one converter step; a bound of 0 is not given.
bool Outside(double volts, uint16_t minMv, uint16_t maxMv, double step) {
    const double slack = step + 1e-6;
    if (minMv != 0 && volts < minMv / 1000.0 - slack) return true;
    if (maxMv != 0 && volts > maxMv / 1000.0 + slack) return true;
    return false;
}

std::string Describe(const DeviceModel& model, const char* what, double volts, uint16_t minMv, uint16_t maxMv) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %.2f V outside %s's %.2f..%.2f V", what, volts, model.name, minMv / 1000.0,
                  maxMv / 1000.0);
    return buf;
}

}  // namespace

std::string EntryRefusal(const DeviceModel& model, const EntryLevels& levels) {
    const EntryVoltages& v = model.volts;
    if (v.entry == Entry::Unknown) return {};
    if (levels.vddFromProgrammer && Outside(levels.vddVolts, v.vddMin, v.vddMax, kVddStepVolts))
        return Describe(model, "Vdd", levels.vddVolts, v.vddMin, v.vddMax);
    if (v.entry == Entry::SupplyOnly) return {};
    // Low-voltage entry: MCLR stays at supply level, the programmer's VPP is
    // not what the part sees.
    if (levels.lowVoltageMode && (v.lowVoltage || v.entry == Entry::KeySequence)) return {};
    if (levels.vppVolts <= 0) return std::string("MCLR/VPP not raised: ") + model.name + " stays in reset";
    if (v.entry == Entry::HighVoltage) {
        // Below its programming voltage the part stays out of programming
        // mode; above the top of its range it is overstressed, and a part
        // that would be damaged is not taken as programmed.
        if (Outside(levels.vppVolts, v.vppMin, v.vppMax, kVppStepVolts))
            return Describe(model, "Vpp", levels.vppVolts, v.vppMin, v.vppMax);
        return {};
    }
    // A key-entry part knows no high voltage on MCLR: the key is taken with
    // MCLR at supply level only.
    if (Outside(levels.vppVolts, v.vppMin, v.vppMax, kVppStepVolts))
        return Describe(model, "MCLR", levels.vppVolts, v.vppMin, v.vppMax);
    return {};
}

}  // namespace kivemu
