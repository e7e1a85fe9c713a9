// Questions the steps ask and the signals they give; 1 when the user answers Yes.
#pragma once

namespace kiv {

int AskDeviceNotConnected();
int AskDeviceNotConnectedAnyway();
int AskDeviceNotBlank();
void Beep();
void BeepTwice();

}  // namespace kiv
