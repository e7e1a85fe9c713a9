#include "steps/channel_names.h"

#include <cstdio>

#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace kiv {
namespace {

char gName[48] = "";

}  // namespace

const char* ChannelNameOf(int channel) {
    std::snprintf(gName, sizeof gName, "channel %d (box %d.%d)", channel + 1, channel / 4 + 1, channel % 4 + 1);
    return gName;
}

const char* GetChannelName() {
    const uint32_t type = RunSettings().ProgrammerType;
    if (type != 2 && type != 3) return "";
    return ChannelNameOf(CurrentChannel());
}

}  // namespace kiv
