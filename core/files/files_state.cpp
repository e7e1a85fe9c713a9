#include "files/files_state.h"

namespace kiv {

void ResetFilesState() {
    ResetFirmwareHexState();
    ResetIdLocationTexts();
    ResetManufacturerKeyState();
}

}  // namespace kiv
