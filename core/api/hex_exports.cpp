// Loading and saving the image as an Intel HEX file.
#include "api/export_guard.h"
#include "engine/runner.h"
#include "files/hex_file.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"

using namespace kiv;

extern "C" {

// KivLoadHexFile runs inside GuardedExport with kResultHexFileError as the guard's result. A null
// or empty path sets the error text and returns 1, not one of the named codes. Serialization is
// switched off before the file is read.
KIV_API int KIV_CALL KivLoadHexFile(const char* path) {
    return GuardedExport<int>(kResultHexFileError, [&]() -> int {
        if (path == nullptr || path[0] == '\0') return SetLastErrorText("Bad parameter"), 1;
        if (IsOperationActive()) return kResultOperationInProgress;  // the running operation owns the image
        if (IsSerializationOn()) SwitchSerializationOff();
        // A nonzero return from ReadHexFile is not passed on. The caller gets the library's last
        // result instead, so the reader is expected to have set it.
        if (ReadHexFile(path) != 0) return static_cast<int>(LastResult());
        SelectBestOrFullRange(1, 0);
        return kResultOk;
    });
}

KIV_API int KIV_CALL KivSaveHexFile(const char* path) {
    return GuardedExport<int>(kResultFileSaveError, [&]() -> int {
        if (path == nullptr || path[0] == '\0') return SetLastErrorText("Bad parameter"), 1;
        // A failed write likewise returns the last result the writer recorded, under the
        // kResultFileSaveError guard.
        return WriteHexFile(path) != 0 ? static_cast<int>(LastResult()) : kResultOk;
    });
}

}  // extern "C"
