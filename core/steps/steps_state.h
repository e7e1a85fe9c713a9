// The steps layer's state: two objects, and nothing else of the layer
// changes.
//
//   StepsRun()   the run's state: the sequencer and every step's working
//                state. The runner makes it afresh when an operation starts
//                (BeginStepsRun), so no run sees what another left. What
//                the run answers goes to its results as it ends
//                (steps/run_results.h); the exports read it there.
//   StepsKept()  what the programmer and the exports keep from one operation
//                to the next.
#pragma once
#include <cstdint>

#include "steps/state/encoder_state.h"
#include "steps/state/error_report_state.h"
#include "steps/state/executive_state.h"
#include "steps/state/firmware_state.h"
#include "steps/state/general_state.h"
#include "steps/state/midrange_state.h"
#include "steps/state/pic18_state.h"
#include "steps/state/pic24_state.h"
#include "steps/state/pic32_state.h"
#include "steps/state/ram_state.h"
#include "steps/state/result_state.h"
#include "steps/state/sequencer_state.h"
#include "steps/state/serial_eeprom_state.h"
#include "steps/state/standalone_state.h"
#include "steps/state/step_helper_state.h"
#include "steps/state/transfer_state.h"

namespace kiv {

struct StepsRunState {
    SequencerState sequencer;
    StepHelperState helpers;
    GeneralStepState general;
    ResultStepState result;
    ErrorReportState report;
    KeyRequestState keyRequest;
    MidrangeStepState midrange;
    Pic18StepState pic18;
    Pic24StepState pic24;
    ExecutiveStepState executive;
    Pic32StepState pic32;
    SerialEepromStepState serialEeprom;
    RamBufferState ram;
    FirmwareStepState firmware;
    EnvironmentTransferState transfer;
    char channelName[48] = "";  // the text GetChannelName() returns
};

struct StepsKeptState {
    // The Vdd level the last run left the target at: a level more than a
    // volt lower waits for the target to discharge first.
    uint16_t rememberedVdd = kInitialRememberedVdd;
    // The counter limits of the portable programmer's environments (0 =
    // none), as the portable exports set them.
    uint16_t portableCounterLimit[kPortableEnvironments] = {};
    // A firmware upgrade ran since the channel list was last headed: its
    // header names the model, not the device.
    bool firmwareUpgradeRan = false;
    // The gang channels' status records and results, as the last status
    // read left them; the gang exports show them between operations.
    StandaloneTables standalone;

    static constexpr uint16_t kInitialRememberedVdd = 34737;
};

StepsRunState& StepsRun();
StepsKeptState& StepsKept();

// Makes a fresh run state (the runner, when an operation starts).
void BeginStepsRun();

// Both objects as the library is loaded with them.
void ResetStepsState();

}  // namespace kiv
