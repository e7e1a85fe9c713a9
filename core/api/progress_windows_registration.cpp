// Binds the built-in progress windows to the run loop. Kept apart from the
// windows so that they can be used and tested without the engine.
#include "engine/runner.h"
#include "ui/progress_bar_form.h"
#include "ui/progress_windows.h"

namespace kiv {

void RegisterProgressWindows() {
    SetBuiltinProgressWindows(BarWindowUpdate, GangWindowUpdate, CloseProgressWindows);
    SetProgressCancelAction(RequestCancel);
    SetDisplayValuesSource(KivGetDisplayValues);
}

}  // namespace kiv
