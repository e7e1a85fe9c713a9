// Kiv2PinState in its older form: pin 25 is not among the pins it drives.
#include <cstring>

#include "api/export_guard.h"
#include "engine/runner.h"
#include "kiv_api.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "api/raw_command.h"
#include "frames/run_context.h"

namespace kiv {
namespace {

constexpr uint8_t kPinStateCommand = 42;
constexpr int kPayloadLength = 8;  // Kiv2 payloads: 8 bytes, zero-filled

// The highest state each pin takes; -1 for pins it does not drive.
int HighestState(uint32_t pin) {
    switch (pin) {
        case 1: case 8: case 21: case 22: case 23: return 1;
        case 3: case 4: case 5: case 9: case 10: return 3;
        case 6: case 7: return 2;
        case 24: return 3;
        default: return -1;
    }
}

bool PinStateAllowed(uint32_t pin, uint32_t state) {
    if (state > 3) return false;
    if (pin == 24) return state == 3;  // pin 24 takes state 3 only
    const int highest = HighestState(pin);
    return highest >= 0 && state <= static_cast<uint32_t>(highest);
}

// One raw command to the programmer (target unit 0) through operation 32.
int RunKiv2Command(uint8_t command, const uint8_t (&payload)[kPayloadLength]) {
    RunRawCommand(0, command, payload, kPayloadLength);
    // The reply's status bits count only for a command that was answered: a
    // run that failed keeps its own result.
    if (LastResult() == kResultOk) {
        const uint8_t status = Run().results.rawStatus;
        if (status & 0x02) SetLastResult(kResultTestCommandNotSupported);
        else if (status & 0x01) SetLastResult(kResultTestCommandNack);
    }
    return static_cast<int>(LastResult());
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL Kiv2PinState(uint32_t pin, uint32_t state, uint32_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (!PinStateAllowed(pin, state)) return -1;
        if (State().actionBusy != 0 || IsOperationActive()) return kResultOperationInProgress;
        uint8_t payload[kPayloadLength] = {static_cast<uint8_t>(pin), static_cast<uint8_t>(state)};
        const int result = RunKiv2Command(kPinStateCommand, payload);
        if (out != nullptr) *out = Run().results.rawReply[0];
        return result;
    });
}

}  // extern "C"
