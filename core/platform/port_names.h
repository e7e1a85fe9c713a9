// Serial port names: COMn of the settings and the exports resolves to the
// device path in the environment variable KIV_COMn, else /dev/ttyS(n-1).
#pragma once
#include <string>

namespace kiv {

// comNumber is 1-based (COM1 = 1). Returns an empty text for 0.
std::string ComPortPath(unsigned comNumber);

}  // namespace kiv
