// Standalone and gang runs: the programmer programs from an environment stored
// in it; the PC starts it, polls each channel's status records and collects
// each channel's result. Also the per-channel tables the exports read later.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kiv_api.h"
#include "steps/state/standalone_state.h"
#include "steps/step_types.h"

namespace kiv {

// Status record A bytes the library reads itself.
constexpr size_t kStatusEnvState = 0;        // 1 busy, 3 valid environment
constexpr size_t kStatusSerialOn = 106;      // the programmer's own serialization
constexpr size_t kStatusNotFinal = 148;      // poll again

// Selector 1 exists from this firmware version word on.
constexpr uint16_t kFirstVersionWithRecordB = 4103;

enum StandaloneState : uint8_t { kStandaloneIdle = 0, kStandaloneBusy = 1, kStandaloneDone = 2 };

StandaloneTables& Standalone();
// The runner clears the results at the start of every operation.
void ClearStandaloneResults();
// Every channel's environment records read as empty (state 0).
void ClearChannelStatusRecords();

// Stores a reply into a record: at most the record's size, the rest zero.
void StoreReply(uint8_t* record, size_t recordSize, const uint8_t* reply, size_t replyLength);

// The pauses between polls for a loop over n channels (n taken as at least 1).
uint16_t GetPollDelayLong(uint32_t n);
uint16_t GetPollDelayShort(uint32_t n);

uint32_t SumStandaloneErrors(int channel);
// Status line 1, the progress record's channel and its row text.
void FormatStandaloneStatus(bool hideSerial);

// A channel's standalone result as the results file and the exports give it:
// -2 past the 64 channels, -1 an absent channel, 38 idle or unknown state,
// 39 still programming, else the channel's result code.
int StandaloneResultOf(const KivSettings& settings, int channel);

StepResult StepEnterStandaloneMode(bool invalidFirmware);
StepResult StepClearStandaloneResult();
StepResult StepWaitChannelStatus(bool takeAnyFinal);
StepResult StepReadChannelStatus();
StepResult StepSendChannelSerialNumber();
StepResult StepSendStandaloneControl(uint8_t action, uint8_t second);
StepResult StepReadStandaloneResult();
StepResult StepTestStandaloneStarted();
StepResult StepTestUserBreak();
StepResult StepShowStandaloneStatus(bool hideSerial);
StepResult StepTestStandaloneFinished();
StepResult StepReportStandaloneResult(bool clear);
StepResult StepTestStartOnlyRun();
StepResult StepClearNoEnvironmentResult();

}  // namespace kiv
