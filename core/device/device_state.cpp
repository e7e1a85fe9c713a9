/*
 * Returns each part of the device layer, speed optimisation included, to its starting state.
 */
#include "device/device_state.h"

#include "device/speed_optim.h"

namespace kiv {

void ResetDeviceState() {
    ResetDeviceContext();
    ResetDatabaseState();
    ResetDeviceMenu();
    ResetDatabaseError();
    ResetSpeedOptim();
}

}  // namespace kiv
