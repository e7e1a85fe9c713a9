// The engine's state returned to what the library is loaded with: the run
// context, the runner's flags and texts, the sequencer's jump check.
#pragma once

namespace kiv {

void ResetEngineState();

void ResetRunContext();
void ResetRunnerState();
void ResetSequencerJumpCheck();

}  // namespace kiv
