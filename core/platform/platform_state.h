// The platform layer's state in one object: the settings records, the
// session options of the exports, the status lines with what the displayed
// Vdd is made of, and the last-error text. Reset as a whole with the library.
#pragma once
#include <cstdint>

#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"

namespace kiv {

struct SettingsStore {
    // Hosts and callers read the records' fields in place: each record starts
    // on a word boundary, as a record of its own would.
    alignas(8) KivSettings live = DefaultSettings();
    alignas(8) KivSettings saved = DefaultSettings();
    // Set by the configuration reader when the "Device" value was out of
    // range, consumed by device selection.
    bool invalidDeviceNumber = false;
};

struct VddSource {
    uint16_t lastSentLevel = 0;
    uint8_t reported = 0;
    bool secondGeneration = false;
};

struct LastErrorStore {
    char text[kLastErrorCapacity] = "";
    bool taken = true;
    char takenCopy[kLastErrorCapacity] = "";
};

struct PlatformState {
    SettingsStore settings;
    LibraryState session;
    StatusLines lines{};
    VddSource vdd;
    LinkWatchdog watchdog;
    LastErrorStore lastError;
};

PlatformState& Platform();
// Back to the state the library is loaded with.
void ResetPlatformState();

}  // namespace kiv
