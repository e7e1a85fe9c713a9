#include "engine/engine_state.h"

namespace kiv {

EngineState& Engine() {
    // Never destroyed: the library's detach may still end a run after the
    // process has begun to run its static destructors.
    static EngineState& state = *new EngineState;
    return state;
}

void ResetEngineState() { Engine() = EngineState{}; }

}  // namespace kiv
