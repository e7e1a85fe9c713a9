/*
 * Copies the live settings and the frames' current device into the run's storage, and trims a
 * memory-space mask to the areas a device has.
 */
#include "engine/run_context.h"

#include <cstdio>
#include <cstring>

#include "frames/command_frames.h"
#include "platform/settings.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "engine/engine_state.h"

namespace kiv {
namespace {


}  // namespace

RunContext& CurrentRun() { return Engine().run; }

void TakeRunSnapshot() {
    // Byte copies, so later changes to the live settings or current device do not reach a running
    // step. SetRunSnapshot then points the steps at the copies.
    std::memcpy(&Engine().run.settings, &LiveSettings(), sizeof Engine().run.settings);
    std::memcpy(&Engine().run.device, &CurrentDeviceForFrames(), sizeof Engine().run.device);
    SetRunSnapshot(&Engine().run.settings, &Engine().run.device);
}

// Example: mask 0x0F on a device with no ID area but with data memory gives 0x05. Bit 0x08 is
// cleared whatever the device.
uint16_t ClampMemorySpaceFor(uint16_t mask, const DeviceRecord& device) {
    if (device.IdSize == 0) mask &= static_cast<uint16_t>(~0x02u);
    if (device.DmSize == 0) mask &= static_cast<uint16_t>(~0x04u);
    return static_cast<uint16_t>(mask & ~0x08u);
}

}  // namespace kiv
