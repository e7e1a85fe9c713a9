// What one run works with besides the sequencer: the settings and device
// snapshot taken at its start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "device/pe_selection.h"
#include "kiv_api.h"
#include "steps/channel_names.h"
#include "steps/standalone_steps.h"

namespace kiv {

constexpr int kChannelTotal = 64;

struct RunContext {
    KivSettings settings{};
    DeviceRecord device{};
    // The device's programming parameters, its executive and the used
    // memory segments, refilled before every operation.
    ProgrammingRequestBlock request{};
    ExecutiveParts executive{};
};

RunContext& CurrentRun();

// Copies the live settings and the current device into the run's snapshot
// and points the steps at it.
void TakeRunSnapshot();

// The device's programming parameters, its executive and the used memory
// segments, as every operation sends them and environments carry them.
void FillRequestBlock(const DeviceRecord& device, ProgrammingRequestBlock& block, ExecutiveParts& executive);

// The memory-space mask limited to the areas the device has (never 0x08).
uint16_t ClampMemorySpaceFor(uint16_t mask, const DeviceRecord& device);


}  // namespace kiv
