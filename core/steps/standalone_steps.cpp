/*
 * Runs standalone operation: the programmer is started on the part and then polled, one channel at
 * a time, while per-channel results and status records are kept in Standalone(). Every per-channel
 * table is indexed by Channel(), the current channel clamped into the tables. Steps that send and
 * then read a reply do it over two or more calls through StepSubState(). StoreReply fills records
 * from replies and zero-fills whatever a short reply lacks. FormatStandaloneStatus builds the row
 * shown between polls, and StepReportStandaloneResult turns the channel results into the run
 * result.
 */
#include "steps/standalone_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device_record.h"
#include "device/family.h"
#include "files/serialization.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/clock.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/channel_names.h"
#include "steps/midrange_internal.h"
#include "steps/result_steps.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using midrange::Send;

namespace {

// Asks for the status lines to be shown and for the bar to start and advance.
constexpr StepResult kShowStatus = kStepLinesShow | kStepBarStart | kStepBarAdvance;  // 0x58
// The standalone control action that starts programming (SendStandaloneStart).
constexpr uint8_t kStandaloneStart = 1;

// The current channel as an index into the 64-entry tables.
int Channel() { return std::clamp<int32_t>(CurrentChannel(), 0, kStandaloneChannels - 1); }

StandaloneResult& ResultOfChannel() { return Standalone().results[Channel()]; }

// The channel count used to spread the poll delays, never below 1.
uint16_t LoopChannels() { return std::max<uint16_t>(ResultSteps().channelCount, 1); }

void StoreReplyInto(uint8_t* record, size_t size) {
    // The first reply byte is skipped; the rest goes into the record.
    StoreReply(record, size, Link().reply + 1, ReplyLength());
}

bool RunChannelPresent(int channel) { return IsGangChannelPresent(RunSettings(), channel); }

// Only firmware at or above kFirstVersionWithRecordB is asked for the selector-1 record.
bool NewerFirmware() { return RunProgrammer().versionWord >= kFirstVersionWithRecordB; }

// The two status exchanges of a channel. Sub-states: 0 ask with selector 0,
// 1 its reply, 2 the selector-1 reply. Returns true when both are through.
// pollBusy: a busy environment (state 1) is asked again; anyFinal: the
// not-final byte is not waited for.
bool ExchangeStatus(bool pollBusy, bool anyFinal) {
    StandaloneTables& t = Standalone();
    uint8_t* a = t.recordA[Channel()];
    uint8_t* b = t.recordB[Channel()];
    switch (StepSubState()) {
    case 0:
        std::memset(a, 0, kStatusRecordASize);
        PutReadStatusFrame(static_cast<uint8_t>(RunSettings().Environment), 0);
        Send();
        return false;
    case 1:
        StoreReplyInto(a, kStatusRecordASize);
        // Goes back to sub-state 0 and asks again while the environment state is 1 (when
        // pollBusy), or while the not-final byte is set (unless anyFinal).
        if ((pollBusy && a[kStatusEnvState] == 1) || (!anyFinal && a[kStatusNotFinal] != 0)) {
            StepSubState() = 0;
            return false;
        }
        // Record B is zeroed even when older firmware skips the second exchange, so in that case
        // it holds only zeros.
        std::memset(b, 0, kStatusRecordBSize);
        if (!NewerFirmware()) return true;
        PutReadStatusFrame(static_cast<uint8_t>(RunSettings().Environment), 1);
        Send();
        return false;
    default:
        StoreReplyInto(b, kStatusRecordBSize);
        return true;
    }
}

const char* ProgrammerText(uint32_t type, int channel, char* buffer, size_t size) {
    switch (type) {
    case 0: return "KIV-01";
    case 1: return "KIV2";
    case 2:
    // Gang types show the channel counted from 1, so channel 0 reads "Channel 1".
    case 3: std::snprintf(buffer, size, "Channel %d", channel + 1); return buffer;
    case 4: return "KIV2-Portable";
    default: return "Unknown";
    }
}

const char* StateText(uint8_t state) {
    switch (state) {
    case kStandaloneIdle: return "Idle";
    case kStandaloneBusy: return "Programming...";
    case kStandaloneDone: return "Done";
    default: return "Unknown";
    }
}

std::string ErrorText(const StandaloneResult& r) {
    // Idle and busy channels get an empty error text; any state other than done gets "Unknown".
    if (r.state == kStandaloneIdle || r.state == kStandaloneBusy) return "";
    if (r.state != kStandaloneDone) return "Unknown";
    char text[128];
    const int code = r.result;  // copies: the record is packed
    switch (code) {
    case 0: return "-";
    case 3: return "Vdd overload or no target voltage";
    case 4: return "Vpp overload error";
    case 7: {
        // The counters are copied into locals before formatting.
        const unsigned pm = r.pmErrors, id = r.idErrors, dm = r.dmErrors, cb = r.configErrors, crc = r.crcErrors;
        std::snprintf(text, sizeof text, "PM: %u, ID: %u, DM: %u, CB: %u, CRC/PAR: %u", pm, id, dm, cb, crc);
        return text;
    }
    case 11: return "I2C error, check slave address in \"*.cfg\" file";
    case 13: return "Invalid manufacturer's key";
    case 19: return "User Break";
    // Any other code shows its number, so code 5 reads "Errorcode 5".
    default: std::snprintf(text, sizeof text, "Errorcode %d", code); return text;
    }
}

// The decision of one channel in the result report: true when it decides.
bool DecideByChannel(int channel, bool doneAlwaysDecides) {
    // A channel past the table has no result to decide by.
    if (channel < 0 || channel >= kStandaloneChannels) {
        SetRunResult(kResultStandaloneCannotStart);
        return true;
    }
    const StandaloneResult& r = Standalone().results[channel];
    switch (r.state) {
    // An idle channel counts as one that could not start.
    case kStandaloneIdle: SetRunResult(kResultStandaloneCannotStart); return true;
    case kStandaloneBusy: SetRunResult(kResultStandaloneBusy); return true;
    case kStandaloneDone: {
        const uint32_t errors = SumStandaloneErrors(channel);
        SetRunResult(r.result);
        // The error total is clamped to INT32_MAX before it is stored.
        Errors().total = static_cast<int32_t>(std::min<uint32_t>(errors, INT32_MAX));
        // A done channel with no result code and no errors decides only when doneAlwaysDecides is
        // true; otherwise the gang loop goes on to the next channel.
        return doneAlwaysDecides || r.result != 0 || errors != 0;
    }
    default: SetRunResult(kResultStandaloneCannotStart); return true;
    }
}

}  // namespace

