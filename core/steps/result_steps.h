// The result and setting steps: the questions at decision points, the
// blank-check and verify result texts, the portable programmer's settings,
// the gang channel walk and the gang box address assignment.
#pragma once
#include <cstdint>

#include "steps/state/result_state.h"
#include "steps/step_types.h"

namespace kiv {

ResultStepState& ResultSteps();

StepResult StepAskIfNotConnected();
StepResult StepAskIfCodeProtected();
StepResult StepAskIfNotBlank();
StepResult StepReportBlankResult();
StepResult StepReportVerifyResult();
// mode: the byte that leads the frame (the dispatcher passes the configured environment).
StepResult StepSendPortableSettings(uint8_t mode);
StepResult StepSelectFirstChannel();
StepResult StepNextChannel();
StepResult StepBeginAddressAssignment();
StepResult StepNextAssignedAddress();
StepResult StepAssignAddress();

// The channels of a gang run in walk order (at most 64); returns the count.
int GangChannels(int32_t* channels);

}  // namespace kiv
