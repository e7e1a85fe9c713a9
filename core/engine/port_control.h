// The serial port as the lifecycle exports see it.
#pragma once
#include <cstdint>

namespace kiv {

// Opens COMn (1-based) at the baud rate; 0 on success.
int OpenProgrammerPort(unsigned comNumber, uint32_t baud);
void CloseProgrammerPort();
// 0 = no programmer identified since the port was last opened or closed.
void ClearProgrammerIdentified();

}  // namespace kiv
