#include "platform/library_state.h"

namespace kiv {

LibraryState& State() {
    static LibraryState state;
    return state;
}

void SetLastResult(int code) { State().lastResult = static_cast<uint16_t>(code); }

}  // namespace kiv
