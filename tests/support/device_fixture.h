// The device tests' set-up: a device record made the selected device, and a
// fixture that starts from clean library state and lets the device go after.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "device/current_device.h"
#include "engine/selection.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kivtest {

// Makes record the selected device, under the given number, with fresh buffers.
inline void Use(const kiv::DeviceRecord& record, uint32_t number = 0) {
    kiv::ReleaseDevice();
    kiv::Device().record = record;
    kiv::Device().layout = kiv::ResolvePic24Layout(record);
    kiv::Device().selected = true;
    kiv::Device().number = number;
    kiv::AllocImageBuffers();
}

class DeviceStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::State() = kiv::LibraryState{};
        kiv::ResetLiveSettings();
        kiv::TakeLastErrorText();
    }
    void TearDown() override { kiv::ReleaseDevice(); }
};

}  // namespace kivtest
