// One run of the library for a request: start, open the port, load the
// files, act, then release whatever the run reached.
#pragma once

#include <cstdint>
#include <functional>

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
};

// The exports of the library the program is linked with.
LibraryCalls LinkedLibraryCalls();

// Runs the request and returns its result. Program and verify without a HEX
// file are refused with result 5 before the library is started. When an
// action fails before it reaches the library's action call, "auto01.res" is
// brought in line with the result (written for a non-zero resultsMode,
// removed otherwise), so that no earlier run's result is read in its place.
int RunRequest(const CommandLineRequest& request, const LibraryCalls& calls);

}  // namespace kiv
