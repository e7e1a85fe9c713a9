// The sequencer state that the sequencer and the steps share: the run's.
#include "steps/step_types.h"
#include "steps/steps_state.h"

namespace kiv {

SequencerState& Sequencer() { return StepsRun().sequencer; }

void ResetStepSubState() { Sequencer().subState = 0; }

}  // namespace kiv