StandaloneTables& Standalone() { return StepsKept().standalone; }


void ClearStandaloneResults() { std::memset(Standalone().results, 0, sizeof Standalone().results); }

void ClearChannelStatusRecords() {
    std::memset(Standalone().recordA, 0, sizeof Standalone().recordA);
    std::memset(Standalone().recordB, 0, sizeof Standalone().recordB);
}

// Copies at most recordSize bytes and zeroes the rest: an 8-byte record from a 5-byte reply gets 5
// bytes followed by 3 zeros.
void StoreReply(uint8_t* record, size_t recordSize, const uint8_t* reply, size_t replyLength) {
    const size_t n = std::min(recordSize, replyLength);
    if (n > 0) std::memcpy(record, reply, n);
    if (n < recordSize) std::memset(record + n, 0, recordSize - n);
}

uint16_t GetPollDelayLong(uint32_t n) {
    // 500 ms split over n channels, never below 20: n = 4 gives 125, n = 30 gives 20, and n = 0 is
    // taken as 1 and gives 500.
    return static_cast<uint16_t>(std::max<uint32_t>(500 / std::max<uint32_t>(n, 1), 20));
}

uint16_t GetPollDelayShort(uint32_t n) {
    // 200 ms split over n channels, never below 20: n = 4 gives 50, and n = 12 gives 20 because
    // 200 / 12 is only 16.
    return static_cast<uint16_t>(std::max<uint32_t>(200 / std::max<uint32_t>(n, 1), 20));
}

uint32_t SumStandaloneErrors(int channel) {
    // A channel outside the table counts no errors.
    if (channel < 0 || channel >= kStandaloneChannels) return 0;
    const StandaloneResult& r = Standalone().results[channel];
    return r.pmErrors + r.idErrors + r.dmErrors + r.configErrors + r.crcErrors;
}

