// Exports of the operation runner: cancel and the progress display switches.
#include "api/callbacks.h"
#include "api/export_guard.h"
#include "engine/runner.h"
#include "kiv_api.h"

namespace {

void KIV_CALL SilentProgress(int32_t, const char*, const char*, const char*, int32_t, int32_t,
                             int32_t, const char*) {}

}  // namespace

extern "C" {

KIV_API void KIV_CALL KivCancelOperation(void) {
    kiv::GuardedVoidExport([] { kiv::RequestCancel(); });
}

KIV_API void KIV_CALL KivEnableProgressWindow(int enable) {
    kiv::GuardedVoidExport([enable] {
        // 0 runs silently through a callback that does nothing; non-zero goes
        // back to the built-in windows, whatever a host had installed.
        kiv::Callbacks().testWindow = enable ? nullptr : SilentProgress;
    });
}

KIV_API void KIV_CALL KivSetProgressBarView(int mode) {
    kiv::GuardedVoidExport([mode] {
        kiv::SetProgressBarView(mode);  // other values are ignored
    });
}

}  // extern "C"
