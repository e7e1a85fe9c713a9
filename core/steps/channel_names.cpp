#include "steps/channel_names.h"

#include <cstdio>

#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace kiv {

const char* GetChannelName() {
    // One text a call is enough: every caller formats it at once.
    static char name[48];
    const uint32_t type = RunSettings().ProgrammerType;
    if (type != 2 && type != 3) return "";
    const int channel = CurrentChannel();
    std::snprintf(name, sizeof name, "channel %d (box %d.%d)", channel + 1, channel / 4 + 1, channel % 4 + 1);
    return name;
}

}  // namespace kiv
