// One run of the library for a request: start, open the port, load the
// files, act, then release whatever the run reached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command_line_request.h"

namespace kiv {

// The library exports the run uses; tests put fakes in their place.
struct LibraryCalls {
    std::function<int(const char* cfgPath)> startApplication;
    std::function<int(int useArgs, int port, int speedIndex)> initCom;
    std::function<int(const char* hexPath, const char* serPath)> loadHexAndSerFile;
    std::function<void(int enable)> enableProgressWindow;
    std::function<int(int flag)> setSleepOnWaitingRS232;
    std::function<int(int action, uint32_t memMask, int useRange, uint32_t rangeStart, uint32_t rangeEnd,
                      int resultsMode, const char* text)> doAction;
    std::function<int(const char* path)> transferEnvironmentToKiv;
    std::function<int(const char* path)> secTransferSecEnv;
    std::function<int()> releaseCom;
    std::function<int()> endApplication;
    // The library's reason for the last failure (KivGetLastMessage); may be empty.
    std::function<const char*()> lastMessage;
};

// The exports of the library the program is linked with.
LibraryCalls LinkedLibraryCalls();

// Runs the request and returns its result. Program and verify without a HEX
// file are refused with result 5 before the library is started, a read into a
// named pipe that no process reads with 9 (the reason in *detail). Whichever way
// the run ends, "auto01.res" is then brought in line with the result (see
// SettleResultsFile: written for a non-zero resultsMode, removed otherwise),
// also where the library wrote none: a failure before its action call, a
// refused range, an environment transfer. A failure's detail, the library's
// reason taken right after the call that failed and put on one line, goes to
// *detail ("" when the library gave none).
int RunRequest(const CommandLineRequest& request, const LibraryCalls& calls, std::string* detail = nullptr);

// Settles the results file for the result (SettleResultsFile) and gives the
// run's result: when the file could not be written whole, the reason goes to
// stderr and into *detail with the result the run itself ended with, and the
// result is kResultResultsFileNotOpened, whatever the run's own: the file a
// line reads is this run's or none, and a run without its file has failed.
int SettleResultsFileOf(int32_t resultsMode, int result, std::string* detail, bool libraryWrote = false);

// The library's last-error text on one line: ":\n" becomes ": ", any other
// line break "; ", any other control byte \xNN.
std::string OneLineDetail(const char* text);

}  // namespace kiv
