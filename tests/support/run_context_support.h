// Steps and frames a test drives outside a run read the run context
// (frames/run_context.h) as a run would. These point it at records of the
// test's choosing: the selected device and the settings in force (so a test
// that changes either sees the change at once, its layout as the selection
// resolved it), or records of its own (their layout resolved here: a test
// that changes a record's layout type points the run at it again).
#pragma once
#include "device/current_device.h"
#include "frames/run_context.h"
#include "platform/settings.h"

namespace kiv_test {

inline void PointRunAt(const KivSettings& settings, const kiv::DeviceRecord& device) {
    static kiv::Pic24Layout layout;
    layout = kiv::ResolvePic24Layout(device);
    kiv::Run().settings = &settings;
    kiv::Run().device = &device;
    kiv::Run().layout = &layout;
}

// The selected device's record (all zero while none is selected) and the
// settings in force.
inline void PointRunAtLiveState() {
    kiv::Run().settings = &kiv::LiveSettings();
    kiv::Run().device = &kiv::CurrentDevice();
    kiv::Run().layout = &kiv::Device().layout;
}

}  // namespace kiv_test
