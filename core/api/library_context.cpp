/*
 * Implements ResetLibrary. It first empties the host's callback slots. It then calls each layer's
 * reset from the export files down to the platform and clears the clock. Last, it reinstalls host
 * routing and reruns the attach steps, so the library ends in its just-loaded state.
 */
#include "api/library_context.h"

#include <cstring>

#include "api/callbacks.h"
#include "api/library_entry.h"
#include "api/variant_hooks.h"
#include "device/device_state.h"
#include "engine/engine_state.h"
#include "files/files_state.h"
#include "frames/command_frames.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/platform_state.h"
#include "steps/steps_state.h"
#include "ui/message_box.h"
#include "ui/progress_windows.h"

namespace kiv {

void ResetSmallExportsState();
void ResetRamExportState();
void ResetRawCommandState();
void ResetSecureExportState();

void ResetLibrary() {
    // Top down, so that nothing a layer resets is used again by one above.
    Callbacks() = CallbackSlots{};
    ResetSmallExportsState();
    ResetRamExportState();
    ResetRawCommandState();
    ResetSecureExportState();
    // The variant hook is optional and runs only when a variant has set it.
    if (Variant().reset) Variant().reset();
    ResetProgressWindows();
    ResetMessageBox();
    ResetEngineState();
    ResetStepsState();
    ResetFramesState();
    ResetFilesState();
    ResetDeviceState();
    ResetLinkState();
    ResetPlatformState();
    SetClock(nullptr);
    // This and OnLibraryAttach come after every reset, so the routing, settings, built-in database
    // and progress windows they register are not cleared again by the resets above.
    InstallCallbackHost();
    OnLibraryAttach();
}

}  // namespace kiv
