// Steps and frames a test drives outside a run read the run context
// (frames/run_context.h) as a run would. These point it at records of the
// test's choosing: the selected device and the settings in force (so a test
// that changes either sees the change at once, its layout as the selection
// resolved it), or records of its own (their layout resolved here: a test
// that changes a record's layout type points the run at it again). Either
// way the records a run shares with their owners (the programmer
// information, the configuration words, the channel serial table) are the
// live ones, and the session's flags are copied as a run starting now would;
// a test that drives a step reading a flag sets it in the run context.
#pragma once
#include "device/current_device.h"
#include "files/serialization.h"
#include "frames/run_context.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kiv_test {

inline void PointRunAtSharedRecords() {
    kiv::Run().programmer = &kiv::LiveProgrammerInfo();
    kiv::Run().programmerSettingBytes = &kiv::ProgrammerSettingBytes();
    kiv::Run().channelProgrammers = &kiv::ChannelProgrammerInfos();
    kiv::Run().configWords = kiv::ConfigWords();
    kiv::Run().channelSerials = kiv::Serialization().channels;
    kiv::Run().quiet = kiv::State().quietMode != 0;
    kiv::Run().startOnly = kiv::State().startOnlyRun != 0;
}

inline void PointRunAt(const KivSettings& settings, const kiv::DeviceRecord& device) {
    static kiv::Pic24Layout layout;
    layout = kiv::ResolvePic24Layout(device);
    kiv::Run().settings = &settings;
    kiv::Run().device = &device;
    kiv::Run().layout = &layout;
    PointRunAtSharedRecords();
}

// The selected device's record (all zero while none is selected) and the
// settings in force.
inline void PointRunAtLiveState() {
    kiv::Run().settings = &kiv::LiveSettings();
    kiv::Run().device = &kiv::CurrentDevice();
    kiv::Run().layout = &kiv::Device().layout;
    PointRunAtSharedRecords();
}

}  // namespace kiv_test
