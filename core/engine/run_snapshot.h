// The snapshot one run works with: the settings and device record taken at
// its start, which the run context (frames/run_context.h) points the steps
// and the frames at, and the programming parameters sent from them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "device/pe_selection.h"
#include "frames/run_context.h"
#include "kiv_api.h"
#include "steps/channel_names.h"
#include "steps/standalone_steps.h"

namespace kiv {

constexpr int kChannelTotal = 64;

struct RunSnapshot {
    KivSettings settings{};
    // The selected device's record; a run without a selected device works
    // with the empty record (every field 0), as it always has.
    DeviceRecord device{};
    Pic24Layout layout{};  // what its layout type says, as resolved when it was selected
    // The device's programming parameters, its executive and the used
    // memory segments, refilled before every operation.
    ProgrammingRequestBlock request{};
    ExecutiveParts executive{};
};

RunSnapshot& CurrentSnapshot();

// Copies the live settings and the selected device into the run's snapshot
// and points the run context (Run()) at it; points the context at the
// records the run shares with their owners (the programmer information, its
// setting bytes and the gang channels', the selected device's configuration
// words, the channel serial table) and copies the session's quiet and
// start-only flags into it.
void TakeRunSnapshot();

// The device's programming parameters, its executive and the used memory
// segments, as every operation sends them and environments carry them.
void FillRequestBlock(const DeviceRecord& device, ProgrammingRequestBlock& block, ExecutiveParts& executive);

// The memory-space mask limited to the areas the device has (never 0x08).
uint16_t ClampMemorySpaceFor(uint16_t mask, const DeviceRecord& device);


}  // namespace kiv
