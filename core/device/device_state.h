// The device layer's state returned to what the library is loaded with: no
// device selected, no database parsed or registered, the warning handler and
// the error store as they start.
#pragma once

namespace kiv {

void ResetDeviceState();

// The parts, each in the file that keeps it.
void ResetDeviceContext();
void ResetDatabaseState();
void ResetDatabaseError();
void ResetDeviceMenu();

}  // namespace kiv
