/*
 * Formats a gang programmer's channel as text in one run-wide buffer, and gives text only for
 * programmer types 2 and 3.
 */
#include "steps/channel_names.h"

#include <cstdio>

#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "steps/steps_state.h"

namespace kiv {
const char* ChannelNameOf(int channel) {
    char* name = StepsRun().channelName;
    // Four channels make a box, and both numbers count from 1: channel 5 gives "channel 6 (box
    // 2.2)".
    std::snprintf(name, sizeof StepsRun().channelName, "channel %d (box %d.%d)", channel + 1, channel / 4 + 1,
                  channel % 4 + 1);
    return name;
}

const char* GetChannelName() {
    const uint32_t type = RunSettings().ProgrammerType;
    if (type != 2 && type != 3) return "";
    return ChannelNameOf(CurrentChannel());
}

}  // namespace kiv
