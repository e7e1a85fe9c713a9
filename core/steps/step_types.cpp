// The sequencer state that the sequencer and the steps share.
#include "steps/step_types.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {
SequencerState sequencer;
}  // namespace

SequencerState& Sequencer() { return sequencer; }

void ResetStepSubState() { sequencer.subState = 0; }

void ResetSequencerState() { sequencer = SequencerState{}; }

}  // namespace kiv
