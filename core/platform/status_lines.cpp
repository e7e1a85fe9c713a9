#include "platform/status_lines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/c_format.h"
#include "platform/library_state.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace kiv {
namespace {

StatusLines& Lines() { return Platform().lines; }

// Line 1 to be written anew: the range it showed, and its address map, go.
char (&Line1())[kStatusLineCapacity] {
    Lines().addressMap = nullptr;
    return Lines().line1;
}

void Copy(char (&line)[kStatusLineCapacity], const char* text) {
    if (text == nullptr) text = "";
    // Text longer than 255 characters is cut there, and at most 255 bytes of the source are read.
    const size_t n = strnlen(text, kStatusLineCapacity - 1);
    std::memcpy(line, text, n);
    line[n] = '\0';
}

// Formats with the C locale in force for this thread only, so "%.1f" keeps
// its decimal point under any host locale. Formats into a scratch buffer
// first: a caller may pass the line itself as an argument.
void FormatLineInC(char (&line)[kStatusLineCapacity], const char* format, va_list args) {
    char text[kStatusLineCapacity];
    VFormatInC(text, sizeof text, format, args);
    // The copy includes the terminator.
    std::memcpy(line, text, std::strlen(text) + 1);
}

void FormatLine(char (&line)[kStatusLineCapacity], const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void FormatLine(char (&line)[kStatusLineCapacity], const char* format, ...) {
    va_list args;
    // This variadic wrapper carries the printf format attribute, so arguments passed to the fixed
    // messages below are checked against their format strings.
    va_start(args, format);
    FormatLineInC(line, format, args);
    va_end(args);
}

constexpr const char* kPleaseWait = "Please wait...";

}  // namespace

const StatusLines& CurrentStatusLines() { return Lines(); }

void SetStatusLine1(const char* text) { Copy(Line1(), text); }
void SetStatusLine2(const char* text) { Copy(Lines().line2, text); }

void SetStatusAddressMap(StatusAddressMap map) { Lines().addressMap = map; }
// With no map the cursor is returned unchanged, so a walk counting in the range's own unit needs
// no map.
uint32_t StatusAddressOf(uint32_t cursor) { return Lines().addressMap != nullptr ? Lines().addressMap(cursor) : cursor; }

void FormatStatusLine1(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatLineInC(Line1(), format, args);
    va_end(args);
}

void FormatStatusLine2(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatLineInC(Lines().line2, format, args);
    va_end(args);
}

void SetShuttingDownStatus() {
    SetStatusLine1("Shutting down...");
    SetStatusLine2("");
}

void SetPleaseWaitStatus() { SetStatusLine2(kPleaseWait); }

void SetProgramPmStatus(uint32_t start, uint32_t end) {
    // %06X pads to six hex digits: a range 0x1F00 to 0x1FFF shows as 001F00-001FFF.
    FormatLine(Line1(), "Programming program memory %06X-%06Xhex, Vdd=%.1fV", start, end,
               GetDisplayVdd());
}

void SetReadPmStatus(uint32_t start, uint32_t end) {
    FormatLine(Line1(), "Reading program memory %06X-%06Xhex, Vdd=%.1fV", start, end,
               GetDisplayVdd());
}

void SetVerifyPmCrcStatus(uint32_t start, uint32_t end) {
    FormatLine(Line1(), "Verifying PM (CRC) %06X-%06Xhex, Vdd=%.1fV", start, end,
               GetDisplayVdd());
}

void SetReadDmStatus(uint32_t start, uint32_t end) {
    FormatLine(Line1(), "Reading data memory %04X-%04Xhex, Vdd=%.1fV", start, end,
               GetDisplayVdd());
}

void SetProgramDmStatus(uint32_t start, uint32_t end) {
    FormatLine(Line1(), "Programming data memory %04X-%04Xhex, Vdd=%.1fV", start, end,
               GetDisplayVdd());
}

void SetReadConfigStatus() {
    FormatLine(Line1(), "Reading configuration word, Vdd=%.1fV", GetDisplayVdd());
}

void SetProgramConfigStatus() {
    FormatLine(Line1(), "Programming configuration word, Vdd=%.1fV", GetDisplayVdd());
}

void SetAssignAddressStatus() {
    SetStatusLine1("Assigning new address");
    SetStatusLine2(kPleaseWait);
}

void SetCommunicatingStatus() {
    SetStatusLine1("Communicating with the programmer");
    SetStatusLine2(kPleaseWait);
}

void SetWaitOnlyStatus() {
    SetStatusLine1(kPleaseWait);
    SetStatusLine2("");
}

void SetRestartingStatus() {
    SetStatusLine1("Restarting programmer");
    SetStatusLine2(kPleaseWait);
}

void SetRowEraseStatus() { SetStatusLine2("Executing row/block erase. Please wait..."); }

void SetLoadingPeStatus() {
    SetStatusLine1("Loading PE");
    SetStatusLine2(kPleaseWait);
}

void SetLastSentVddLevel(uint16_t level) { Platform().vdd.lastSentLevel = level; }

void SetReportedVdd(uint8_t reported, bool secondGeneration) {
    Platform().vdd.reported = reported;
    Platform().vdd.secondGeneration = secondGeneration;
}

double GetDisplayVdd() {
    if (Platform().vdd.secondGeneration && LiveSettings().PowerFromTarget != 0) {
        // Each unit is 10/256 V: a reported 80 gives 3.125 V.
        return Platform().vdd.reported * 0.0390625;
    }
    // 6553.6 units a volt: a last sent level of 19661 gives about 3.0 V.
    return Platform().vdd.lastSentLevel * 10.0 / 65536.0;
}

bool IsQuietMode() { return State().quietMode != 0; }

LinkWatchdog& SequencerLinkWatchdog() { return Platform().watchdog; }

void SetLinkTimeout(uint16_t ticks) {
    // Both are set so that the tick-down counter restarts from the full new time-out rather than
    // from what was left of the old one.
    Platform().watchdog.timeout = ticks;
    Platform().watchdog.waitTicks = ticks;
}

}  // namespace kiv
