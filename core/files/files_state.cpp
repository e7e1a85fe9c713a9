/*
 * Returns the firmware HEX, ID-location, manufacturer-key and serialization state to their
 * starting values.
 */
#include "files/files_state.h"

#include "files/serialization.h"

namespace kiv {

void ResetFilesState() {
    ResetFirmwareHexState();
    ResetIdLocationTexts();
    ResetManufacturerKeyState();
    ResetSerializationState();
}

}  // namespace kiv
