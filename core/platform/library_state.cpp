/*
 * Reaches the session inside the platform object; results are stored truncated to 16 bits.
 */
#include "platform/library_state.h"

#include "platform/platform_state.h"

namespace kiv {

LibraryState& State() { return Platform().session; }

void SetLastResult(int code) { State().lastResult = static_cast<uint16_t>(code); }

}  // namespace kiv
