// Connection exports and the raw command 26 export: each runs one operation
// through the runner and translates its outcome for the caller.
#include <cstring>

#include "api/chip_outcome.h"
#include "api/export_guard.h"
#include "engine/runner.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "api/raw_command.h"
#include "frames/run_context.h"

namespace kiv {
namespace {

constexpr int kOpConnect = 4;
constexpr int kOpTestConnection = 5;


}  // namespace
}  // namespace kiv

using namespace kiv;

KIV_API int KIV_CALL KivTestConnection(void) {
    return GuardedExport<int>(kChipFailed, [] {
        // A call from inside a running operation gets 20 and leaves its result alone.
        return RunOperation(kOpTestConnection);
    });
}

KIV_API int KIV_CALL KivConnect(uint32_t connect) {
    return GuardedExport<int>(kChipFailed, [&] {
        if (IsOperationActive()) return kChipFailed;  // never disturb the running operation
        OperationParameters params;
        params.connect = connect != 0 ? 1 : 0;
        return ConnectOutcome(RunOperation(kOpConnect, params));
    });
}

KIV_API int KIV_CALL KivFunc26Gen(int command, const uint8_t* payload, uint8_t length, uint8_t* reply) {
    return GuardedExport<int>(kChipFailed, [&]() -> int {
        if (command < 0 || command > 0xFF) return -1;
        if (payload == nullptr && length > 0) return -2;
        if (length > static_cast<int>(kMaxRawPayload)) return -3;
        if (IsOperationActive()) return kResultOperationInProgress;  // the request block belongs to the running operation

        // The target unit stays as set.
        RunRawCommand(RawCommandUnit(), static_cast<uint8_t>(command), payload, length);

        const OperationResults& answer = Run().results;
        if (reply != nullptr) std::memcpy(reply, answer.rawReply, sizeof answer.rawReply);
        int result = LastResult();
        // The status byte speaks only when the programmer answered; a failed
        // run keeps its own result rather than "not supported".
        if (result == 0) {
            if (answer.rawStatus & 0x02) result = kResultTestCommandNotSupported;
            else if (answer.rawStatus & 0x01) result = kResultTestCommandNack;
            if (result != 0) SetLastResult(result);
        }
        return result;
    });
}
