// The channel's name that messages append in a gang run.
#pragma once

namespace kiv {

// "channel %d (box %d.%d)" for the gang kinds (types 2 and 3) with the
// current channel, else "".
const char* GetChannelName();

}  // namespace kiv
