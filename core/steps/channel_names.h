// The name of the channel a run works on, as status lines and messages show it.
#pragma once

namespace kiv {

// "channel %d (box %d.%d)" for the gang kinds (types 2 and 3) with the
// current channel, else "". The text stays valid until the next call.
const char* GetChannelName();
// The same for a given channel (0..63) of a gang programmer.
const char* ChannelNameOf(int channel);

}  // namespace kiv
