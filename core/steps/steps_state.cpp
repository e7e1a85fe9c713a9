#include "steps/steps_state.h"

#include "steps/pic18_steps.h"
#include "steps/executive_steps.h"
#include "steps/pic24_steps.h"
#include "steps/pic32_steps.h"
#include "steps/ram_steps.h"
#include "steps/firmware_steps.h"
#include "steps/serial_eeprom_steps.h"
#include "steps/standalone_steps.h"
#include "steps/transfer_steps.h"

namespace kiv {

void ResetStepsState() {
    ResetSequencerState();
    ResetGeneralStepState();
    ResetStepHelperState();
    ResetResultStepState();
    ResetErrorReportState();
    ResetMidrangeStepState();
    ResetEncoderStepState();
    ResetPic18StepState();
    ResetPic24StepState();
    ResetExecutiveStepState();
    ResetPic32StepState();
    ResetSerialEepromStepState();
    ResetRamStepState();
    ResetFirmwareStepState();
    ResetStandaloneStepState();
    ResetTransferStepState();
}

}  // namespace kiv
