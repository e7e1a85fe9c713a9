// Device selection as the rest of the library sees it: select by number,
// apply the selected device, and ask what is selected.
#pragma once
#include <cstdint>

namespace kiv {

// Selects the device with this number from the built-in device table and
// loads its record. 0 on success; on failure the previous device stays
// selected, the last-error text says why and the result is 1.
int SelectDeviceByNumber(uint32_t number);

// Applies the selected device: image buffers, defaults (unless keepSettings),
// preference bits, command-enable bits.
void ApplyDevice(int keepSettings);

// True while a device record is selected and its image buffers exist.
bool IsDeviceSelected();

// Name of the selected device, "" when none.
const char* SelectedDeviceName();

// Frees the device record's fuse-set copy and the image buffers.
void ReleaseDevice();

}  // namespace kiv
