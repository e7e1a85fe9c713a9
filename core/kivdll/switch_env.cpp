// KivSwitchEnv in its older form: two environments for the second-generation
// programmers, six for the portable one, and -1 for any other number.
#include "api/export_guard.h"
#include "engine/runner.h"
#include "kiv_api.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"

namespace kiv {
namespace {

constexpr int kOpGetEnvironments = 25;  // switches and reads the environments back

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL KivSwitchEnv(int env) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        int count = 0;
        switch (LiveSettings().ProgrammerType) {
            case 1: case 2: case 3: count = 2; break;
            case 4: count = 6; break;
            default: return -2;
        }
        if (env < 0 || env >= count) return -1;
        // The running operation owns the port and the settings it packed.
        if (State().actionBusy != 0 || IsOperationActive()) return kResultOperationInProgress;
        LiveSettings().Environment = static_cast<uint16_t>(env);
        RunOperation(kOpGetEnvironments);
        // The environment read back may be empty: the switch itself worked.
        if (LastResult() == kResultInvalidEnvironment) SetLastResult(kResultOk);
        return static_cast<int>(LastResult());
    });
}

}  // extern "C"
