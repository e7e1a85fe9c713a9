// "auto01.res", the file a production line reads a run's result from. It
// must never hold an earlier run's result in place of this one's: a stale
// "0" would pass a part that was never touched.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

constexpr const char* kResultsFileName = "auto01.res";

// Whether the arguments, as they come, ask for a results file (/G, /G1 or
// /G2, begun with '/' or '-', in any case) and name no channel (/N): a
// channel query reads the file instead, and only the parsed command line can
// tell whether /N is a query. Looks at the characters alone and calls
// nothing, so that it can run before anything else in the process has been
// set up.
bool ArgumentsAskForResultsFile(int argc, const char* const* argv);

// Removes the results file of the current directory, calling nothing but
// the kernel (see above).
void RemoveResultsFile();

// Removes the results file an earlier run left. "" when none is there
// afterwards, else why one still is ("Is a directory", "Permission
// denied"): a run must then not start, as whatever it wrote could not
// replace that file and a reader would take the earlier run's results for
// its own.
std::string RemoveEarlierResultsFile();

// Why the results file here may not be the last run's: no run of this user
// could have removed it from this folder (a folder it may not write, another
// user's file in a sticky folder such as /tmp, an immutable file), so a run
// that failed before writing its own would have left it standing. "" when
// there is none, or a run could have replaced it.
std::string WhyResultsFileMayBeStale();

// Leaves the results file saying what this run did. resultsMode 0: there is
// none. Otherwise its first line is the result; lines after it that the
// library wrote for this run (the channels of a gang) stay. The file is
// written whole or not at all. libraryWrote: the library was to write it for
// this run (its action with a results mode): when it did not, only the
// library knew its lines, so nothing is written in its place. Returns ""
// when the file says the result, else why it could not be written ("Can't
// open file auto01.res: Is a directory"): a production line reads that file,
// so a run whose file is missing has failed.
std::string SettleResultsFile(int32_t resultsMode, int result, bool libraryWrote = false);

}  // namespace kiv
