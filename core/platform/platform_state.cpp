#include "platform/platform_state.h"

namespace kiv {

PlatformState& Platform() {
    // Never destroyed: the library's detach may still use it after the
    // process has begun to run its static destructors.
    static PlatformState& state = *new PlatformState;
    return state;
}

void ResetPlatformState() { Platform() = PlatformState{}; }

}  // namespace kiv
