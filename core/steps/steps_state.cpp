/*
 * The run state sits behind a replaceable pointer so BeginStepsRun can swap in a fresh object; the
 * kept state is a static that only ResetStepsState resets.
 */
#include "steps/steps_state.h"

#include <memory>

namespace kiv {

namespace {
std::unique_ptr<StepsRunState>& RunSlot() {
    static std::unique_ptr<StepsRunState> run = std::make_unique<StepsRunState>();
    return run;
}
}  // namespace

StepsRunState& StepsRun() { return *RunSlot(); }

StepsKeptState& StepsKept() {
    static StepsKeptState kept;
    return kept;
}

void BeginStepsRun() { RunSlot() = std::make_unique<StepsRunState>(); }

void ResetStepsState() {
    StepsKept() = StepsKeptState{};
    BeginStepsRun();
}

}  // namespace kiv
