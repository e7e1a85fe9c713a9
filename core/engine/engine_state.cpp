#include "engine/engine_state.h"

namespace kiv {

void ResetEngineState() {
    ResetRunContext();
    ResetRunnerState();
    ResetSequencerJumpCheck();
}

}  // namespace kiv
