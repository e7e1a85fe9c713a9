// Steps and frames a test drives outside a run read the run context
// (frames/run_context.h) as a run would. These point it at records of the
// test's choosing: the selected device and the settings in force (so a test
// that changes either sees the change at once), or records of its own.
#pragma once
#include "device/current_device.h"
#include "frames/run_context.h"
#include "platform/settings.h"

namespace kiv_test {

inline void PointRunAt(const KivSettings& settings, const kiv::DeviceRecord& device) {
    kiv::Run().settings = &settings;
    kiv::Run().device = &device;
}

// The selected device's record (all zero while none is selected) and the
// settings in force.
inline void PointRunAtLiveState() { PointRunAt(kiv::LiveSettings(), kiv::CurrentDevice()); }

}  // namespace kiv_test
