// The runner until the operation engine is in place: an operation ends at
// once with a clear result, after serving pending host events as a running
// operation would.
#include "engine/last_error.h"
#include "engine/library_state.h"
#include "engine/runner.h"
#include "files/settings.h"
#include "platform/message_pump.h"

namespace kiv {

void RunOperation(int operation) {
    MessagePump::Pump();
    FormatLastErrorText("Not available in this build: operation %d", operation);
    SetLastResult(55);
}

int InitPmRange() { return 0; }

int StandaloneResultOfChannel(int) { return -1; }

void StoreMemorySelection() {
    LiveSettings().IDSpace = (State().selectedMemorySpaces & 0x2) ? 1 : 0;
}

}  // namespace kiv
