// The device menu: family headings each followed by their devices, and an
// index of the device rows sorted by name ignoring letter case.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

constexpr uint32_t kMenuHeading = 1;
constexpr uint32_t kMenuDevice = 2;

struct DeviceMenuEntry {
    uint32_t id;        // device number; 0 for a heading
    const char* name;   // the name shown to the user
    uint32_t kind;      // kMenuHeading or kMenuDevice
};

// Makes table (count rows, kept by pointer, never copied) the menu and
// rebuilds the name index. None or 0 rows empties the menu.
void SetDeviceMenu(const DeviceMenuEntry* table, size_t count);
size_t DeviceMenuCount();

// 1 and the entry for 0 <= index < count; else 0 with out untouched.
int GetMenuItem(int32_t index, DeviceMenuEntry* out);
// The initially disabled devices: one entry, 0 (no device).
uint32_t GetInitiallyDisabledDevice(int32_t index);

int CompareMenuEntryNames(const DeviceMenuEntry& a, const DeviceMenuEntry& b);
// Copies the device rows in table order into the name index and sorts it.
void BuildDeviceNameIndex();
void FreeDeviceNameIndex();
// Device id of the name (ignoring case), or -1.
int32_t FindDeviceIdByName(const char* name);

}  // namespace kiv
