// The link layer's state returned to what the library is loaded with: every
// port closed with the port layer's defaults, the link state, and what the
// programmers reported.
#pragma once

namespace kiv {

void ResetLinkState();

// Closes every open port and forgets the line defaults and the last error.
void ResetPortLayer();

}  // namespace kiv
