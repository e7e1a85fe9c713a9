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

RunContext run;
char channelName[48];

}  // namespace

RunContext& CurrentRun() { return run; }

void TakeRunSnapshot() {
    std::memcpy(&run.settings, &LiveSettings(), sizeof run.settings);
    std::memcpy(&run.device, &CurrentDeviceForFrames(), sizeof run.device);
    SetRunSnapshot(&run.settings, &run.device);
}

uint16_t ClampMemorySpaceFor(uint16_t mask, const DeviceRecord& device) {
    if (device.IdSize == 0) mask &= static_cast<uint16_t>(~0x02u);
    if (device.DmSize == 0) mask &= static_cast<uint16_t>(~0x04u);
    return static_cast<uint16_t>(mask & ~0x08u);
}

const char* GetChannelName() {
    const uint32_t type = RunSettings().ProgrammerType;
    if (type != 2 && type != 3) return "";
    const int channel = CurrentChannel();
    std::snprintf(channelName, sizeof channelName, "channel %d (box %d.%d)", channel + 1,
                  channel / 4 + 1, channel % 4 + 1);
    return channelName;
}

void ResetRunContext() {
    run = RunContext{};
    channelName[0] = '\0';
}

}  // namespace kiv
