// The device menu and its name index.
#include "device/device_menu.h"

#include <algorithm>
#include <new>
#include <vector>

#include "device/database_tables.h"
#include "device/device_state.h"

namespace kiv {

namespace {

// Module state: the caller's table held by pointer with its row count, plus copies of its device
// rows sorted by name ignoring case for lookups.
struct Menu {
    const DeviceMenuEntry* table = nullptr;
    size_t count = 0;
    std::vector<DeviceMenuEntry> nameIndex;
};
Menu menu;

}  // namespace

void SetDeviceMenu(const DeviceMenuEntry* table, size_t count) {
    menu.table = table;
    // A null table forces the count to 0, so GetMenuItem and the index build never read through
    // it.
    menu.count = table ? count : 0;
    // The index holds copies of the old table's rows, so it is rebuilt on every change.
    BuildDeviceNameIndex();
}

size_t DeviceMenuCount() { return menu.count; }

int GetMenuItem(int32_t index, DeviceMenuEntry* out) {
    // Negative indexes are rejected before the size_t cast, where they would wrap to huge values.
    if (index < 0 || static_cast<size_t>(index) >= menu.count || !out) return 0;
    *out = menu.table[index];
    return 1;
}

uint32_t GetInitiallyDisabledDevice(int32_t index) {
    static const uint32_t kDisabled[] = {0};
    // Index 0 gives the single entry 0; any other index also gives 0.
    return index == 0 ? kDisabled[0] : 0;
}

int CompareMenuEntryNames(const DeviceMenuEntry& a, const DeviceMenuEntry& b) {
    // Null names compare as empty strings.
    return CompareIgnoreCase(a.name ? a.name : "", b.name ? b.name : "");
}

void BuildDeviceNameIndex() {
    FreeDeviceNameIndex();
    try {
        for (size_t i = 0; i < menu.count; ++i) {
            // Headings and nameless rows stay out, so a lookup can only return a device id.
            if (menu.table[i].kind == kMenuDevice && menu.table[i].name) menu.nameIndex.push_back(menu.table[i]);
        }
    } catch (const std::bad_alloc&) {
        FreeDeviceNameIndex();  // no index: every name lookup fails, nothing crashes
        return;
    }
    std::stable_sort(menu.nameIndex.begin(), menu.nameIndex.end(),
                     [](const DeviceMenuEntry& a, const DeviceMenuEntry& b) {
                         return CompareMenuEntryNames(a, b) < 0;
                     });
}

// Swapping with an empty vector releases its memory as well as its rows.
void FreeDeviceNameIndex() { std::vector<DeviceMenuEntry>().swap(menu.nameIndex); }

int32_t FindDeviceIdByName(const char* name) {
    if (!name || menu.nameIndex.empty()) return -1;
    int64_t low = 0;
    // Signed bounds let high reach -1 when the name sorts before the first entry, which ends the
    // loop without unsigned wraparound.
    int64_t high = static_cast<int64_t>(menu.nameIndex.size()) - 1;
    while (low <= high) {
        int64_t middle = (low + high) / 2;
        int c = CompareIgnoreCase(name, menu.nameIndex[static_cast<size_t>(middle)].name);
        if (c == 0) return static_cast<int32_t>(menu.nameIndex[static_cast<size_t>(middle)].id);
        if (c > 0) low = middle + 1;
        else high = middle - 1;
    }
    return -1;
}

// Assigning a fresh Menu clears the pointer, the count and the index together.
void ResetDeviceMenu() { menu = Menu{}; }

}  // namespace kiv
