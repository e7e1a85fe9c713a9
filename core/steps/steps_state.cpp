#include "steps/steps_state.h"

namespace kiv {

void ResetStepsState() {
    ResetSequencerState();
    ResetGeneralStepState();
    ResetStepHelperState();
    ResetResultStepState();
    ResetErrorReportState();
    ResetMidrangeStepState();
    ResetEncoderStepState();
}

}  // namespace kiv
