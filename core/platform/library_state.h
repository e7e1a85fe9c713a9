// Module-wide state of the library that the export layer and the engine share.
// One set per process, as the hosts expect: no handle crosses the interface.
#pragma once
#include <cstdint>

#include "platform/result_codes.h"

namespace kiv {

constexpr int kPathCapacity = 260;

struct LibraryState {
    uint16_t lastResult = 0;
    uint8_t quietMode = 0;        // 1 after KivStartApplication: no advice texts or boxes
    uint32_t hostedByIde = 0;     // running inside the IDE
    uint8_t actionBusy = 0;       // a KivDoAction is in progress
    char hexFileName[kPathCapacity] = "";
    char serFileName[kPathCapacity] = "";
    uint16_t requestedMemMask = 0;
    uint16_t selectedMemorySpaces = 0;
    // Program-memory range of the next operation (KivDoAction).
    uint8_t rangeStartEnabled = 0;
    uint8_t rangeEndEnabled = 0;
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;
    uint8_t sleepOnWaiting = 0;   // give the processor away while the link waits (it always does)
    uint8_t startOnlyRun = 0;     // action 8: standalone programming, start only
    uint32_t errScreenStaPrg = 0; // standalone error-screen flag
    uint8_t portReopenMask = 0;   // bit 0: no reopen before operations; bit 1: no break pulse
};

LibraryState& State();

// lastResult := a ResultCode (or a result a peer reported, passed on as it came).
void SetLastResult(int code);
inline uint16_t LastResult() { return State().lastResult; }

}  // namespace kiv