int StandaloneResultOf(const KivSettings& settings, int channel) {
    // Returns -2 for a channel outside the table and -1 for one that is not present; otherwise the
    // busy code, the done result, or cannot-start for idle or any other state.
    if (channel < 0 || channel >= kStandaloneChannels) return -2;
    if (!IsGangChannelPresent(settings, channel)) return -1;
    const StandaloneResult& r = Standalone().results[channel];
    switch (r.state) {
    case kStandaloneBusy: return kResultStandaloneBusy;
    case kStandaloneDone: return r.result;
    default: return kResultStandaloneCannotStart;
    }
}

void FormatStandaloneStatus(bool hideSerial) {
    StandaloneTables& t = Standalone();
    // Flips on each call, so the "Busy" of a channel blinks, except on type 2, where it stays on.
    t.blink ^= 1;
    const int channel = Channel();
    // The sequencer gets the clamped channel before the name is formatted.
    Sequencer().currentChannel = channel;
    FormatStatusLine1("Standalone operation in progress %s", GetChannelName());

    const KivSettings& s = RunSettings();
    const uint32_t type = s.ProgrammerType;
    const StandaloneResult& r = t.results[channel];
    const SerializationSettings& serial = RunChannelSerials()[channel];

    char programmer[32];
    // The row's fields are joined with '=' in this order: programmer, state, serial, verdict,
    // error text.
    std::string row = ProgrammerText(type, channel, programmer, sizeof programmer);
    row += '=';
    row += StateText(r.state);
    row += '=';
    if (hideSerial || serial.on == 0) {
        row += '-';
    } else {
        // The serial's word count is clamped to 1..8 before it is formatted as hex.
        row += FormatSerialHex(serial.value, std::clamp<int>(serial.numberOfWords, 1, 8));
    }
    row += '=';
    switch (r.state) {
    case kStandaloneIdle: break;
    case kStandaloneBusy: row += (type == 2 || t.blink != 0) ? "Busy" : "    "; break;
    case kStandaloneDone: row += r.result != 0 ? "Fail" : "Pass"; break;
    default: row += "Unknown"; break;
    }
    row += '=';
    row += ErrorText(r);
    row += '=';
    char* out = Sequencer().channelRow;
    const size_t size = sizeof Sequencer().channelRow;
    // The row is cut to fit channelRow if it is longer.
    std::snprintf(out, size, "%s", row.c_str());
}

// ---- Steps ---------------------------------------------------------------------

StepResult StepEnterStandaloneMode(bool invalidFirmware) {
    // The bad-firmware result is recorded, but the step still enters standalone mode.
    if (invalidFirmware) SetRunResult(kResultInvalidFirmware);
    Sequencer().standaloneMode = 1;
    Frames().standaloneMode = true;  // the identify step asks for the speed with code 23
    return kStepDone;
}

StepResult StepClearStandaloneResult() {
    ResultOfChannel().state = kStandaloneIdle;
    return kStepDone;
}

StepResult StepWaitChannelStatus(bool takeAnyFinal) {
    // Polls until the environment is no longer busy; only environment state 3 sets the flag to 1,
    // and any other state fails the run with invalid environment.
    if (!ExchangeStatus(true, takeAnyFinal)) return kStepCallAgain;
    if (Standalone().recordA[Channel()][kStatusEnvState] == 3) {
        ConditionFlag() = 1;
    } else {
        ConditionFlag() = 0;
        SetRunResult(kResultInvalidEnvironment);
    }
    return kStepDone;
}

StepResult StepReadChannelStatus() { return ExchangeStatus(false, false) ? kStepDone : kStepCallAgain; }

StepResult StepSendChannelSerialNumber() {
    const SerializationSettings& entry = RunChannelSerials()[Channel()];
    if (StepSubState() == 0) {
        ConditionFlag() = 0;
        uint32_t address = entry.startAddress;
        const DeviceRecord& d = RunDevice();
        uint32_t linear = 0;
        // The family may turn the serial's start address into a linear address; if it does not,
        // the configured address is sent.
        if (FamilyOf(d).standaloneAddress(d, address, &linear)) address = linear;
        PutSerialNumberFrame(entry.on, address, entry.numberOfWords, entry.value, entry.flags);
        return Send();
    }
    // Read after the send from the status record stored by an earlier exchange: when both that
    // record and the entry have serialization on, the run fails and the flag stays 0.
    if (Standalone().recordA[Channel()][kStatusSerialOn] != 0 && entry.on != 0) {
        SetRunResult(kResultStandaloneSerializationOn);
        ConditionFlag() = 0;
    } else {
        ConditionFlag() = 1;
    }
    return kStepDone;
}

