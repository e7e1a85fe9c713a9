#include "device/device_state.h"

namespace kiv {

void ResetDeviceState() {
    ResetDeviceContext();
    ResetDatabaseState();
    ResetDeviceMenu();
    ResetDatabaseError();
}

}  // namespace kiv
