// The engine's state in one object: the run's snapshot, the runner's flags,
// hooks and texts, the sequencer's jump check. Reset as a whole with the
// library.
#pragma once
#include <cstdint>

#include "engine/run_snapshot.h"
#include "engine/runner.h"

namespace kiv {

struct RunnerState {
    int progressView = 1;
    ProgressWindowUpdate builtinBar = nullptr;
    ProgressWindowUpdate builtinGang = nullptr;
    ProgressWindowsClose builtinClose = nullptr;
    PortReopener portReopener = nullptr;
    uint32_t cancelRequest = 0;
    bool operationActive = false;
    char captionText[96] = "";
    char refusalText[160] = "";
};

struct EngineState {
    RunSnapshot snapshot;
    RunnerState runner;
    bool jumpFailed = false;  // the script was at fault (a jump without label, a code without step): the run ends
};

EngineState& Engine();
// Back to the state the library is loaded with.
void ResetEngineState();

}  // namespace kiv
