// Configuration-file exports: open a file and select its device, save the
// settings, and tell whether they changed since the last open or save.
#include <cstring>
#include <string>

#include "api/callbacks.h"
#include "api/export_guard.h"
#include "device/current_device.h"
#include "device/memory_space.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "files/config_file.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"

namespace kiv {
namespace {


}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL KivOpenConfigFile(const char* path, uint32_t quiet) {
    return GuardedExport<int>(1, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;  // reselecting would free the running operation's buffers
        State().quietMode = 0;
        const KivSettings previousLive = LiveSettings();
        const KivSettings previousSaved = SavedSettings();
        const bool read = ReadConfigFile(path) == 0;
        if (!read) {
            if (quiet != 0) return 1;
            // The settings stay as they are; the host may offer to look for the file.
            NotifyOpenConfigFail();
        }
        State().rangeStartEnabled = 0;
        State().rangeEndEnabled = 0;
        if (SelectDeviceByNumber(LiveSettings().Device) != 0) return 1;
        ApplyDevice(1);
        // A voltage above what the part takes is the file's error: the
        // settings and the device in force before it stay.
        if (read && CheckConfigVoltages(CurrentDevice(), LiveProgrammerInfo().highCurrent != 0) != 0) {
            const std::string reason = TakeLastErrorText();
            LiveSettings() = previousLive;
            SavedSettings() = previousSaved;
            if (SelectDeviceByNumber(LiveSettings().Device) == 0) ApplyDevice(1);
            SetLastErrorText(reason.c_str());
            return 1;
        }
        SelectBestOrFullRange(1, 0);
        return 0;
    });
}

KIV_API int KIV_CALL KivSaveConfigFile(const char* path) {
    return GuardedExport<int>(1, [&]() -> int {
        StoreMemorySelection();
        if (WriteConfigFile(path) != 0) return 1;
        SavedSettings() = LiveSettings();
        return 0;
    });
}

KIV_API int KIV_CALL KivIsConfigChanged(void) {
    return GuardedExport<int>(0, []() -> int {
        StoreMemorySelection();
        // A speed change alone is no change worth saving: speeds are tuned per session.
        SavedSettings().BaudRate = LiveSettings().BaudRate;
        return std::memcmp(&SavedSettings(), &LiveSettings(), sizeof(KivSettings)) != 0 ? 1 : 0;
    });
}

}  // extern "C"
