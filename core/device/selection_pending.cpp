// Device selection until the built-in device database is in place: nothing
// can be selected, and every attempt says so.
#include "device/selection.h"
#include "engine/last_error.h"

namespace kiv {

int SelectDeviceByNumber(uint32_t number) {
    FormatLastErrorText("Device %u: the device database is not available in this build",
                        static_cast<unsigned>(number));
    return 1;
}

void ApplyDevice(int) {}
bool IsDeviceSelected() { return false; }
const char* SelectedDeviceName() { return ""; }
void ReleaseDevice() {}

}  // namespace kiv
