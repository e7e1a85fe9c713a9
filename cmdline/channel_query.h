// The result of one channel from the results file "auto01.res" of an earlier
// run, optionally copied into "ch_i.res" for scripts that read files.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// Returns the channel's result, or kResultNoChannelRecord (no line for it),
// kResultChannelOutOfRange (channel outside 1..64), kResultResultsFileNotOpened
// ("auto01.res" not opened) or kResultChannelFileNotCreated ("ch_i.res" not
// created), all of front_end_results.h. With a non-zero resultsMode the result
// (or kResultNoChannelRecord, -1) is also written into "ch_i.res".
// Both files are in the current directory. A results file that no run of
// this user could have removed here may be an earlier run's: it is not read
// (kResultResultsFileNotOpened), and *detail says why.
int QueryChannel(int32_t channel, int32_t resultsMode, std::string* detail = nullptr);

// One line of the results file: true with the channel and its result when the
// line reads "Channel<n>=<result>" (case, blanks and tabs aside).
bool ParseChannelLine(const char* line, int32_t* channel, int32_t* result);

}  // namespace kiv
