#include "engine/port_control.h"

#include "link/link.h"
#include "link/programmer_info.h"

namespace kiv {

int OpenProgrammerPort(unsigned comNumber, uint32_t baud) {
    if (comNumber == 0) return 1;
    return OpenLinkPort(static_cast<int>(comNumber - 1), baud);
}

void CloseProgrammerPort() { CloseLinkPort(); }

void ClearProgrammerIdentified() { LiveProgrammerInfo().present = 0; }

}  // namespace kiv