StepResult StepSendStandaloneControl(uint8_t action, uint8_t second) {
    if (StepSubState() == 0) {
        BuildStandaloneControlFrame(Link().commandFrame, AddressByte{Link().addressByte}, action, second);
        // Told to start, the programmer programs the part on its own: from
        // here on the part may carry what was sent for it.
        if (action == kStandaloneStart) Link().partWritten = true;
        return Send();
    }
    // Waits a delay that shrinks as the channel count grows before the next step.
    SleepMs(GetPollDelayLong(LoopChannels()));
    return kStepDone;
}

StepResult StepReadStandaloneResult() {
    if (StepSubState() == 0) {
        BuildReadStandaloneResultFrame(Link().commandFrame, AddressByte{Link().addressByte}, 1);
        return Send();
    }
    // The channel's result record is filled directly from the reply and zero-filled where the
    // reply is short.
    StoreReplyInto(reinterpret_cast<uint8_t*>(&ResultOfChannel()), sizeof(StandaloneResult));
    return kStepDone;
}

StepResult StepTestStandaloneStarted() {
    const uint8_t state = ResultOfChannel().state;
    // Flag 1 once the channel is busy or done, which means it has started.
    ConditionFlag() = (state == kStandaloneBusy || state == kStandaloneDone) ? 1 : 0;
    return kStepDone;
}

StepResult StepTestUserBreak() {
    ConditionFlag() = Sequencer().breakTaken != 0 ? 1 : 0;
    return kStepDone;
}

StepResult StepShowStandaloneStatus(bool hideSerial) {
    if (StepSubState() == 0) {
        FormatStandaloneStatus(hideSerial);
        ++StepSubState();
        return kShowStatus;
    }
    SleepMs(GetPollDelayShort(LoopChannels()));
    return kStepDone;
}

StepResult StepTestStandaloneFinished() {
    uint8_t finished = 1;
    // On a gang, the run is finished only when no present channel is still busy.
    if (RunSettings().ProgrammerType == 2) {
        for (int channel = 0; channel < kStandaloneChannels; ++channel)
            if (RunChannelPresent(channel) && Standalone().results[channel].state == kStandaloneBusy) finished = 0;
    } else if (ResultOfChannel().state == kStandaloneBusy) {
        finished = 0;
    }
    ConditionFlag() = finished;
    // resultReported is set only when the run finished without a break.
    if (finished && Sequencer().breakTaken == 0) ResultSteps().resultReported = 1;
    return kStepDone;
}

StepResult StepReportStandaloneResult(bool clear) {
    // Only the first call reports; any later call just ends the step.
    if (StepSubState() != 0) return kStepDone;
    ++StepSubState();
    // Only an ok run result is replaced by what the channels report: on a gang by the first
    // present channel that decides, and otherwise by the current channel, which always decides.
    if (RunResult() == kResultOk) {
        if (RunSettings().ProgrammerType == 2) {
            for (int channel = 0; channel < kStandaloneChannels; ++channel)
                if (RunChannelPresent(channel) && DecideByChannel(channel, false)) break;
        } else {
            DecideByChannel(Channel(), true);
        }
    }
    if (clear) {
        // With clear, whatever the channels reported is reset to ok.
        SetRunResult(kResultOk);
        SetStatusLine1("Standalone operation done");
    } else {
        SetStatusLine1(RunResult() != kResultOk ? "Standalone operation done: FAIL" : "Standalone operation done: PASS");
    }
    return kShowStatus;
}

StepResult StepTestStartOnlyRun() {
    ConditionFlag() = Run().startOnly ? 1 : 0;
    // A start-only run has its error total reset to 0.
    if (ConditionFlag()) Errors().total = 0;
    return kStepDone;
}

StepResult StepClearNoEnvironmentResult() {
    // Only the invalid-environment result is cleared; any other result stays.
    if (RunResult() == kResultInvalidEnvironment) SetRunResult(kResultOk);
    return kStepDone;
}

}  // namespace kiv
