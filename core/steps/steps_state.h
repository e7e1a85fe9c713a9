// The steps layer's state returned to what the library is loaded with: the
// sequencer state the steps share, each family's step state, the helpers'
// counters and run snapshot, and the error report's read words.
#pragma once

namespace kiv {

void ResetStepsState();

void ResetSequencerState();
void ResetGeneralStepState();
void ResetStepHelperState();
void ResetResultStepState();
void ResetErrorReportState();
void ResetMidrangeStepState();
void ResetEncoderStepState();

}  // namespace kiv
