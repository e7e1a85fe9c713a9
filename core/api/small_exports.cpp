// The configuration blob, display values, version and welcome texts, and the
// standalone error-screen flag.
#include <cstdio>
#include <cstring>

#include "api/export_guard.h"
#include "device/current_device.h"
#include "device/ranges.h"
#include "device/device_menu.h"
#include "device/memory_space.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "platform/settings_record.h"
#include "platform/status_lines.h"

namespace kiv {
namespace {

#if KIV_DLL_BUILD
// The build flag chooses the version text, which also heads welcome page 0.
constexpr const char* kVersionText = "4.12.1 Aug-13";
#else
constexpr const char* kVersionText = "4.13.1a Jan-15";
#endif
constexpr const char* kIdeHexText = "Hex file is handled by MPLAB IDE";

// Sized to the display record's field, so the memcpy in KivGetDisplayValues copies it whole.
char serialNumberText[sizeof(KivDisplayValues::SerialNumberText)];

}  // namespace

void ResetSmallExportsState() { serialNumberText[0] = '\0'; }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void KIV_CALL KivGetConfig(const uint8_t** block, uint32_t* size) {
    GuardedVoidExport([&] {
        // The memory selection is stored into the live settings first, so the blob reflects it.
        // The caller gets a pointer to the live record itself, which keeps changing after the
        // call.
        StoreMemorySelection();
        if (block) *block = reinterpret_cast<const uint8_t*>(&LiveSettings());
        if (size) *size = kSettingsRecordSize;
    });
}

KIV_API int KIV_CALL KivSetConfig(const uint8_t* block, uint32_t size) {
    return GuardedExport<int>(1, [&] {
        if (IsOperationActive()) return 1;  // reselecting would free the running operation's buffers
        const KivSettings previous = LiveSettings();
        // A null block, a size of 0 or a size over the record's copies nothing. The device in the
        // current settings is still reselected.
        if (block != nullptr && size >= 1 && size <= kSettingsRecordSize)
            std::memmove(&LiveSettings(), block, size);  // the block may be the live record itself
        State().rangeStartEnabled = State().rangeEndEnabled = 0;
        if (SelectDeviceByNumber(LiveSettings().Device) != 0) {
            // A blob whose device cannot be selected must not leave settings
            // that disagree with the device still in force.
            LiveSettings() = previous;
            return 1;
        }
        // The device is applied only after it has been selected successfully.
        ApplyDevice(1);
        return 0;
    });
}

KIV_API void KIV_CALL KivGetDisplayValues(KivDisplayValues* out) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        // A hosting IDE shows a fixed text instead of the hex file name.
        out->HexFileText = State().hostedByIde ? kIdeHexText : State().hexFileName;
        out->SerFileText = State().serFileName;
        const bool on = IsSerializationOn();
        out->SerializationOn = on ? 1 : 0;
        // Cleared on each call, so with serialization off the caller receives an empty text.
        serialNumberText[0] = '\0';
        if (on) CurrentSerialNumberText(serialNumberText, sizeof serialNumberText);
        std::memcpy(out->SerialNumberText, serialNumberText, sizeof serialNumberText);
    });
}

KIV_API int KIV_CALL KivReadDllVersion(char* out) {
    return GuardedExport<int>(0, [&] {
        // No length is passed, so the caller's buffer must hold the whole version text.
        if (out) std::strcpy(out, kVersionText);
        return 0;
    });
}

KIV_API int KIV_CALL KivGetWelcome(uint32_t page, char* out) {
    return GuardedExport<int>(-1, [&] {
        if (out == nullptr) return -1;
        // Pages 0 to 3 return 0. Any other page empties the text and returns -1, as a null buffer
        // does.
        switch (page) {
            case 0: std::sprintf(out, "%s (Version %s)", "What's New", kVersionText); return 0;
            case 1: std::strcpy(out, "New Programmer KIV2-COMBO"); return 0;
            case 2: std::strcpy(out, "Production Quality 12-Channel GANG Programmer"); return 0;
            case 3:
                std::strcpy(out,
                            "1) New preference: KIV2-COMBO - disconnect opto-barrier after action\n"
                            "2) KIV2-COMBO: support for LAN interface\n"
                            "3) KIV2-COMBO: support for 4MByte flash (6 environments)\n"
                            "4) Added about 100 new devices\n"
                            "5) Command Line: added switch /q to select environment number ");
                return 0;
            default: out[0] = '\0'; return -1;
        }
    });
}

KIV_API void KIV_CALL KivErrScreenStaPrg(uint32_t on) {
    GuardedVoidExport([&] { State().errScreenStaPrg = on != 0 ? 1 : 0; });
}

KIV_API void KIV_CALL KivSetTempData(const uint32_t* /*data*/, uint32_t /*length*/) {
    // Both arguments are ignored; the only effect is the same flag that KivErrScreenStaPrg(1)
    // sets.
    GuardedVoidExport([] { State().errScreenStaPrg = 1; });
}

KIV_API int KIV_CALL KivGetInitiallyDisabledDevice(int index) {
    return GuardedExport<int>(0, [&] { return GetInitiallyDisabledDevice(index); });
}

}  // extern "C"
