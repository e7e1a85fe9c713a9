// The serial port as the lifecycle exports see it.
#pragma once
#include <cstdint>
#include <string>

namespace kiv {

// Opens COMn (1-based) at the baud rate; 0 on success.
int OpenProgrammerPort(unsigned comNumber, uint32_t baud);
void CloseProgrammerPort();
// 0 = no programmer identified since the port was last opened or closed.
void ClearProgrammerIdentified();

// Why the last OpenProgrammerPort failed, as far as the port layer knows.
struct PortOpenFailure {
    bool busy = false;   // another program holds the port
    std::string detail;  // the device, the system's reason, the remedy; "" when unknown
};
PortOpenFailure LastPortOpenFailure(unsigned comNumber);

}  // namespace kiv
