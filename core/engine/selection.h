// Device selection as the rest of the library sees it: select by number,
// apply the selected device, and ask what is selected and what it supports.
#pragma once
#include <cstdint>
#include <string>

#include "device/capabilities.h"

namespace kiv {

// Selects the device with this number from the built-in device table and
// loads its record. 0 on success; on failure the previous device stays
// selected with its buffers, the last-error text says why ("Unknown device",
// "Database error") and the result is 1.
int SelectDeviceByNumber(uint32_t number);

// Why the part a name names cannot be selected by it, for a name the device
// menu does not offer: the reason selection by number gives for that part
// (no programmer has its bus), or empty.
std::string UnselectableReason(const char* name);

// Applies the selected device: image buffers, configuration words, encoder
// layout, checksum, memory spaces and, unless keepSettings, its default
// voltages and preference bits.
void ApplyDevice(int keepSettings);

// Selects the device by number and applies it. When the selection fails the
// text goes to a warning box and the previous device stays in force with its
// buffers. Returns the result of the selection (0 or 1).
int ApplyDevice(uint32_t number, int keepSettings);

// Sizes and blanks the image buffers, ID buffers and configuration words for
// the selected device; resets the PM range (from the request) and DM range;
// sets the command-enable bits.
void AllocImageBuffers();

// Frees the device record's fuse-set copy and the image buffers.
void ReleaseDevice();

}  // namespace kiv
