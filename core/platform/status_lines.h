// The two status lines of the running operation (line 1 the action, line 2 a
// hint), read by the progress windows and the progress callback, and the small
// services that sit with them: the displayed Vdd, quiet mode and the
// sequencer's link time-out.
#pragma once
#include <cstdint>


namespace kiv {

constexpr int kStatusLineCapacity = 256;  // 255 characters and the terminator

// How an address of a walk's cursor reads in the unit of the range line 1
// shows, for a walk whose cursor counts otherwise (bytes beside word
// addresses, offsets beside device addresses).
using StatusAddressMap = uint32_t (*)(uint32_t cursor);

struct StatusLines {
    char line1[kStatusLineCapacity];
    char line2[kStatusLineCapacity];
    StatusAddressMap addressMap;  // null: the cursor's own; any new line 1 drops it
};

const StatusLines& CurrentStatusLines();
inline const char* StatusLine1() { return CurrentStatusLines().line1; }
inline const char* StatusLine2() { return CurrentStatusLines().line2; }

// For the steps' own texts; cut at 255 characters. The formatters print
// numbers in the C locale whatever locale the host set.
void SetStatusLine1(const char* text);
void SetStatusLine2(const char* text);
void FormatStatusLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FormatStatusLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Set right after a range status by a walk whose cursor is not in the
// range's unit.
void SetStatusAddressMap(StatusAddressMap map);
// A cursor address in the unit of the range on line 1.
uint32_t StatusAddressOf(uint32_t cursor);

// Each setter writes the lines it names and leaves the other one as it is.
void SetShuttingDownStatus();
void SetPleaseWaitStatus();
void SetProgramPmStatus(uint32_t start, uint32_t end);
void SetReadPmStatus(uint32_t start, uint32_t end);
void SetVerifyPmCrcStatus(uint32_t start, uint32_t end);
void SetReadDmStatus(uint32_t start, uint32_t end);
void SetProgramDmStatus(uint32_t start, uint32_t end);
void SetReadConfigStatus();
void SetProgramConfigStatus();
void SetAssignAddressStatus();
void SetCommunicatingStatus();
void SetWaitOnlyStatus();
void SetRestartingStatus();
void SetRowEraseStatus();
void SetLoadingPeStatus();

// What the displayed Vdd is made of; the link layer keeps these up to date.
// The level sent with the set-voltage command, 6553.6 units a volt.
void SetLastSentVddLevel(uint16_t level);
// The target supply the live programmer measured (0.0390625 V a unit) and
// whether it is a second-generation programmer.
void SetReportedVdd(uint8_t reported, bool secondGeneration);
// Volts: the measured target supply when a second-generation programmer is
// powered from the target, else the level last sent.
double GetDisplayVdd();

bool IsQuietMode();


// The sequencer's link watchdog: the time-out in 50 ms ticks and the
// counter that ticks down from it.
constexpr uint16_t kDefaultLinkTimeout = 100;
struct LinkWatchdog {
    uint16_t timeout = kDefaultLinkTimeout;
    uint32_t waitTicks = kDefaultLinkTimeout;
};
LinkWatchdog& SequencerLinkWatchdog();
// Sets the time-out and restarts the tick-down counter with it.
void SetLinkTimeout(uint16_t ticks);
inline uint16_t LinkTimeout() { return SequencerLinkWatchdog().timeout; }

}  // namespace kiv
