// The command-line program's own result codes, beside the library's
// (platform/result_codes.h): the channel query's, the help's and the empty
// command line's. The program returns them as its exit code; on Linux the
// process keeps only the low 8 bits: -1..-4 leave as 255..252, -99 as 157,
// -100 as 156.
#pragma once

namespace kiv {

// Unscoped on purpose: the program's result is an int holding either a
// library code or one of these.
enum FrontEndResult : int {
    kResultNoChannelRecord = -1,       // no line for the channel in "auto01.res"
    kResultChannelOutOfRange = -2,     // a channel outside 1..64
    kResultResultsFileNotOpened = -3,  // "auto01.res" not opened
    kResultChannelFileNotCreated = -4, // "ch_i.res" not created
    kResultHelp = -99,                 // the help was shown
    kResultNothingToDo = -100,         // neither an action, a transfer nor a channel
};

}  // namespace kiv
