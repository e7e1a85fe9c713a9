// The device menu and the command-enable bits a host reads to build its menus.
#include "api/export_guard.h"
#include "device/current_device.h"
#include "device/device_menu.h"
#include "kiv_api.h"
#include "platform/result_codes.h"

using namespace kiv;

extern "C" {

KIV_API uint32_t KIV_CALL KivGetCmdsEnable(void) {
    return GuardedExport<uint32_t>(0, [] { return Device().cmdsEnable; });
}

KIV_API int KIV_CALL KivGetMenuItem(int index, KivMenuItem* out) {
    return GuardedExport<int>(0, [&] {
        DeviceMenuEntry entry{};
        if (out == nullptr || GetMenuItem(index, &entry) == 0) return 0;
        out->Id = entry.id;
        out->Name = entry.name;
        out->Kind = entry.kind;
        return 1;
    });
}

}  // extern "C"
