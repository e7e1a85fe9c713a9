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
#include "steps/general_steps.h"

namespace kiv {
namespace {

constexpr int kOpConnect = 4;
constexpr int kOpTestConnection = 5;
constexpr int kOpRawCommand = 32;

constexpr int kMaxRawPayload = 30;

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
        if (length > kMaxRawPayload) return -3;
        if (IsOperationActive()) return kResultOperationInProgress;  // the request block belongs to the running operation

        StepRequests& q = GeneralSteps().requests;
        const uint8_t unit = q.rawBlock[0];  // the target unit stays as set
        std::memset(q.rawBlock, 0, sizeof q.rawBlock);
        q.rawBlock[0] = unit;
        q.rawBlock[1] = static_cast<uint8_t>(command);
        if (length > 0) std::memcpy(q.rawBlock + 2, payload, length);
        q.rawLength = static_cast<uint8_t>(length + 2);
        q.rawStatus = 255;
        std::memset(q.rawReply, 0, sizeof q.rawReply);

        RunOperation(kOpRawCommand);

        if (reply != nullptr) std::memcpy(reply, q.rawReply, sizeof q.rawReply);
        int result = LastResult();
        // The status byte speaks only when the programmer answered; a failed
        // run keeps its own result rather than "not supported".
        if (result == 0) {
            if (q.rawStatus & 0x02) result = kResultTestCommandNotSupported;
            else if (q.rawStatus & 0x01) result = kResultTestCommandNack;
            if (result != 0) SetLastResult(result);
        }
        return result;
    });
}
