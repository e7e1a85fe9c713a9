// The portable programmer's environments: the last one chosen, the counter
// limit of each, the lock of its environment button, whether the PC or the
// programmer's own switch chooses, and the switch itself.
#include <cstdint>

#include "api/export_guard.h"
#include "engine/runner.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/result_steps.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {

constexpr uint32_t kPortableEnvMax = 6;
constexpr uint32_t kCounterLimitMax = 10000;
constexpr uint16_t kUnlimited = 65535;

uint16_t& CounterLimit(uint32_t env) { return StepsKept().portableCounterLimit[env]; }

// 0 and above 10000 are no limits; a value whose low 16 bits are all ones
// means "unlimited", whatever its upper bits.
bool CounterLimitAccepted(uint32_t limit) {
    if (limit == 0) return false;
    return (limit & 0xFFFFu) == 0xFFFFu || limit <= kCounterLimitMax;
}

#if !KIV_DLL_BUILD
constexpr int kOpGetEnvironments = 25;  // makes the programmer switch, reads the environments back
constexpr uint8_t kConfigurationCombo = 6;

// How many environments the selected programmer holds; 0 for a type that
// has none to switch.
int EnvironmentCount() {
    switch (LiveSettings().ProgrammerType) {
        case 1: case 2: case 3: return LiveProgrammerInfo().configuration == kConfigurationCombo ? 6 : 2;
        case 4: return 6;
        default: return 0;
    }
}

int SwitchEnvironment(int env) {
    if (env < 0) {
        SetLastResult(kResultEnvironmentNumberOutOfRange);
        return kResultEnvironmentNumberOutOfRange;
    }
    const int count = EnvironmentCount();
    if (count == 0) return -2;
    if (env >= count) return kResultEnvironmentNumberOutOfRange;
    // The running operation owns the port and the settings it packed.
    if (State().actionBusy != 0 || IsOperationActive()) return kResultOperationInProgress;
    LiveSettings().Environment = static_cast<uint16_t>(env);
    RunOperation(kOpGetEnvironments);
    // An environment read back as empty is no failure of the switch itself.
    if (LastResult() == kResultInvalidEnvironment) SetLastResult(kResultOk);
    return static_cast<int>(LastResult());
}
#endif

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API uint32_t KIV_CALL KivGetPortableEnvMax(void) { return kPortableEnvMax; }

KIV_API uint32_t KIV_CALL KivGetPortableLastEnv(void) {
    return GuardedExport<uint32_t>(0, [] {
        uint16_t& env = LiveSettings().Environment;
        if (env >= kPortableEnvMax) env = 0;
        return uint32_t{env};
    });
}

KIV_API int KIV_CALL KivSetPortableLastEnv(uint32_t env) {
    return GuardedExport<int>(1, [&] {
        if (env >= kPortableEnvMax) return 1;
        LiveSettings().Environment = static_cast<uint16_t>(env);
        return 0;
    });
}

KIV_API int KIV_CALL KivGetPortableCntLim(uint32_t env) {
    return GuardedExport<int>(-1, [&] {
        if (env >= kPortableEnvMax) return -1;
        uint16_t& limit = CounterLimit(env);
        if (limit == 0) limit = kUnlimited;
        return static_cast<int>(limit);
    });
}

KIV_API int KIV_CALL KivSetPortableCntLim(uint32_t env, uint32_t limit) {
    return GuardedExport<int>(1, [&] {
        if (env >= kPortableEnvMax) return 1;
        if (!CounterLimitAccepted(limit)) {
            FormatLastErrorText("Counter limit should be between 1 and %d", static_cast<int>(kCounterLimitMax));
            return 1;
        }
        // Stored as "unlimited" on purpose, not by the width of the store.
        CounterLimit(env) = limit <= kCounterLimitMax ? static_cast<uint16_t>(limit) : kUnlimited;
        return 0;
    });
}

KIV_API int KIV_CALL KivSetPortableEnvButLock(uint16_t lock) {
    return GuardedExport<int>(1, [&] {
        LiveSettings().EnvButtonKiv2Portable = lock;
        return 0;
    });
}

KIV_API uint16_t KIV_CALL KivGetPortableEnvButLock(void) {
    return GuardedExport<uint16_t>(0, [] { return LiveSettings().EnvButtonKiv2Portable; });
}

KIV_API int KIV_CALL KivEnblDsblEnvSw(uint32_t enable) {
    return GuardedExport<int>(1, [&] {
        LiveSettings().DontSwitchEnvByPc = enable != 0 ? 0 : 1;
        return 0;
    });
}

#if !KIV_DLL_BUILD
KIV_API int KIV_CALL KivSwitchEnv(int env) {
    return GuardedExport<int>(kResultEnvironmentNumberOutOfRange, [&] { return SwitchEnvironment(env); });
}
#endif

}  // extern "C"
